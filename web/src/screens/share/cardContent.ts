import {
  formatStampDate,
  isStampEarned,
  shownBest,
  stampCollection,
  stampDates,
  stampLabel,
  stampWindow,
  stampedOnLabel,
  streakLabel,
  streakUnitOf,
  type Habit,
  type HabitLog,
  type PawStamp,
  type RememberedBests,
} from "../../features/habits";
import { totalText } from "../../features/focus";
import {
  anniversaryOn,
  timeText,
  weekRange,
  weekSentence,
  yearLines,
  yearTitle,
  type Anniversary,
  type WeekSummary,
  type YearSummary,
} from "../../features/progress";
import { fillCat, type ResolvedCatalog } from "../../features/room";
import type { LanguageCode, Translate } from "../../i18n";
import { dayKeyOf, type DayKey } from "../../time";
import type { Moment } from "./moment";

// What a share card says, worked out from the moment its link names and what the device knows.
// A link can name a habit that is gone or a stamp that was never earned; such a card would say
// something untrue, so there is none.

export interface CardStamp {
  readonly key: string;
  readonly label: string;
  readonly earned: boolean;
  /** "Stamped on 3 Mar 2025", when the logs tell the day. */
  readonly date: string | null;
}

export type CardContent =
  | {
      readonly kind: "stamp";
      readonly habit: Habit;
      readonly eyebrow: string;
      readonly line: string;
      readonly date: string | null;
      readonly caption: string;
    }
  | {
      readonly kind: "stamps";
      readonly habit: Habit;
      readonly eyebrow: string;
      readonly stamps: readonly CardStamp[];
      readonly line: string;
      readonly caption: string;
    }
  | {
      readonly kind: "keepsake";
      readonly eyebrow: string;
      readonly name: string;
      /** Its share line (with the cat's name filled in) or, without one, how it is earned. */
      readonly line: string;
      /** The piece it brought, named: "Came with Moss walls". */
      readonly cameWith: string | null;
      readonly date: string;
      readonly caption: string;
    }
  | {
      readonly kind: "focus";
      readonly eyebrow: string;
      /** The time focused, as "25 min" or "1 h 30 min". */
      readonly figure: string;
      readonly line: string;
      readonly caption: string;
    }
  | {
      readonly kind: "week";
      readonly eyebrow: string;
      /** "March 5 – 11". */
      readonly range: string;
      readonly figures: readonly CardFigure[];
      /** The week's verdict in the first person; none when the cat isn't named, as every verdict names it. */
      readonly line: string | null;
      readonly caption: string;
    }
  | {
      readonly kind: "year";
      /** The anniversary's date. */
      readonly eyebrow: string;
      /** "A year with Miso", "Two years with Miso". */
      readonly title: string;
      /** The year's figures that aren't zero: "212 habits done", "31 h of focus", … */
      readonly lines: readonly string[];
      /** "Miso was there for all of it.", when the cat is named. */
      readonly closing: string | null;
      readonly caption: string;
    };

export interface CardFigure {
  readonly label: string;
  readonly value: string;
}

/** The Progress tab's figures, for week and year cards. */
export interface ProgressFacts {
  readonly language: LanguageCode;
  readonly week: WeekSummary;
  /** The day the user and the cat met, whose anniversaries a year card may name. */
  readonly metOn: DayKey | null;
  readonly yearOf: (anniversary: Anniversary) => YearSummary;
  /** Whether the week's verdict may speak of time away from the phone. */
  readonly withDetox: boolean;
}

export interface CardFacts {
  readonly habits: readonly Habit[];
  readonly logs: readonly HabitLog[];
  /** Lifetime days kept per habit. */
  readonly kept: Readonly<Record<string, number>>;
  readonly bestStreaks: RememberedBests;
  readonly today: DayKey;
  /** The cat's name, or null for a card that doesn't name the cat. */
  readonly catName: string | null;
  /** The product's web link, which ends every caption. */
  readonly webLink: string;
  /** The room's catalogue and the keepsakes claimed, for keepsake cards. */
  readonly keepsakes?: { readonly catalog: ResolvedCatalog; readonly claimed: Readonly<Record<string, string>> };
  readonly progress?: ProgressFacts;
}

function weekCard(facts: CardFacts, t: Translate): CardContent | null {
  if (!facts.progress) return null;
  const { week, language, withDetox } = facts.progress;
  const first = week.days[0];
  const last = week.days.at(-1);
  if (first === undefined || last === undefined) return null;
  const cat = facts.catName;
  return {
    kind: "week",
    eyebrow: cat === null ? t("share.eyebrow.weekPlain") : t("share.eyebrow.week", { cat }),
    range: weekRange(first, last, language, t),
    figures: [
      { label: t("progress.week.daysActive"), value: `${week.daysActive}/${week.days.length}` },
      { label: t("progress.week.focus"), value: timeText(week.focusMinutes, t) },
      { label: t("progress.week.habitsKept"), value: String(week.habitsKept) },
    ],
    line: cat === null ? null : weekSentence(week, cat, t, { mine: true, withDetox }),
    caption: caption(t, facts.webLink),
  };
}

function yearCard(on: DayKey, facts: CardFacts, t: Translate): CardContent | null {
  if (!facts.progress) return null;
  const { metOn, language, yearOf } = facts.progress;
  // Only a day that is an anniversary of this account's meeting, and has come, has a year to tell.
  const anniversary = anniversaryOn(metOn, on, facts.today);
  if (anniversary === null) return null;
  const cat = facts.catName;
  const lines = yearLines(yearOf(anniversary), cat ?? "", language, t);
  return {
    kind: "year",
    eyebrow: formatStampDate(anniversary.day),
    title: cat === null ? t("share.year.titlePlain") : yearTitle(anniversary, cat, language, t),
    // The last of the lines is the closing one, which names the cat.
    lines: lines.slice(0, -1),
    closing: cat === null ? null : (lines.at(-1) ?? null),
    caption: caption(t, facts.webLink),
  };
}

