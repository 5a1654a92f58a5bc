import { t } from "../i18n";
import { CosyRoom } from "./CosyRoom";
import "./startScreen.css";

export function StartScreen() {
  return (
    <main className="start">
      <CosyRoom className="start__scene" label={t("ui.start.sceneLabel")} />
      <h1 className="start__name">{t("ui.app.name")}</h1>
      <p className="start__tagline">{t("ui.start.tagline")}</p>
      <p className="start__note">{t("ui.start.note")}</p>
    </main>
  );
}
