import { Page } from "../../app/routes/presentation";
import { Card, HandNote } from "../../design/ui";
import { useT } from "../../i18n/useT";
import { tuning } from "../../tuning";
import "./focus.css";

// The focus set-up: length, rounds, intention and sound arrive with the focus feature. The dial
// shows the length a session starts with.

export function FocusScreen() {
  const t = useT();
  const minutes = tuning.focus.defaultMinutes;
  const clock = `${minutes}:00`;
  return (
    <Page title={t("focus.title")} subtitle={t("focus.line")} className="focus">
      <Card className="focus__stage">
        <div className="focus__dial" aria-hidden="true">
          <svg viewBox="0 0 100 100" className="focus__ring">
            <circle cx="50" cy="50" r="44" className="focus__track" />
            <circle cx="50" cy="50" r="44" className="focus__arc" pathLength="100" />
          </svg>
          <span className="focus__time">{clock}</span>
          <span className="focus__minutes">{t("focus.minutes", { min: minutes })}</span>
        </div>
        <HandNote>{t("focus.note")}</HandNote>
      </Card>
    </Page>
  );
}
