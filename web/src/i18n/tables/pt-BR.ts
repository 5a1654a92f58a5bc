import type { TextTable } from "../en";
import { untranslated } from "../untranslated";

export const ptBR: TextTable = {
  ...untranslated,
  "ui.app.name": "Whiskly",
  "ui.start.tagline": "Pequenos hábitos, foco tranquilo e um gato que sempre fica feliz em te ver.",
  "ui.start.note": "seu gato está cochilando perto da janela",
  "ui.start.sceneLabel": "Um gato laranja dormindo em uma almofada num quarto aconchegante",
};
