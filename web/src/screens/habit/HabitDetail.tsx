import { useAtomValue } from "jotai";
import { Archive, Pencil, Share2 } from "lucide-react";
import type { CSSProperties } from "react";
import { Link } from "react-router";
import { ICON_STROKE } from "../../design/tokens";
import { Button, Card, Section } from "../../design/ui";
import {
  bestWeekday,
  creationDayOf,
  habitCalendar,
  habitHeat,
  habitLogsAtom,
  habitStats,
  heatmapDays,
  isActive,
  isStampEarned,
  lifetimeTotalsAtom,
  progressMetaAtom,
  setHabitOnPastDay,
  shownBest,
  stampCollection,
  stampDates,
  stampLabel,
  stampWindow,
  stampedOnLabel,
  streakUnitOf,
  toggleHabitToday,
  weekdayName,
  type CalendarDay,
  type CalendarMonth,
  type Habit,
  type PawStamp,
  type StreakUnit,
} from "../../features/habits";
import { bestWeekdayText, monthDoneText } from "../../features/progress";
import { currentLocale, getLanguage, type TextKey } from "../../i18n";
import { useT } from "../../i18n/useT";
import { now, parseDayKey, todayKeyAtom, diffDays, type DayKey } from "../../time";
import { tuning } from "../../tuning";
import { PawMark } from "../PawMark";
import { momentLink } from "../share/moment";
import { habitColourCss } from "./HabitBadge";

// One habit's screen: its three figures, the last four weeks, the month calendar with its best
// weekday, the three paw stamps around the last one earned, and the ways to change it.

const WEEK_ORDER = [1, 2, 3, 4, 5, 6, 0] as const;

function unitKey(unit: StreakUnit, n: number): TextKey {
  if (unit === "week") return n === 1 ? "habit.unit.week" : "habit.unit.weeks";
  return n === 1 ? "habit.unit.day" : "habit.unit.days";
}

function Figure({ label, value, unit }: { readonly label: string; readonly value: number; readonly unit: StreakUnit }) {
  const t = useT();
  // Zero is a dash: a new habit has nothing to count yet, and "0" reads like a failure.
  const unitText = t(unitKey(unit, value));
  const spoken = value === 0 ? t("habit.figure.none", { label }) : `${label}: ${value} ${unitText}`;
  return (
    <div className="habit-figure" role="group" aria-label={spoken}>
      <span className="habit-figure__value" aria-hidden="true">
        {value === 0 ? "–" : value}
      </span>
      <span className="habit-figure__unit" aria-hidden="true">
        {value === 0 ? " " : unitText}
      </span>
      <span className="habit-figure__label" aria-hidden="true">
        {label}
      </span>
    </div>
  );
}

function Figures({ habit }: { readonly habit: Habit }) {
  const t = useT();
  const logs = useAtomValue(habitLogsAtom);
  const today = useAtomValue(todayKeyAtom);
  const { bestStreaks } = useAtomValue(progressMetaAtom);
  const kept = useAtomValue(lifetimeTotalsAtom).byHabit[habit.id] ?? 0;
  const stats = habitStats(habit, logs, today);
  const best = shownBest(habit, logs, today, bestStreaks);
  const total = Math.max(stats.total, kept);
  return (
    <Card className="habit-figures" catAnchor="top-edge:habit-figures">
      <div className="habit-figures__row">
        <Figure label={t("habit.figure.current")} value={stats.current} unit={stats.unit} />
        <Figure label={t("habit.figure.best")} value={best} unit={stats.unit} />
        <Figure label={t("habit.figure.total")} value={total} unit="day" />
      </div>
      {stats.current === 0 && best === 0 && total === 0 && <p className="habit-figures__new">{t("habit.new")}</p>}
    </Card>
  );
}

function dayLabel(day: DayKey, locale: string): string {
  return new Intl.DateTimeFormat(locale, { weekday: "long", day: "numeric", month: "long" }).format(parseDayKey(day));
}

