import type { TextTable } from "../en";
import { untranslated } from "../untranslated";

export const da: TextTable = {
  ...untranslated,
  "ui.app.name": "Whiskly",
  "ui.start.tagline": "Små vaner, roligt fokus og en kat, der altid bliver glad for at se dig.",
  "ui.start.note": "din kat døser ved vinduet",
  "ui.start.sceneLabel": "En rødlig kat, der sover på en pude i et hyggeligt værelse",
};
