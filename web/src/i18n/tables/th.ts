import type { TextTable } from "../en";
import { untranslated } from "../untranslated";

export const th: TextTable = {
  ...untranslated,
  "ui.app.name": "Whiskly",
  "ui.start.tagline": "นิสัยเล็ก ๆ สมาธิที่สงบ และแมวที่ดีใจทุกครั้งที่คุณมา",
  "ui.start.note": "แมวของคุณกำลังงีบอยู่ข้างหน้าต่าง",
  "ui.start.sceneLabel": "แมวส้มนอนหลับอยู่บนเบาะในห้องแสนอบอุ่น",
};
