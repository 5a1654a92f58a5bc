import { atom } from "jotai/vanilla";
import type { AppJotaiStore } from "../../app/store";
import { todayKeyAtom } from "../../time";
import { habitLogsAtom, habitsAtom, progressMetaAtom } from "../habits/documents";
import { creationDayOf } from "../habits/stats";
import { serverTotalsAtom } from "../habits/views";
import { focusHistoryAtom } from "../focus/documents";
import { onboardingAtom } from "../onboarding/onboarding";
import { syncProgressAtom } from "../sync/syncServices";
import {
  focusByWeek,
  habitsHeatmap,
  daysEnding,
  nextMetOn,
  weekSummary,
  yearCardDue,
  yearSummary,
  type ServerFigures,
} from "./figures";
import { buildRecords } from "./records";
import { tuning } from "../../tuning";
import { catalogAtom, foundKeepsakes, milestonesAtom } from "../room";

// The Progress tab's derived cells. The index is rebuilt only when the habits, the logs, the
// focus history or the folded months change; the views over fixed windows read it by key.

export const progressRecordsAtom = atom((get) =>
  buildRecords(get(habitsAtom), get(habitLogsAtom), get(focusHistoryAtom), get(progressMetaAtom).focusMonths),
);

export const serverFiguresAtom = atom((get): ServerFigures => get(syncProgressAtom));

/** Whether the server has counted anything at all for this account. */
const everOnServerAtom = atom((get) => {
  const server = get(serverTotalsAtom)?.totals;
  return (server?.habitsKept ?? 0) > 0 || (server?.focusMinutes ?? 0) > 0;
});

export const weekSummaryAtom = atom((get) =>
  weekSummary(get(progressRecordsAtom), get(todayKeyAtom), get(serverFiguresAtom), get(everOnServerAtom)),
);

export const focusWeeksAtom = atom((get) => focusByWeek(get(progressRecordsAtom), get(todayKeyAtom), get(serverFiguresAtom)));

export const habitsHeatmapAtom = atom((get) =>
  habitsHeatmap(get(progressRecordsAtom), daysEnding(get(todayKeyAtom), tuning.habits.heatmapWeeks * 7)),
);

/** The day the user and the cat met, as it should stand now. */
export const metOnAtom = atom((get) => {
  const today = get(todayKeyAtom);
  const onboarding = get(onboardingAtom);
  const firstRun = onboarding.completedAt === null ? null : creationDayOf({ createdAt: onboarding.completedAt });
  const candidates = [firstRun, get(syncProgressAtom).createdDay, ...get(habitsAtom).map((habit) => creationDayOf(habit))];
  return nextMetOn(get(progressMetaAtom).metOn, candidates, today);
});

export const yearCardAtom = atom((get) =>
  yearCardDue(get(metOnAtom), get(progressMetaAtom).yearCardSeenFor, get(todayKeyAtom)),
);

/** The year's summary for the card now due, with the visible keepsakes claimed in its months. */
export const yearSummaryAtom = atom((get) => {
  const anniversary = get(yearCardAtom);
  if (anniversary === null) return null;
  const claimed = foundKeepsakes(get(catalogAtom), get(milestonesAtom).claimed)
    .filter(({ keepsake }) => !keepsake.hidden)
    .map(({ claimedAt }) => ({ claimedAt }));
  return yearSummary(get(progressRecordsAtom), anniversary, get(serverFiguresAtom), claimed);
});

/** Keeps the stored meeting day in step: it only ever moves earlier. */
export function keepMetOn(store: AppJotaiStore): () => void {
  const update = (): void => {
    const metOn = store.get(metOnAtom);
    const meta = store.get(progressMetaAtom);
    if (metOn !== meta.metOn) store.set(progressMetaAtom, { ...meta, metOn });
  };
  update();
  return store.sub(metOnAtom, update);
}

/** Remembers that the year card of `year` was seen and closed. */
export function closeYearCard(store: AppJotaiStore, year: string): void {
  const meta = store.get(progressMetaAtom);
  if (meta.yearCardSeenFor !== null && meta.yearCardSeenFor >= year) return;
  store.set(progressMetaAtom, { ...meta, yearCardSeenFor: year });
}
