import { afterEach, describe, expect, it } from "vitest";
import { focusTotalsSourceAtom, lifetimeTotalsAtom, progressMetaAtom, ProgressMetaSchema } from "../habits";
import { focusHistoryAtom } from "../focus/documents";
import { focusHistoryTotalsAtom, settleWatchFocus } from "../focus/engine";
import { finished, freshStores, MINUTE, setClock } from "../focus/testing";
import { addDays, setNow } from "../../time";
import { tuning } from "../../tuning";
import { buildRecords, foldDropped } from "./records";
import { progressRecordsAtom } from "./views";

afterEach(() => setNow(null));

describe("totals that never shrink", () => {
  it("keep every session after 600 are trimmed to 500", () => {
    const store = freshStores();
    store.set(focusTotalsSourceAtom, focusHistoryTotalsAtom);
    setClock("2025-03-12");
    let minutes = 0;
    for (let i = 0; i < 600; i++) {
      const length = 10 + (i % 7);
      minutes += length;
      // Two sessions a day, oldest first, ending yesterday.
      const session = { ...finished(addDays("2025-03-11", -Math.floor((599 - i) / 2)), length * MINUTE, {}, 9 + (i % 2)), id: `s${i}` };
      settleWatchFocus(session, store);
    }
    expect(store.get(focusHistoryAtom)).toHaveLength(tuning.focus.historyMaxEntries);
    expect(store.get(lifetimeTotalsAtom)).toMatchObject({ focusSessions: 600, focusMinutes: minutes });
    const months = [...store.get(progressRecordsAtom).months.values()];
    expect(months.reduce((sum, month) => sum + month.focusSessions, 0)).toBe(600);
    expect(months.reduce((sum, month) => sum + month.focusMinutes, 0)).toBe(minutes);
    // What was folded survives a reload of the stored document.
    const reread = ProgressMetaSchema.parse(JSON.parse(JSON.stringify(store.get(progressMetaAtom))));
    expect(Object.values(reread.focusMonths ?? {}).reduce((sum, month) => sum + month.sessions, 0)).toBe(100);
  });

  it("folds only sessions that counted and left the history", () => {
    const kept = finished("2025-03-10", 20 * MINUTE);
    const dropped = { ...finished("2025-01-31", 30 * MINUTE), id: "old" };
    const tooShort = { ...finished("2025-01-30", 30_000), id: "short" };
    const folded = foldDropped({ "2025-01": { sessions: 2, minutes: 40 } }, [kept, dropped, tooShort], [kept]);
    expect(folded).toEqual({ "2025-01": { sessions: 3, minutes: 70 } });
    const same = { "2025-01": { sessions: 1, minutes: 5 } };
    expect(foldDropped(same, [kept], [kept])).toBe(same);
  });

  it("reads a damaged folded month as nothing, keeping the others", () => {
    const meta = ProgressMetaSchema.parse({ focusMonths: { "2025-01": { sessions: 2, minutes: 50 }, "2025-13": { sessions: 1, minutes: 1 }, "2025-02": { sessions: -1, minutes: 3 } } });
    expect(meta.focusMonths).toEqual({ "2025-01": { sessions: 2, minutes: 50 } });
    expect(buildRecords([], [], [], meta.focusMonths).months.get("2025-01")).toEqual({ habitDays: 0, focusSessions: 2, focusMinutes: 50, activeDays: 0 });
  });
});
