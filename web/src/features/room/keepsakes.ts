import { DEFAULT_THEME_ID } from "../../design/theme";
import type { LifetimeTotals } from "../habits";
import type { DayKey } from "../../time";
import type { Keepsake, KeepsakeMetric, KeepsakeTrack, ResolvedCatalog } from "./catalog";
import { owns, type Inventory, type Milestones } from "./documents";

// Keepsakes as pure functions: what each metric stands at, which keepsakes are reached, how far
// along one is, which one to show next, and how the found ones stand on the shelf.

export type Metrics = Readonly<Record<KeepsakeMetric, number>>;

export interface KeepsakeFigures {
  readonly metrics: Metrics;
  /** Every active day, for keepsakes that count only the days inside their window. */
  readonly activeDays: ReadonlySet<DayKey>;
}

/** The pieces the user bought: owned options the shop sells (a keepsake's own pieces don't count). */
export function propsBoughtOf(inventory: Inventory, catalog: ResolvedCatalog): number {
  let bought = 0;
  for (const id of Object.keys(inventory.items)) {
    const option = catalog.optionsById.get(id);
    if (option && option.keepsakeId === null && owns(inventory, id)) bought++;
  }
  return bought;
}

export function metricsOf(
  totals: LifetimeTotals,
  milestones: Milestones,
  inventory: Inventory,
  catalog: ResolvedCatalog,
): Metrics {
  const { counters } = milestones;
  return {
    habitsCompleted: totals.habitsKept,
    focusSessions: totals.focusSessions,
    focusMinutes: totals.focusMinutes,
    quietDays: totals.quietDays,
    activeDays: totals.activeDays,
    propsBought: propsBoughtOf(inventory, catalog),
    textEdits: counters.textEdits,
    shares: counters.shares,
    // The theme the room starts in has always been used.
    themesUsed: new Set([DEFAULT_THEME_ID, ...counters.themesUsed]).size,
    widgetAdded: counters.widgetAdded ? 1 : 0,
    togetherDays: Object.values(counters.togetherByGroup).reduce((sum, days) => sum + days, 0),
  };
}

/** Where a keepsake stands: a windowed one counts only the active days inside its window. */
export function valueOf(keepsake: Keepsake, figures: KeepsakeFigures): number {
  const { window } = keepsake;
  if (window === null) return figures.metrics[keepsake.metric];
  let days = 0;
  for (const day of figures.activeDays) if (day >= window.from && day <= window.to) days++;
  return days;
}

export function isReached(keepsake: Keepsake, figures: KeepsakeFigures): boolean {
  return valueOf(keepsake, figures) >= keepsake.target;
}

/** The live keepsakes reached but not yet claimed, in catalogue order. */
export function reachedUnclaimed(
  catalog: ResolvedCatalog,
  figures: KeepsakeFigures,
  claimed: Readonly<Record<string, string>>,
): Keepsake[] {
  return catalog.keepsakes.filter((keepsake) => claimed[keepsake.id] === undefined && isReached(keepsake, figures));
}

export function progressOf(keepsake: Keepsake, value: number): number {
  return Math.min(value, keepsake.target) / keepsake.target;
}

function windowIncludes(keepsake: Keepsake, day: DayKey): boolean {
  return keepsake.window === null || (day >= keepsake.window.from && day <= keepsake.window.to);
}

const NEXT_TRACKS: readonly KeepsakeTrack[] = ["kept", "focus", "quiet", "together", "event"];

/**
 * The keepsake to show next: unclaimed, not yet reached, visible, of a track worth chasing (the
 * quiet track only where the detox feature exists), and an event keepsake only while its window
 * is open. An event keepsake comes first; otherwise the one furthest along, ties going to the
 * smaller target.
 */
export function nextKeepsake(
  catalog: ResolvedCatalog,
  figures: KeepsakeFigures,
  claimed: Readonly<Record<string, string>>,
  today: DayKey,
  detox: boolean,
): Keepsake | null {
  let best: { keepsake: Keepsake; event: boolean; progress: number } | null = null;
  for (const keepsake of catalog.keepsakes) {
    if (claimed[keepsake.id] !== undefined || keepsake.hidden) continue;
    if (!NEXT_TRACKS.includes(keepsake.track) || (keepsake.track === "quiet" && !detox)) continue;
    if (!windowIncludes(keepsake, today)) continue;
    const value = valueOf(keepsake, figures);
    if (value >= keepsake.target) continue;
    const candidate = { keepsake, event: keepsake.track === "event", progress: progressOf(keepsake, value) };
    if (best === null || beats(candidate, best)) best = candidate;
  }
  return best?.keepsake ?? null;
}

