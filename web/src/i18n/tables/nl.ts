import type { TextTable } from "../en";
import { untranslated } from "../untranslated";

export const nl: TextTable = {
  ...untranslated,
  "ui.app.name": "Whiskly",
  "ui.start.tagline": "Kleine gewoontes, rustige focus en een kat die altijd blij is dat je er bent.",
  "ui.start.note": "je kat doezelt bij het raam",
  "ui.start.sceneLabel": "Een rode kat die op een kussen slaapt in een gezellige kamer",
};
