import { LOCALES, pluralKey, type LanguageCode, type TextKey, type Translate } from "../../i18n";
import { parseDayKey, type DayKey } from "../../time";
import { CAN_LOCK_APPS } from "../../platform";
import { totalText } from "../focus/texts";
import { weekVerdict, type Anniversary, type Verdict, type WeekSummary, type YearSummary } from "./figures";

// The Progress tab's sentences: times, the week's range, the cat's verdict, the year card.

const MINUTES_PER_HOUR = 60;

/** "45 min", "2 h", "1 h 5 min": focus times read the same everywhere in the app. */
export function timeText(minutes: number, t: Translate): string {
  return totalText(minutes, t);
}

/** The same time as a screen reader should say it: "1 hour, 5 minutes". */
export function spokenTime(minutes: number, language: LanguageCode): string {
  const whole = Math.max(0, Math.floor(minutes));
  const h = Math.floor(whole / MINUTES_PER_HOUR);
  const m = whole % MINUTES_PER_HOUR;
  const locale = LOCALES[language];
  const unit = (value: number, name: "hour" | "minute") =>
    new Intl.NumberFormat(locale, { style: "unit", unit: name, unitDisplay: "long" }).format(value);
  if (h === 0) return unit(m, "minute");
  if (m === 0) return unit(h, "hour");
  return new Intl.ListFormat(locale, { style: "narrow", type: "unit" }).format([unit(h, "hour"), unit(m, "minute")]);
}

/** The month's name as it stands beside a date in `language` (Polish "marca", not "marzec"). */
function monthBesideDate(day: DayKey, language: LanguageCode): string {
  const parts = new Intl.DateTimeFormat(LOCALES[language], { day: "numeric", month: "long" }).formatToParts(parseDayKey(day));
  return parts.find((part) => part.type === "month")?.value ?? "";
}

function dateOf(day: DayKey): number {
  return parseDayKey(day).getDate();
}

/** "March 3 – 9", or "February 28 – March 6" across two months, in the language's own order. */
export function weekRange(first: DayKey, last: DayKey, language: LanguageCode, t: Translate): string {
  if (first.slice(0, 7) === last.slice(0, 7)) {
    return t("progress.range.oneMonth", { from: dateOf(first), to: dateOf(last), month: monthBesideDate(last, language) });
  }
  return t("progress.range.twoMonths", {
    from: dateOf(first),
    fromMonth: monthBesideDate(first, language),
    to: dateOf(last),
    toMonth: monthBesideDate(last, language),
  });
}

const VERDICT_KEYS: Readonly<Record<Verdict, readonly [TextKey, TextKey]>> = {
  welcome: ["progress.verdict.welcome", "progress.verdictMine.welcome"],
  slow: ["progress.verdict.slow", "progress.verdictMine.slow"],
  both: ["progress.verdict.both", "progress.verdictMine.both"],
  all: ["progress.verdict.all", "progress.verdictMine.all"],
  habits: ["progress.verdict.habits", "progress.verdictMine.habits"],
  focus: ["progress.verdict.focus", "progress.verdictMine.focus"],
  detox: ["progress.verdict.detox", "progress.verdictMine.detox"],
};

/** The cat's line about the week; `mine` gives the first-person line of a share card. */
export function weekSentence(
  summary: WeekSummary,
  cat: string,
  t: Translate,
  options: { readonly mine?: boolean; readonly withDetox?: boolean } = {},
): string {
  const [own, mine] = VERDICT_KEYS[weekVerdict(summary, options.withDetox ?? CAN_LOCK_APPS)];
  return t(options.mine ? mine : own, { cat });
}

/** "This week", "1w ago", … */
export function focusWeekLabel(weeksAgo: number, t: Translate): string {
  return weeksAgo === 0 ? t("progress.weeks.this") : t("progress.weeks.ago", { n: weeksAgo });
}

/** A count as words for the year card's title: "Two" rather than "2", where the language has a word. */
export function spelledNumber(n: number, t: Translate): string {
  const words = t("progress.year.numberWords").split("|");
  return n >= 1 && n <= words.length ? (words[n - 1] ?? String(n)) : String(n);
}

export function yearTitle(anniversary: Anniversary, cat: string, language: LanguageCode, t: Translate): string {
  if (anniversary.years === 1) return t("progress.year.titleOne", { cat });
  return t(pluralKey(language, "progress.year.title", anniversary.years), { n: spelledNumber(anniversary.years, t), cat });
}

/** The year card's lines, each only when its figure isn't zero, then the closing line. */
export function yearLines(summary: YearSummary, cat: string, language: LanguageCode, t: Translate): string[] {
  const number = new Intl.NumberFormat(LOCALES[language]);
  const lines: string[] = [];
  const counted = (n: number, base: "progress.year.habits" | "progress.year.quiet" | "progress.year.together" | "progress.year.keepsakes") => {
    if (n > 0) lines.push(t(pluralKey(language, base, n), { n: number.format(n) }));
  };
  counted(summary.habitsKept, "progress.year.habits");
  if (summary.focusMinutes > 0) lines.push(t("progress.year.focus", { time: timeText(summary.focusMinutes, t) }));
  counted(summary.quietDays, "progress.year.quiet");
  counted(summary.daysTogether, "progress.year.together");
  counted(summary.keepsakes, "progress.year.keepsakes");
  lines.push(t("progress.year.closing", { cat }));
  return lines;
}

/** "Together since today" or "Together since 3 March 2025". */
export function togetherSince(metOn: DayKey | null, today: DayKey, language: LanguageCode, t: Translate): string {
  if (metOn === null || metOn >= today) return t("progress.cat.sinceToday");
  const date = new Intl.DateTimeFormat(LOCALES[language], { day: "numeric", month: "long", year: "numeric" }).format(parseDayKey(metOn));
  return t("progress.cat.since", { date });
}

export function daysTogetherText(days: number, language: LanguageCode, t: Translate): string {
  return t(pluralKey(language, "progress.year.together", days), { n: new Intl.NumberFormat(LOCALES[language]).format(days) });
}

/** "12 days done", "1 day done". */
export function monthDoneText(n: number, language: LanguageCode, t: Translate): string {
  return t(pluralKey(language, "habit.monthDone", n), { n });
}

const WEEKDAY_KEYS: readonly TextKey[] = [
  "habit.bestWeekday.sunday",
  "habit.bestWeekday.monday",
  "habit.bestWeekday.tuesday",
  "habit.bestWeekday.wednesday",
  "habit.bestWeekday.thursday",
  "habit.bestWeekday.friday",
  "habit.bestWeekday.saturday",
];

/** "You do this most on Tuesdays.", a sentence of its own per weekday (0 = Sunday). */
export function bestWeekdayText(weekday: number, t: Translate): string {
  return t(WEEKDAY_KEYS[weekday] ?? "habit.bestWeekday.monday");
}

/** "62 %" in the language's way. */
export function rateText(rate: number, language: LanguageCode): string {
  return new Intl.NumberFormat(LOCALES[language], { style: "percent", maximumFractionDigits: 0 }).format(rate);
}
