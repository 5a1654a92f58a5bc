import { PAW_STAMP_THRESHOLDS, STREAK_STAMP_DAYS, STREAK_STAMP_WEEKS } from "../../features/habits";
import { isDayKey, type DayKey } from "../../time";

// A moment is a share card, named by the query of its "/share" link. Links arrive from other
// screens, from widgets and from other people, so every key is checked before a card is drawn:
// a link with a key missing or out of range names no moment and shows no card.

export type StampsSet = "row" | "all";
export type GroupSource = "create" | "detail" | "finish";

export type Moment =
  | { readonly kind: "keepsake"; readonly id: string }
  | { readonly kind: "stamp"; readonly habitId: string; readonly threshold: number; readonly streak: boolean }
  | { readonly kind: "stamps"; readonly habitId: string; readonly set: StampsSet }
  | { readonly kind: "week" }
  | { readonly kind: "year"; readonly on: DayKey }
  | { readonly kind: "detox"; readonly minutes: number; readonly tries: number; readonly day: DayKey }
  | { readonly kind: "focus"; readonly minutes: number; readonly day: DayKey }
  | { readonly kind: "group"; readonly habitId: string; readonly source: GroupSource | null };

export type MomentKind = Moment["kind"];

/** Minutes of a focus or detox moment: a whole number of a day at most. */
export const MOMENT_MAX_MINUTES = 1440;

const KEPT_THRESHOLDS: ReadonlySet<number> = new Set(PAW_STAMP_THRESHOLDS);
// Whether a streak stamp counts days or weeks depends on the habit, which the link doesn't say;
// here it is enough that the number is a streak threshold of either unit.
const STREAK_THRESHOLDS: ReadonlySet<number> = new Set([...STREAK_STAMP_DAYS, ...STREAK_STAMP_WEEKS]);

const WHOLE = /^(?:0|[1-9]\d*)$/;

function whole(text: string | null, min: number, max = Number.MAX_SAFE_INTEGER): number | null {
  if (text === null || !WHOLE.test(text)) return null;
  const value = Number(text);
  return value >= min && value <= max ? value : null;
}

function text(value: string | null): string | null {
  return value !== null && value.trim() !== "" ? value : null;
}

function dayKey(value: string | null): DayKey | null {
  return value !== null && isDayKey(value) ? value : null;
}

function oneOf<T extends string>(value: string | null, options: readonly T[]): T | null {
  return options.find((option) => option === value) ?? null;
}

/** The moment a "/share" query names, or null when a key is missing or invalid. */
export function parseMoment(search: string | URLSearchParams): Moment | null {
  const query = typeof search === "string" ? new URLSearchParams(search) : search;
  const get = (key: string) => query.get(key);
  switch (get("kind")) {
    case "keepsake": {
      const id = text(get("id"));
      return id === null ? null : { kind: "keepsake", id };
    }
    case "stamp": {
      const habitId = text(get("habit"));
      const s = get("s");
      if (s !== null && s !== "streak") return null;
      const streak = s === "streak";
      const threshold = whole(get("t"), 1);
      if (habitId === null || threshold === null) return null;
      if (!(streak ? STREAK_THRESHOLDS : KEPT_THRESHOLDS).has(threshold)) return null;
      return { kind: "stamp", habitId, threshold, streak };
    }
    case "stamps": {
      const habitId = text(get("habit"));
      const set = oneOf(get("set"), ["row", "all"] as const);
      return habitId === null || set === null ? null : { kind: "stamps", habitId, set };
    }
    case "week":
      return { kind: "week" };
    case "year": {
      const on = dayKey(get("on"));
      return on === null ? null : { kind: "year", on };
    }
    case "detox": {
      const minutes = whole(get("min"), 1, MOMENT_MAX_MINUTES);
      const tries = whole(get("tries"), 0);
      const day = dayKey(get("day"));
      return minutes === null || tries === null || day === null ? null : { kind: "detox", minutes, tries, day };
    }
    case "focus": {
      const minutes = whole(get("min"), 1, MOMENT_MAX_MINUTES);
      const day = dayKey(get("day"));
      return minutes === null || day === null ? null : { kind: "focus", minutes, day };
    }
    case "group": {
      const habitId = text(get("habit"));
      const rawSource = get("source");
      const source = oneOf(rawSource, ["create", "detail", "finish"] as const);
      if (habitId === null || (rawSource !== null && source === null)) return null;
      return { kind: "group", habitId, source };
    }
    default:
      return null;
  }
}

/** The "/share" link of a moment; `parseMoment` reads it back as the same moment. */
export function momentLink(moment: Moment): string {
  const query = new URLSearchParams({ kind: moment.kind });
  switch (moment.kind) {
    case "keepsake":
      query.set("id", moment.id);
      break;
    case "stamp":
      query.set("habit", moment.habitId);
      query.set("t", String(moment.threshold));
      if (moment.streak) query.set("s", "streak");
      break;
    case "stamps":
      query.set("habit", moment.habitId);
      query.set("set", moment.set);
      break;
    case "week":
      break;
    case "year":
      query.set("on", moment.on);
      break;
    case "detox":
      query.set("min", String(moment.minutes));
      query.set("tries", String(moment.tries));
      query.set("day", moment.day);
      break;
    case "focus":
      query.set("min", String(moment.minutes));
      query.set("day", moment.day);
      break;
    case "group":
      query.set("habit", moment.habitId);
      if (moment.source !== null) query.set("source", moment.source);
      break;
  }
  return `/share?${query.toString()}`;
}
