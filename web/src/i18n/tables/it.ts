import type { TextTable } from "../en";
import { untranslated } from "../untranslated";

export const it: TextTable = {
  ...untranslated,
  "ui.app.name": "Whiskly",
  "ui.start.tagline": "Piccole abitudini, concentrazione serena e un gatto sempre felice di vederti.",
  "ui.start.note": "il tuo gatto sonnecchia vicino alla finestra",
  "ui.start.sceneLabel": "Un gatto rosso addormentato su un cuscino in una stanza accogliente",
};