function keepsakeCard(id: string, facts: CardFacts, t: Translate): CardContent | null {
  if (!facts.keepsakes) return null;
  const { catalog, claimed } = facts.keepsakes;
  const keepsake = catalog.keepsakesById.get(id);
  const at = claimed[id];
  // Only a keepsake found on this account has a card: anything else would claim what isn't so.
  if (!keepsake || at === undefined) return null;
  const cat = facts.catName;
  const pieces = [...catalog.optionsById.values()].filter((option) => option.keepsakeId === id).map((option) => option.name);
  const shareLine = keepsake.shareLine === null ? null : cat === null && keepsake.shareLine.includes("{cat") ? null : keepsake.shareLine;
  return {
    kind: "keepsake",
    eyebrow: cat === null ? t("share.eyebrow.keepsakePlain") : fillCat(t("share.eyebrow.keepsake", { cat }), cat, catalog.language),
    name: keepsake.name,
    line: shareLine === null ? keepsake.description : fillCat(shareLine, cat ?? "", catalog.language),
    cameWith: pieces.length === 0 ? null : t("share.line.cameWith", { name: pieces.join(", ") }),
    date: t("share.line.keepsake", { date: formatStampDate(dayKeyOf(Date.parse(at))) }),
    caption: caption(t, facts.webLink),
  };
}

/** The link as a caption shows it: without the scheme, which nobody types. */
export function shownLink(link: string): string {
  return link.replace(/^https?:\/\//, "").replace(/\/$/, "");
}

export function caption(t: Translate, webLink: string): string {
  return t("share.caption", { link: shownLink(webLink) });
}

function stampLine(stamp: PawStamp, habit: Habit, t: Translate): string {
  if (stamp.kind === "streak") return streakLabel(stamp.at, streakUnitOf(habit), t);
  return stamp.at === 1 ? t("share.line.once") : t("share.line.times", { n: stamp.at });
}

/** The content of the card a moment names, or null when there is no card to show for it. */
export function cardContent(moment: Moment, facts: CardFacts, t: Translate): CardContent | null {
  if (moment.kind === "focus") {
    // The link itself says what was focused and when: the session may have been sat on another
    // device, or have left this one's history long ago.
    const cat = facts.catName;
    return {
      kind: "focus",
      eyebrow: cat === null ? t("share.eyebrow.focusPlain") : t("share.eyebrow.focus", { cat }),
      figure: totalText(moment.minutes, t),
      line: t("share.line.focus", { date: formatStampDate(moment.day) }),
      caption: caption(t, facts.webLink),
    };
  }
  if (moment.kind === "keepsake") return keepsakeCard(moment.id, facts, t);
  if (moment.kind === "week") return weekCard(facts, t);
  if (moment.kind === "year") return yearCard(moment.on, facts, t);
  if (moment.kind !== "stamp" && moment.kind !== "stamps") return null;
  const habit = facts.habits.find((candidate) => candidate.id === moment.habitId);
  if (!habit) return null;
  const kept = facts.kept[habit.id] ?? 0;
  const figures = { kept, best: shownBest(habit, facts.logs, facts.today, facts.bestStreaks) };
  const collection = stampCollection(habit);
  const earned = (stamp: PawStamp) => isStampEarned(stamp, figures);
  const dates = stampDates(habit, facts.logs, facts.today, kept);
  const dateOf = (stamp: PawStamp) => {
    const day = dates.get(stamp.key);
    return day === undefined ? null : stampedOnLabel(day, t);
  };
  const cat = facts.catName;

  if (moment.kind === "stamp") {
    const stamp = collection.find((candidate) => candidate.kind === (moment.streak ? "streak" : "kept") && candidate.at === moment.threshold);
    // A streak threshold of the other unit (weeks for a daily habit), or a stamp not earned yet.
    if (!stamp || !earned(stamp)) return null;
    return {
      kind: "stamp",
      habit,
      eyebrow: cat === null ? t("share.eyebrow.stampPlain") : t("share.eyebrow.stamp", { cat }),
      line: stampLine(stamp, habit, t),
      date: dateOf(stamp),
      caption: caption(t, facts.webLink),
    };
  }

  const earnedStamps = collection.filter(earned);
  const shown = moment.set === "row" ? stampWindow(collection, earned) : earnedStamps;
  if (shown.length === 0) return null;
  let line: string;
  if (moment.set === "row") line = kept === 1 ? t("share.line.onceSoFar") : t("share.line.soFar", { n: kept });
  else if (earnedStamps.length === collection.length) line = t("share.line.all", { n: earnedStamps.length });
  else line = earnedStamps.length === 1 ? t("share.line.oneSome") : t("share.line.some", { n: earnedStamps.length });
  const unit = streakUnitOf(habit);
  return {
    kind: "stamps",
    habit,
    eyebrow: cat === null ? t("share.eyebrow.stampsPlain") : t("share.eyebrow.stamps", { cat }),
    stamps: shown.map((stamp) => ({ key: stamp.key, label: stampLabel(stamp, unit, t), earned: earned(stamp), date: earned(stamp) ? dateOf(stamp) : null })),
    line,
    caption: caption(t, facts.webLink),
  };
}
