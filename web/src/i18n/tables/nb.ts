import type { TextTable } from "../en";
import { untranslated } from "../untranslated";

export const nb: TextTable = {
  ...untranslated,
  "ui.app.name": "Whiskly",
  "ui.start.tagline": "Små vaner, rolig fokus og en katt som alltid blir glad for å se deg.",
  "ui.start.note": "katten din døser ved vinduet",
  "ui.start.sceneLabel": "En oransje katt som sover på en pute i et koselig rom",
};
