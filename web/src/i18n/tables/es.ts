import type { TextTable } from "../en";
import { untranslated } from "../untranslated";

export const es: TextTable = {
  ...untranslated,
  "ui.app.name": "Whiskly",
  "ui.start.tagline": "Pequeños hábitos, concentración tranquila y un gato que siempre se alegra de verte.",
  "ui.start.note": "tu gato dormita junto a la ventana",
  "ui.start.sceneLabel": "Un gato naranja dormido sobre un cojín en una habitación acogedora",
};
