import { useAtomValue } from "jotai";
import { Gift } from "lucide-react";
import { useLocation } from "react-router";
import { layerState, Page } from "../../app/routes/presentation";
import { Card, HandNote, LinkRow, ListGroup, Section } from "../../design/ui";
import { currentLocale } from "../../i18n";
import { useT } from "../../i18n/useT";
import { parseDayKey, todayKeyAtom } from "../../time";
import { weekOf } from "./week";
import "./progress.css";

// Weeks, years, the cat's card and the keepsakes arrive with the progress views. The week strip
// shows the days of this week, with today marked; the keepsakes open as a sheet over the tab.

export function ProgressScreen() {
  const t = useT();
  const location = useLocation();
  const today = useAtomValue(todayKeyAtom);
  const locale = currentLocale();
  const weekday = new Intl.DateTimeFormat(locale, { weekday: "short" });
  const dayOfMonth = new Intl.DateTimeFormat(locale, { day: "numeric" });

  return (
    <Page title={t("progress.title")} subtitle={t("progress.line")} className="progress">
      <Section title={t("progress.thisWeek")}>
        <Card catAnchor="top-edge:progress-week">
          <ol className="progress__week">
            {weekOf(today).map((day) => {
              const date = parseDayKey(day);
              return (
                <li key={day} className="progress__day" data-today={day === today || undefined} data-later={day > today || undefined}>
                  <span className="progress__weekday">{weekday.format(date)}</span>
                  <span className="progress__date">{dayOfMonth.format(date)}</span>
                </li>
              );
            })}
          </ol>
        </Card>
      </Section>
      <ListGroup>
        <LinkRow to="/keepsakes" state={layerState(location)} icon={Gift} role="coin" label={t("keepsakes.title")} detail={t("keepsakes.line")} />
      </ListGroup>
      <HandNote>{t("progress.note")}</HandNote>
    </Page>
  );
}