function HeatMap({ habit }: { readonly habit: Habit }) {
  const t = useT();
  const logs = useAtomValue(habitLogsAtom);
  const today = useAtomValue(todayKeyAtom);
  const heat = habitHeat(habit, logs, heatmapDays(today));
  const locale = currentLocale();
  return (
    <Section title={t("habit.heatTitle", { weeks: tuning.habits.heatmapWeeks })} aside={<span className="habit-rate">{t("habit.heatRate", { percent: Math.round(heat.rate * 100) })}</span>}>
      <Card className="habit-heat" padded>
        <ol className="habit-heat__grid" style={{ "--habit-colour": habitColourCss(habit.color) } as CSSProperties}>
          {heat.cells.map((cell) => {
            const state = cell.done ? "done" : cell.scheduled ? "missed" : "free";
            return (
              <li
                key={cell.day}
                className={`habit-heat__cell habit-heat__cell--${state}${cell.day === today ? " habit-heat__cell--today" : ""}`}
                title={`${dayLabel(cell.day, locale)}: ${t(`habit.heat.${state}`)}`}
                aria-label={`${dayLabel(cell.day, locale)}: ${t(`habit.heat.${state}`)}`}
              />
            );
          })}
        </ol>
      </Card>
    </Section>
  );
}

function monthTitle(month: string, locale: string): string {
  return new Intl.DateTimeFormat(locale, { month: "long", year: "numeric" }).format(parseDayKey(`${month}-01`));
}

/**
 * Today can be ticked from the calendar as from the home screen, and yesterday and the day
 * before can still be mended, for the evening a tick was forgotten.
 */
function changeableDay(habit: Habit, day: CalendarDay, today: DayKey): "today" | "past" | null {
  // Days before the habit existed stay as they are, as in the heat map.
  if (!isActive(habit) || diffDays(day.day, creationDayOf(habit)) < 0) return null;
  const age = diffDays(today, day.day);
  if (age === 0) return "today";
  return age >= 1 && age <= tuning.habits.watchLateDays ? "past" : null;
}

