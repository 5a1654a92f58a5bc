import type { TextTable } from "../en";
import { untranslated } from "../untranslated";

export const vi: TextTable = {
  ...untranslated,
  "ui.app.name": "Whiskly",
  "ui.start.tagline": "Thói quen nhỏ, tập trung nhẹ nhàng và một chú mèo luôn vui mừng khi bạn đến.",
  "ui.start.note": "mèo của bạn đang ngủ gật bên cửa sổ",
  "ui.start.sceneLabel": "Một chú mèo cam đang ngủ trên chiếc gối trong căn phòng ấm cúng",
};
