import type { TextTable } from "../en";
import { untranslated } from "../untranslated";

export const fr: TextTable = {
  ...untranslated,
  "ui.app.name": "Whiskly",
  "ui.start.tagline": "De petites habitudes, une concentration sereine et un chat toujours content de te voir.",
  "ui.start.note": "ton chat somnole près de la fenêtre",
  "ui.start.sceneLabel": "Un chat roux endormi sur un coussin dans une pièce douillette",
};
