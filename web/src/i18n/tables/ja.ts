import type { TextTable } from "../en";
import { untranslated } from "../untranslated";

export const ja: TextTable = {
  ...untranslated,
  "ui.app.name": "Whiskly",
  "ui.start.tagline": "小さな習慣と、穏やかな集中と、あなたが来るといつも喜んでくれる猫。",
  "ui.start.note": "ねこは窓辺でうとうとしています",
  "ui.start.sceneLabel": "居心地のいい部屋で、クッションの上で眠る茶トラの猫",
};
