import { z } from "zod";
import { NEUTRAL_PALETTES, THEMES, widgetPalette, type NeutralPalette, type ThemeId, type WidgetPalette } from "../../../design/theme";
import { t as currentT, type Translate } from "../../../i18n";
import { persistedAtom, storageKeys } from "../../../storage";
import { dayKeyOf, isDayKey } from "../../../time";
import { DEFAULT_STREAK, displayedStreak } from "../../habits";
import nunitoBoldUrl from "@fontsource/nunito/files/nunito-latin-700-normal.woff2?no-inline";

// What the desktop widgets show. The main page works out one payload for both cards from a
// snapshot of the app (the same record the phone's widgets are drawn from), and the shell hands
// it to the widget pages, which only draw it. The rules that pick the card's state and texts are
// shared with the phone's widgets.

/** The widgets, in the order the shell applies them: the small card, then the medium one. */
export const DESKTOP_WIDGET_KINDS = ["cat", "today"] as const;
export type DesktopWidgetKind = (typeof DESKTOP_WIDGET_KINDS)[number];

/** Which widgets the user has switched on. Each switch falls back on its own. */
export const desktopWidgetPrefsSchema = z.object({
  /** The small card, "Today" in the settings. */
  cat: z.boolean().catch(false).default(false),
  /** The medium card, "Up next" in the settings. */
  today: z.boolean().catch(false).default(false),
});
export type DesktopWidgetPrefs = z.output<typeof desktopWidgetPrefsSchema>;
export const DEFAULT_DESKTOP_WIDGET_PREFS: Readonly<DesktopWidgetPrefs> = Object.freeze(desktopWidgetPrefsSchema.parse({}));
export const desktopWidgetPrefsAtom = persistedAtom<DesktopWidgetPrefs>(storageKeys.desktopWidgets, desktopWidgetPrefsSchema, DEFAULT_DESKTOP_WIDGET_PREFS);

/** The widgets that are on, in the fixed order. */
export function wantedKinds(prefs: DesktopWidgetPrefs): DesktopWidgetKind[] {
  return DESKTOP_WIDGET_KINDS.filter((kind) => prefs[kind]);
}

export interface WidgetHabit {
  readonly id: string;
  readonly name: string;
}

export interface WidgetTodayHabit extends WidgetHabit {
  readonly done: boolean;
}

/** The record every widget is drawn from. */
export interface WidgetSnapshot {
  readonly onboardingDone: boolean;
  /** The hour at which the app's day starts. */
  readonly dayBoundaryHour: number;
  readonly cat: { readonly name: string; readonly color: string | null };
  readonly themeId: string | null;
  /** `lastQualifiedDay` is a day key, or empty when no day has counted yet. */
  readonly streak: { readonly current: number; readonly best: number; readonly lastQualifiedDay: string };
  /** Today's counted habits, in list order. */
  readonly todaysHabits: readonly WidgetTodayHabit[];
  /** At least one active habit, listed or not. */
  readonly hasHabits: boolean;
  readonly tomorrow: { readonly day: string; readonly habits: readonly WidgetHabit[] };
  /** When the snapshot was taken, in milliseconds. */
  readonly updatedAt: number;
}

export type WidgetState = "neutral" | "stale" | "empty" | "rest" | "kept" | "progress";
export type WidgetPose = "sit" | "sleep" | "box";

export interface WidgetPresentation {
  readonly state: WidgetState;
  readonly themeId: string | null;
  readonly coat: string;
  readonly pose: WidgetPose;
  readonly catName: string;
  readonly done: number;
  readonly total: number;
  readonly remaining: readonly WidgetHabit[];
  /** The streak shown in "kept", else 0. */
  readonly day: number;
  readonly headline: string;
  readonly caption: string;
  readonly label: string;
  readonly tapUrl: string;
}

/** A snapshot older than this shows the cat asleep instead of a day that may be long gone. */
export const WIDGET_STALE_AFTER_MS = 172_800_000;

export const DEFAULT_WIDGET_COAT = "classical";

// Links a widget opens in the app: "whiskly://" is home, "whiskly://habits" the habit list.
export const WIDGET_LINK_SCHEME = "whiskly://";
export const WIDGET_HOME_LINK = WIDGET_LINK_SCHEME;

/** The habit list, with `highlightId` brought into view. */
export function habitsLink(highlightId?: string): string {
  const base = `${WIDGET_LINK_SCHEME}habits`;
  return highlightId === undefined ? base : `${base}?highlight=${encodeURIComponent(highlightId)}`;
}

/** The app's path for a widget's link; anything that is not one of ours goes home. */
export function widgetLinkPath(link: string): string {
  const trimmed = link.trim();
  if (!trimmed.startsWith(WIDGET_LINK_SCHEME)) return "/";
  return `/${trimmed.slice(WIDGET_LINK_SCHEME.length).replace(/^\/+/, "")}`;
}

/**
 * What the card shows before the app has anything to say. The caption is looked up whenever it is
 * needed, so the card speaks a newly chosen language at once.
 */
export function neutralPresentation(t: Translate = currentT): WidgetPresentation {
  const caption = t("widget.neutral.caption");
  return {
    state: "neutral",
    themeId: null,
    coat: DEFAULT_WIDGET_COAT,
    pose: "box",
    catName: "",
    done: 0,
    total: 0,
    remaining: [],
    day: 0,
    headline: "",
    caption,
    label: t("widget.neutral.label", { caption }),
    tapUrl: WIDGET_HOME_LINK,
  };
}

