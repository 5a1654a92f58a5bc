import type { DayKey } from "../../time";
import { at } from "../habits/testing";
import type { FocusSession } from "./documents";
import { newSession } from "./session";

// Helpers for the focus tests: sessions in a line, finished or running.

export const MINUTE = 60_000;
export const SECOND = 1_000;

export { at, freshStores, habit, setClock } from "../habits/testing";

/** A running session of `minutes` that started at `startedAt`. */
export function running(startedAt: number, minutes = 25, fields: Partial<FocusSession> = {}): FocusSession {
  return { ...newSession({ id: `f-${startedAt}`, minutes, startedAt }), ...fields };
}

/** A finished session on `day` (starting at 09:00 unless `hour` says otherwise) that focused `ms`. */
export function finished(
  day: DayKey,
  ms: number,
  fields: Partial<FocusSession> = {},
  hour = 9,
): FocusSession {
  const startedAt = at(day, hour);
  const minutes = Math.max(5, Math.min(120, Math.ceil(ms / MINUTE)));
  return {
    ...newSession({ id: `f-${day}-${hour}-${ms}`, minutes, startedAt }),
    status: ms >= minutes * MINUTE ? "completed" : "cancelled",
    endedAt: startedAt + ms,
    ...fields,
  };
}
