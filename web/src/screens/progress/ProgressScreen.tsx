import { useAtomValue, useStore } from "jotai";
import { Gift, Share2, X } from "lucide-react";
import type { CSSProperties } from "react";
import { Link, useLocation } from "react-router";
import { layerState, Page } from "../../app/routes/presentation";
import { ICON_STROKE } from "../../design/tokens";
import { Card, HandNote, LinkRow, ListGroup, Section } from "../../design/ui";
import { catColorAtom, catStateAtom } from "../../features/cat/documents";
import { poseUrl } from "../../features/desktop/widgets";
import { isActive } from "../../features/habits";
import {
  closeYearCard,
  daysTogether,
  daysTogetherText,
  focusWeekLabel,
  focusWeeksAtom,
  habitsHeatmapAtom,
  metOnAtom,
  progressRecordsAtom,
  rateText,
  spokenTime,
  timeText,
  togetherSince,
  weekRange,
  weekSentence,
  weekSummaryAtom,
  yearLines,
  yearSummaryAtom,
  yearTitle,
  type WeekSummary,
} from "../../features/progress";
import { foundKeepsakes, keepsakeProgress, valueOf } from "../../features/room";
import { currentLocale, getLanguage, pluralKey } from "../../i18n";
import { useT } from "../../i18n/useT";
import { CAN_LOCK_APPS } from "../../platform";
import { parseDayKey, todayKeyAtom } from "../../time";
import { tuning } from "../../tuning";
import { momentLink } from "../share/moment";
import { habitColourCss } from "../habit/HabitBadge";
import { Bars, DayGrid } from "./charts";
import { useKeepsakeStanding } from "../keepsakes/standing";
import "../keepsakes/keepsakes.css";
import "./progress.css";

// The Progress tab, top to bottom: the year card when it is due, the cat card, the week with its
// figures and the cat's verdict, focus over four weeks, the habits with their week and the heat
// map, and the next keepsake.

export function ProgressScreen() {
  const t = useT();
  return (
    <Page title={t("progress.title")} subtitle={t("progress.line")} className="progress">
      <YearCard />
      <CatCard />
      <WeekCard />
      <HabitsCard />
      <KeepsakesCard />
      <HandNote>{t("progress.note")}</HandNote>
    </Page>
  );
}

function YearCard() {
  const t = useT();
  const store = useStore();
  const year = useAtomValue(yearSummaryAtom);
  const cat = useAtomValue(catStateAtom).name;
  if (year === null) return null;
  const language = getLanguage();
  const month = new Intl.DateTimeFormat(currentLocale(), { month: "short" });
  const monthsSpoken = year.months.map((key, index) => `${month.format(parseDayKey(`${key}-15`))} ${year.bars[index]}`).join(", ");
  const lines = yearLines(year, cat, language, t);
  return (
    <Card className="progress-year">
      <div className="progress-year__head">
        <h2 className="progress-year__title">{yearTitle(year.anniversary, cat, language, t)}</h2>
        <button
          type="button"
          className="progress-year__close"
          aria-label={t("progress.year.close")}
          title={t("progress.year.close")}
          onClick={() => closeYearCard(store, year.anniversary.day.slice(0, 4))}
        >
          <X size={18} strokeWidth={ICON_STROKE} aria-hidden="true" />
        </button>
      </div>
      <ul className="progress-year__lines">
        {lines.slice(0, -1).map((line) => (
          <li key={line}>{line}</li>
        ))}
      </ul>
      <Bars values={year.bars} label={t("progress.week.habitsChart", { figures: monthsSpoken })} />
      <p className="progress-year__closing">{lines.at(-1)}</p>
      <Link className="progress-year__share" to={momentLink({ kind: "year", on: year.anniversary.day })}>
        <Share2 size={14} aria-hidden="true" /> {t("progress.year.share")}
      </Link>
    </Card>
  );
}

function CatCard() {
  const t = useT();
  const cat = useAtomValue(catStateAtom).name;
  const coat = useAtomValue(catColorAtom);
  const metOn = useAtomValue(metOnAtom);
  const today = useAtomValue(todayKeyAtom);
  const language = getLanguage();
  const picture = poseUrl(coat, "sit");
  return (
    <Card className="progress-cat">
      {picture && <img className="progress-cat__picture" src={picture} alt={t("progress.cat.picture", { cat })} width={72} height={72} />}
      <div>
        <p className="progress-cat__name">{cat}</p>
        <p className="progress-cat__since">{togetherSince(metOn, today, language, t)}</p>
        <p className="progress-cat__days">{daysTogetherText(daysTogether(metOn, today), language, t)}</p>
      </div>
    </Card>
  );
}

function spokenDays(summary: WeekSummary, values: readonly string[]): string {
  const weekday = new Intl.DateTimeFormat(currentLocale(), { weekday: "long" });
  return summary.days.map((day, index) => `${weekday.format(parseDayKey(day))} ${values[index]}`).join(", ");
}

