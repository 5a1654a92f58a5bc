import type { TextTable } from "../en";
import { untranslated } from "../untranslated";

export const tr: TextTable = {
  ...untranslated,
  "ui.app.name": "Whiskly",
  "ui.start.tagline": "Küçük alışkanlıklar, sakin bir odak ve seni gördüğüne hep sevinen bir kedi.",
  "ui.start.note": "kedin pencerenin önünde uyukluyor",
  "ui.start.sceneLabel": "Sıcacık bir odada minderin üstünde uyuyan sarman bir kedi",
};