/**
 * The streak as the widget shows it on `today`: a run stays on show through the day after its
 * last counted day and is gone after that.
 */
export function shownStreak(streak: WidgetSnapshot["streak"], today: string): number {
  if (!isDayKey(streak.lastQualifiedDay)) return 0;
  return displayedStreak({ ...DEFAULT_STREAK, current: streak.current, best: streak.best, lastActiveDay: streak.lastQualifiedDay }, today);
}

/** Today's list as of `today`: a snapshot from an earlier day knows nothing ticked since. */
function todaysList(snapshot: WidgetSnapshot, today: string): readonly WidgetTodayHabit[] {
  if (dayKeyOf(snapshot.updatedAt, snapshot.dayBoundaryHour) === today) return snapshot.todaysHabits;
  const source = snapshot.tomorrow.day === today ? snapshot.tomorrow.habits : snapshot.todaysHabits;
  return source.map(({ id, name }) => ({ id, name, done: false }));
}

/** The card's state, pose and texts for `snapshot` at `now`. */
export function resolveWidgetPresentation(snapshot: WidgetSnapshot | null, now: number, t: Translate = currentT): WidgetPresentation {
  if (snapshot === null || !snapshot.onboardingDone) return neutralPresentation(t);
  const today = dayKeyOf(now, snapshot.dayBoundaryHour);
  const list = todaysList(snapshot, today);
  const remaining = list.filter((habit) => !habit.done).map(({ id, name }) => ({ id, name }));
  const total = list.length;
  const done = total - remaining.length;
  const name = snapshot.cat.name;
  const common = {
    themeId: snapshot.themeId,
    coat: snapshot.cat.color ?? DEFAULT_WIDGET_COAT,
    catName: name,
    done,
    total,
    remaining,
    day: 0,
    tapUrl: WIDGET_HOME_LINK,
  };

  if (now - snapshot.updatedAt > WIDGET_STALE_AFTER_MS) {
    return { ...common, state: "stale", pose: "sleep", headline: t("widget.stale.headline"), caption: t("widget.stale.caption", { name }), label: t("widget.stale.label", { name }) };
  }
  if (!snapshot.hasHabits) {
    return { ...common, state: "empty", pose: "sit", headline: t("widget.empty.headline"), caption: t("widget.empty.caption"), label: t("widget.empty.label") };
  }
  if (total === 0) {
    return { ...common, state: "rest", pose: "sleep", headline: t("widget.rest.headline"), caption: t("widget.rest.caption"), label: t("widget.rest.label") };
  }
  if (done === total) {
    const day = Math.max(1, shownStreak(snapshot.streak, today));
    return { ...common, state: "kept", pose: "sleep", day, headline: t("widget.kept.headline"), caption: t("widget.kept.caption", { n: day }), label: t("widget.kept.label", { n: day }) };
  }
  // Not every habit is done, so one remains.
  const next = remaining[0] as WidgetHabit;
  return {
    ...common,
    state: "progress",
    pose: "sit",
    headline: t("widget.progress.headline", { done, total }),
    caption: t("widget.progress.caption"),
    label: t("widget.progress.label", { done, total, next: next.name }),
    tapUrl: habitsLink(next.id),
  };
}

// The cat's stills, emitted as files of the bundle (never inlined into the payload, which the
// widget pages fetch every few seconds): /assets/cat/<coat>/<still>.svg.
const STILL_URLS: Readonly<Record<string, string>> = import.meta.glob<string>("../../../../assets/cat/*/{sit,sleep,loaf}.svg", {
  eager: true,
  query: "?no-inline",
  import: "default",
});

const STILL_OF_POSE: Readonly<Record<WidgetPose, string>> = { sit: "sit", sleep: "sleep", box: "loaf" };

/** The address of the cat's still for `coat` in `pose`, or null when the bundle has none. */
export function poseUrl(coat: string, pose: WidgetPose, stills: Readonly<Record<string, string>> = STILL_URLS): string | null {
  const still = STILL_OF_POSE[pose];
  const suffix = `/assets/cat/${coat}/${still}.svg`;
  for (const [path, url] of Object.entries(stills)) if (path.endsWith(suffix)) return url;
  return null;
}

/** The bold face the cards' texts are set in. */
export const WIDGET_BODY_FONT_URL: string = nunitoBoldUrl;

export interface DesktopWidgetPayload extends WidgetPresentation {
  readonly palette: WidgetPalette | NeutralPalette;
  readonly poseUrl: string | null;
  readonly fonts: { readonly body: string | null };
}

function isThemeId(id: string | null): id is ThemeId {
  return id !== null && Object.hasOwn(THEMES, id);
}

/**
 * The presentation with what a widget page needs to draw it: the theme's colours (or paper and
 * ink for the system's mode when there is no theme), the cat's picture and the font.
 */
export function desktopWidgetPayload(presentation: WidgetPresentation, prefersDark: boolean): DesktopWidgetPayload {
  const palette = isThemeId(presentation.themeId) ? widgetPalette(presentation.themeId) : NEUTRAL_PALETTES[prefersDark ? "dark" : "light"];
  return {
    ...presentation,
    palette,
    poseUrl: poseUrl(presentation.coat, presentation.pose),
    fonts: { body: WIDGET_BODY_FONT_URL },
  };
}