function WeekCard() {
  const t = useT();
  const summary = useAtomValue(weekSummaryAtom);
  const weeks = useAtomValue(focusWeeksAtom);
  const cat = useAtomValue(catStateAtom).name;
  const language = getLanguage();
  const weekday = new Intl.DateTimeFormat(currentLocale(), { weekday: "narrow" });
  const last = summary.days.length - 1;
  const figures = [
    { label: t("progress.week.daysActive"), value: `${summary.daysActive}/${summary.days.length}`, spoken: undefined },
    { label: t("progress.week.focus"), value: timeText(summary.focusMinutes, t), spoken: spokenTime(summary.focusMinutes, language) },
    { label: t("progress.week.habitsKept"), value: String(summary.habitsKept), spoken: undefined },
  ];
  return (
    <Section title={t("progress.week.title")}>
      <Card catAnchor="top-edge:progress-week" className="progress-week">
        <p className="progress-week__range">{weekRange(summary.days[0] ?? "", summary.days[last] ?? "", language, t)}</p>
        <dl className="progress-week__figures">
          {figures.map((figure) => (
            <div key={figure.label} className="progress-week__figure">
              <dt>{figure.label}</dt>
              <dd aria-label={figure.spoken}>{figure.value}</dd>
            </div>
          ))}
        </dl>
        <Bars
          values={summary.habitsByDay}
          highlight={last}
          label={t("progress.week.habitsChart", { figures: spokenDays(summary, summary.habitsByDay.map(String)) })}
        />
        <Bars
          className="progress-week__focus chart--focus"
          values={summary.focusByDay}
          highlight={last}
          label={t("progress.week.focusChart", { figures: spokenDays(summary, summary.focusByDay.map((minutes) => spokenTime(minutes, language))) })}
        />
        <ol className="progress-week__days" aria-hidden="true">
          {summary.days.map((day) => (
            <li key={day}>{weekday.format(parseDayKey(day))}</li>
          ))}
        </ol>
        <p className="progress-week__verdict">{weekSentence(summary, cat, t, { withDetox: CAN_LOCK_APPS })}</p>
        <Link className="progress-year__share" to={momentLink({ kind: "week" })}>
          <Share2 size={14} aria-hidden="true" /> {t("progress.week.share")}
        </Link>
      </Card>
      <Card className="progress-weeks">
        <p className="progress-weeks__title">{t("progress.week.focusWeeks")}</p>
        <Bars
          className="chart--focus"
          values={weeks.map((week) => week.minutes)}
          highlight={weeks.length - 1}
          label={t("progress.week.focusWeeksChart", {
            figures: weeks.map((week) => `${focusWeekLabel(week.weeksAgo, t)} ${spokenTime(week.minutes, language)}`).join(", "),
          })}
        />
        <ol className="progress-weeks__labels">
          {weeks.map((week) => (
            <li key={week.weeksAgo}>
              <span>{focusWeekLabel(week.weeksAgo, t)}</span>
              <span className="progress-weeks__minutes">{timeText(week.minutes, t)}</span>
            </li>
          ))}
        </ol>
      </Card>
    </Section>
  );
}

function HabitsCard() {
  const t = useT();
  const location = useLocation();
  const records = useAtomValue(progressRecordsAtom);
  const summary = useAtomValue(weekSummaryAtom);
  const heatmap = useAtomValue(habitsHeatmapAtom);
  const habits = records.habits.filter(isActive);
  const rate = rateText(heatmap.rate, getLanguage());
  if (habits.length === 0) return null;
  return (
    <Section title={t("progress.habits.title")}>
      <ListGroup>
        {habits.map((habit) => {
          const days = new Set(summary.habitDays[habit.id] ?? []);
          return (
            <li key={habit.id}>
              <Link
                className="w-row w-row--action progress-habit"
                to={`/habit/${habit.id}`}
                state={layerState(location)}
                aria-label={t("progress.habits.week", { name: habit.name, n: days.size })}
                style={{ "--habit-colour": habitColourCss(habit.color) } as CSSProperties}
              >
                <span className="progress-habit__name">{habit.name}</span>
                <span className="progress-habit__days" aria-hidden="true">
                  {summary.days.map((day) => (
                    <span key={day} className="progress-habit__day" data-done={days.has(day) || undefined} />
                  ))}
                </span>
              </Link>
            </li>
          );
        })}
      </ListGroup>
      <Card className="progress-heatmap">
        <p className="progress-heatmap__title">{t("progress.habits.heatmap", { n: tuning.habits.heatmapWeeks })}</p>
        <DayGrid levels={heatmap.days.map((day) => day.level)} label={t("progress.habits.heatmapChart", { rate })} />
        <p className="progress-heatmap__rate">{t("progress.habits.rate", { rate })}</p>
      </Card>
    </Section>
  );
}

function KeepsakesCard() {
  const t = useT();
  const location = useLocation();
  const { catalog, claimed, figures, next } = useKeepsakeStanding();
  const found = foundKeepsakes(catalog, claimed).length;
  const language = getLanguage();
  const progress = next ? keepsakeProgress(next, valueOf(next, figures), catalog.language, t) : null;
  return (
    <Section title={t("keepsakes.title")}>
      {next && progress && (
        <Card className="progress-keepsake">
          <p className="progress-keepsake__name">{next.name}</p>
          <div
            className="keepsake-bar"
            role="progressbar"
            aria-valuemin={0}
            aria-valuemax={100}
            aria-valuenow={Math.round(progress.fraction * 100)}
            aria-label={progress.full}
          >
            <span className="keepsake-bar__fill" style={{ transform: `scaleX(${progress.fraction})` }} />
          </div>
          <p className="progress-keepsake__detail">{progress.full}</p>
        </Card>
      )}
      <ListGroup>
        <LinkRow
          to="/keepsakes"
          state={layerState(location)}
          icon={Gift}
          role="coin"
          label={t("keepsakes.title")}
          detail={t(pluralKey(language, "progress.keepsakes.found", found), { n: found })}
        />
      </ListGroup>
    </Section>
  );
}