function beats(
  a: { keepsake: Keepsake; event: boolean; progress: number },
  b: { keepsake: Keepsake; event: boolean; progress: number },
): boolean {
  if (a.event !== b.event) return a.event;
  if (a.progress !== b.progress) return a.progress > b.progress;
  return a.keepsake.target < b.keepsake.target;
}

export interface FoundKeepsake {
  readonly keepsake: Keepsake;
  readonly claimedAt: string;
}

function claimTime(at: string): number {
  const ms = Date.parse(at);
  return Number.isNaN(ms) ? 0 : ms;
}

/** The claimed keepsakes (retired ones too), the newest claim first. */
export function foundKeepsakes(catalog: ResolvedCatalog, claimed: Readonly<Record<string, string>>): FoundKeepsake[] {
  const found: FoundKeepsake[] = [];
  for (const [id, claimedAt] of Object.entries(claimed)) {
    const keepsake = catalog.keepsakesById.get(id);
    if (keepsake) found.push({ keepsake, claimedAt });
  }
  return found.sort((a, b) => claimTime(b.claimedAt) - claimTime(a.claimedAt) || a.keepsake.order - b.keepsake.order);
}

/**
 * The keepsakes still to find: live, unclaimed and visible, event keepsakes first and only while
 * their window includes today; then the rest in catalogue order.
 */
export function lockedKeepsakes(
  catalog: ResolvedCatalog,
  claimed: Readonly<Record<string, string>>,
  today: DayKey,
): Keepsake[] {
  const locked = catalog.keepsakes.filter(
    (keepsake) => claimed[keepsake.id] === undefined && !keepsake.hidden && windowIncludes(keepsake, today),
  );
  return [...locked.filter((keepsake) => keepsake.track === "event"), ...locked.filter((keepsake) => keepsake.track !== "event")];
}

// --- The shelf ---------------------------------------------------------------------------------

/** Prints hang on the line above the boards. */
export const SHELF_PRINT_PLACES = 3;
export const SHELF_BOARDS = 3;
export const SHELF_PLACES_PER_BOARD = 2;

export interface Shelf {
  /** Up to three prints on the line, in the order found. */
  readonly line: readonly FoundKeepsake[];
  /** Three boards of up to two places each, filled in the order found. */
  readonly boards: readonly (readonly FoundKeepsake[])[];
}

export function shelfOf(found: readonly FoundKeepsake[]): Shelf {
  const inOrder = [...found].sort((a, b) => claimTime(a.claimedAt) - claimTime(b.claimedAt) || a.keepsake.order - b.keepsake.order);
  const line: FoundKeepsake[] = [];
  const standing: FoundKeepsake[] = [];
  for (const entry of inOrder) {
    if (entry.keepsake.shelf?.pose === "print") {
      if (line.length < SHELF_PRINT_PLACES) line.push(entry);
    } else if (standing.length < SHELF_BOARDS * SHELF_PLACES_PER_BOARD) {
      standing.push(entry);
    }
  }
  const boards = Array.from({ length: SHELF_BOARDS }, (_, board) =>
    standing.slice(board * SHELF_PLACES_PER_BOARD, (board + 1) * SHELF_PLACES_PER_BOARD),
  );
  return { line, boards };
}

/** A keepsake claimed this close before the shelf was last opened still counts as new then. */
export const SHELF_NEW_SLACK_MS = 5_000;

/**
 * The found keepsakes the shelf marks new: claimed at or after the time the shelf counts from
 * (with a little slack for a claim made as it opened) and not seen there yet. Before the shelf was
 * ever opened nothing is marked, or a new user's first look would be all marks.
 */
export function newOnShelf(found: readonly FoundKeepsake[], seen: readonly string[], seenSince: number | null): Set<string> {
  const marked = new Set<string>();
  if (seenSince === null) return marked;
  for (const { keepsake, claimedAt } of found) {
    if (!seen.includes(keepsake.id) && claimTime(claimedAt) >= seenSince - SHELF_NEW_SLACK_MS) marked.add(keepsake.id);
  }
  return marked;
}