function MonthCalendar({ habit, month, today }: { readonly habit: Habit; readonly month: CalendarMonth; readonly today: DayKey }) {
  const t = useT();
  const locale = currentLocale();
  return (
    <Card className="habit-month" catAnchor="top-edge:habit-month">
      <div className="habit-month__head">
        <h3 className="habit-month__title">{monthTitle(month.month, locale)}</h3>
        <p className="habit-month__done">{monthDoneText(month.daysDone, getLanguage(), t)}</p>
      </div>
      <table className="habit-month__grid" style={{ "--habit-colour": habitColourCss(habit.color) } as CSSProperties}>
        <thead>
          <tr>
            {WEEK_ORDER.map((weekday) => (
              <th key={weekday} scope="col" abbr={weekdayName(weekday, "long", locale)}>
                {weekdayName(weekday, "short", locale)}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {month.weeks.map((week, index) => (
            <tr key={index}>
              {week.map((day, column) =>
                day === null ? (
                  <td key={column} />
                ) : (
                  <td key={day.day}>
                    <CalendarCell habit={habit} day={day} today={today} />
                  </td>
                ),
              )}
            </tr>
          ))}
        </tbody>
      </table>
    </Card>
  );
}

function CalendarCell({ habit, day, today }: { readonly habit: Habit; readonly day: CalendarDay; readonly today: DayKey }) {
  const t = useT();
  const locale = currentLocale();
  const number = Number(day.day.slice(8));
  const classes = ["habit-day-cell", day.done && "habit-day-cell--done", day.future && "habit-day-cell--future", day.day === today && "habit-day-cell--today"]
    .filter(Boolean)
    .join(" ");
  const label = `${dayLabel(day.day, locale)}: ${t(day.done ? "habit.heat.done" : day.future ? "habit.day.future" : "habit.day.notDone")}`;
  const changeable = changeableDay(habit, day, today);
  if (changeable !== null) {
    const change = () => (changeable === "today" ? toggleHabitToday(habit.id) : setHabitOnPastDay(habit.id, day.day, !day.done, now()));
    return (
      <button
        type="button"
        className={`${classes} habit-day-cell--changeable`}
        aria-pressed={day.done}
        aria-label={`${label}. ${t(day.done ? "habit.day.undo" : "habit.day.mark")}`}
        title={t(day.done ? "habit.day.undo" : "habit.day.mark")}
        onClick={change}
      >
        {number}
      </button>
    );
  }
  return (
    <span className={classes} aria-label={label} title={label}>
      {number}
    </span>
  );
}

function Calendar({ habit }: { readonly habit: Habit }) {
  const t = useT();
  const logs = useAtomValue(habitLogsAtom);
  const today = useAtomValue(todayKeyAtom);
  const months = habitCalendar(habit, logs, today).reverse();
  const weekday = bestWeekday(habit.id, logs, today);
  return (
    <Section title={t("habit.calendarTitle")}>
      {weekday !== null && <p className="habit-weekday">{bestWeekdayText(weekday, t)}</p>}
      {isActive(habit) && <p className="habit-calendar__hint">{t("habit.mendHint")}</p>}
      {months.map((month) => (
        <MonthCalendar key={month.month} habit={habit} month={month} today={today} />
      ))}
    </Section>
  );
}

function Stamp({ habit, stamp, unit, earned, date }: { readonly habit: Habit; readonly stamp: PawStamp; readonly unit: StreakUnit; readonly earned: boolean; readonly date: DayKey | undefined }) {
  const t = useT();
  const label = stampLabel(stamp, unit, t);
  const link = momentLink({ kind: "stamp", habitId: habit.id, threshold: stamp.at, streak: stamp.kind === "streak" });
  return (
    <li className={`paw-stamp${earned ? " paw-stamp--earned" : ""}`} style={{ "--habit-colour": habitColourCss(habit.color) } as CSSProperties}>
      <span className="paw-stamp__mark" aria-hidden="true">
        <PawMark className="paw-stamp__paw" />
      </span>
      <span className="paw-stamp__label">{label}</span>
      <span className="paw-stamp__date">{earned ? (date ? stampedOnLabel(date, t) : t("habit.stamp.earned")) : t("habit.stamp.notYet")}</span>
      {earned && (
        <Link className="paw-stamp__share" to={link} aria-label={t("habit.stamp.share", { stamp: label })} title={t("habit.stamp.share", { stamp: label })}>
          <Share2 size={16} strokeWidth={ICON_STROKE} aria-hidden="true" />
        </Link>
      )}
    </li>
  );
}

function Stamps({ habit }: { readonly habit: Habit }) {
  const t = useT();
  const logs = useAtomValue(habitLogsAtom);
  const today = useAtomValue(todayKeyAtom);
  const { bestStreaks } = useAtomValue(progressMetaAtom);
  const kept = useAtomValue(lifetimeTotalsAtom).byHabit[habit.id] ?? 0;
  const figures = { kept, best: shownBest(habit, logs, today, bestStreaks) };
  const unit = streakUnitOf(habit);
  const collection = stampCollection(habit);
  const earned = (stamp: PawStamp) => isStampEarned(stamp, figures);
  const shown = stampWindow(collection, earned);
  const dates = stampDates(habit, logs, today, kept);
  const anyEarned = collection.some(earned);
  return (
    <Section
      title={t("habit.stampsTitle")}
      aside={
        anyEarned ? (
          <Link className="habit-share-link" to={momentLink({ kind: "stamps", habitId: habit.id, set: "row" })}>
            {t("habit.stamps.share")}
          </Link>
        ) : undefined
      }
    >
      <ol className="paw-stamps">
        {shown.map((stamp) => (
          <Stamp key={stamp.key} habit={habit} stamp={stamp} unit={unit} earned={earned(stamp)} date={dates.get(stamp.key)} />
        ))}
      </ol>
    </Section>
  );
}

interface HabitDetailProps {
  readonly habit: Habit;
  readonly onEdit: () => void;
  readonly onArchive: () => void;
}

export function HabitDetail({ habit, onEdit, onArchive }: HabitDetailProps) {
  const t = useT();
  return (
    <>
      <Figures habit={habit} />
      <HeatMap habit={habit} />
      <Calendar habit={habit} />
      <Stamps habit={habit} />
      {isActive(habit) && (
        <div className="habit-actions">
          <Button variant="secondary" icon={Pencil} onClick={onEdit}>
            {t("habit.edit")}
          </Button>
          <Button variant="quiet" icon={Archive} onClick={onArchive}>
            {t("habit.archive")}
          </Button>
        </div>
      )}
    </>
  );
}
