import type { TextTable } from "../en";
import { untranslated } from "../untranslated";

export const fi: TextTable = {
  ...untranslated,
  "ui.app.name": "Whiskly",
  "ui.start.tagline": "Pieniä tapoja, rauhallista keskittymistä ja kissa, joka ilahtuu aina, kun tulet.",
  "ui.start.note": "kissasi torkkuu ikkunan ääressä",
  "ui.start.sceneLabel": "Oranssi kissa nukkuu tyynyllä kodikkaassa huoneessa",
};
