import { afterEach, describe, expect, it } from "vitest";
import { habitsAtom, progressMetaAtom } from "../habits/documents";
import { freshStores, habit, setClock } from "../habits/testing";
import { onboardingAtom } from "../onboarding/onboarding";
import { syncProgressAtom } from "../sync/syncServices";
import { setNow } from "../../time";
import { closeYearCard, keepMetOn, yearCardAtom } from "./views";

afterEach(() => setNow(null));

describe("the stored meeting day and year card", () => {
  it("moves the meeting day earlier as earlier days become known, and never later", () => {
    const store = freshStores();
    setClock("2025-03-12");
    store.set(onboardingAtom, { ...store.get(onboardingAtom), completed: true, completedAt: "2025-02-01T10:00:00.000Z" });
    const stop = keepMetOn(store);
    expect(store.get(progressMetaAtom).metOn).toBe("2025-02-01");
    store.set(habitsAtom, [habit("a", { type: "daily" }, "2025-01-20")]);
    expect(store.get(progressMetaAtom).metOn).toBe("2025-01-20");
    // The server's day of a clock gone wrong is ignored; a later one changes nothing.
    store.set(syncProgressAtom, { rolling: null, createdDay: "2031-01-01", months: {} });
    store.set(habitsAtom, [habit("b", { type: "daily" }, "2025-03-01")]);
    expect(store.get(progressMetaAtom).metOn).toBe("2025-01-20");
    store.set(syncProgressAtom, { rolling: null, createdDay: "2024-03-05", months: {} });
    expect(store.get(progressMetaAtom).metOn).toBe("2024-03-05");
    stop();
  });

  it("shows the year card on its anniversary until it is closed, and closing never lowers the year", () => {
    const store = freshStores();
    setClock("2025-03-12");
    store.set(progressMetaAtom, { ...store.get(progressMetaAtom), metOn: "2024-03-05" });
    expect(store.get(yearCardAtom)).toEqual({ day: "2025-03-05", years: 1 });
    closeYearCard(store, "2025");
    expect(store.get(yearCardAtom)).toBeNull();
    closeYearCard(store, "2024");
    expect(store.get(progressMetaAtom).yearCardSeenFor).toBe("2025");
  });
});
