import type { TextTable } from "../en";
import { untranslated } from "../untranslated";

export const sv: TextTable = {
  ...untranslated,
  "ui.app.name": "Whiskly",
  "ui.start.tagline": "Små vanor, lugnt fokus och en katt som alltid blir glad att se dig.",
  "ui.start.note": "din katt slumrar vid fönstret",
  "ui.start.sceneLabel": "En rödgul katt som sover på en kudde i ett mysigt rum",
};
