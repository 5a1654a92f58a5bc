import type { TextTable } from "../en";
import { untranslated } from "../untranslated";

export const pl: TextTable = {
  ...untranslated,
  "ui.app.name": "Whiskly",
  "ui.start.tagline": "Małe nawyki, spokojne skupienie i kot, który zawsze cieszy się na twój widok.",
  "ui.start.note": "twój kot drzemie przy oknie",
  "ui.start.sceneLabel": "Rudy kot śpiący na poduszce w przytulnym pokoju",
};
