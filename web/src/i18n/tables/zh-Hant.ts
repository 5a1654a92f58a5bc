import type { TextTable } from "../en";
import { untranslated } from "../untranslated";

export const zhHant: TextTable = {
  ...untranslated,
  "ui.app.name": "Whiskly",
  "ui.start.tagline": "小小的習慣、平靜的專注，還有一隻總是很高興見到你的貓。",
  "ui.start.note": "你的貓正在窗邊打盹",
  "ui.start.sceneLabel": "溫馨的房間裡，一隻橘貓在靠墊上睡著了",
};
