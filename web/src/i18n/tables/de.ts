import type { TextTable } from "../en";
import { untranslated } from "../untranslated";

export const de: TextTable = {
  ...untranslated,
  "ui.app.name": "Whiskly",
  "ui.start.tagline": "Kleine Gewohnheiten, ruhiger Fokus und eine Katze, die sich immer freut, dass du da bist.",
  "ui.start.note": "deine Katze döst am Fenster",
  "ui.start.sceneLabel": "Eine rote Katze schläft auf einem Kissen in einem gemütlichen Zimmer",
};
