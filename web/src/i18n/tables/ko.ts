import type { TextTable } from "../en";
import { untranslated } from "../untranslated";

export const ko: TextTable = {
  ...untranslated,
  "ui.app.name": "Whiskly",
  "ui.start.tagline": "작은 습관, 차분한 집중, 그리고 언제나 반겨 주는 고양이.",
  "ui.start.note": "고양이가 창가에서 졸고 있어요",
  "ui.start.sceneLabel": "아늑한 방 안 쿠션 위에서 잠든 치즈 고양이",
};
