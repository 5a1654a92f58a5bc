import { createStore as createJotaiStore } from "jotai/vanilla";
import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from "vitest";
import { z } from "zod";
import { META_KEY } from "./lifecycle";
import { RESET, persistedAtom, resetAllDataAtom } from "./persistedAtom";
import { failingStore, memoryStore } from "./testing";

const sessionSchema = z.object({ minutes: z.number() }).nullable();
type Session = z.output<typeof sessionSchema>;

let warn: MockInstance<typeof console.warn>;

beforeEach(() => {
  warn = vi.spyOn(console, "warn").mockImplementation(() => {});
});

afterEach(() => {
  vi.restoreAllMocks();
});

describe("persistedAtom", () => {
  it("reads the document when first used, not when it is made", () => {
    const store = memoryStore();
    const session = persistedAtom<Session>("focus.current", sessionSchema, null, store);
    store.set("focus.current", '{"minutes":25}');

    expect(createJotaiStore().get(session)).toEqual({ minutes: 25 });
  });

  it.each<[string, Session, (previous: Session) => Session, Session]>([
    ["a record", { minutes: 25 }, (previous) => ({ minutes: (previous?.minutes ?? 0) + 5 }), { minutes: 30 }],
    ["null", { minutes: 25 }, () => null, null],
  ])("writes every change through, down to %s", (_, first, update, last) => {
    const store = memoryStore();
    const session = persistedAtom<Session>("focus.current", sessionSchema, { minutes: 0 }, store);
    const cells = createJotaiStore();

    cells.set(session, first);
    expect(store.get("focus.current")).toBe(JSON.stringify(first));
    cells.set(session, update);

    expect(cells.get(session)).toEqual(last);
    expect(store.get("focus.current")).toBe(JSON.stringify(last));
    // What the next page load sees.
    expect(createJotaiStore().get(session)).toEqual(last);
  });

  it("removes the document when its value is reset", () => {
    const store = memoryStore({ "focus.current": '{"minutes":25}' });
    const session = persistedAtom<Session>("focus.current", sessionSchema, null, store);
    const cells = createJotaiStore();
    cells.get(session);

    cells.set(session, RESET);

    expect([cells.get(session), store.contains("focus.current")]).toEqual([null, false]);
  });

  it("gives the default and logs when the document can't be removed", () => {
    const store = failingStore(memoryStore({ "focus.current": '{"minutes":25}' }), { remove: () => true });
    const session = persistedAtom<Session>("focus.current", sessionSchema, null, store);
    const cells = createJotaiStore();

    cells.set(session, RESET);

    expect(cells.get(session)).toBeNull();
    expect(warn).toHaveBeenCalledExactlyOnceWith("[storage] remove failed for focus.current", expect.any(Error));
  });

  it("shows defaults after all data is reset", () => {
    const store = memoryStore({ [META_KEY]: '{"version":11,"updatedAt":"2025-01-01T00:00:00.000Z"}' });
    const session = persistedAtom<Session>("focus.current", sessionSchema, null, store);
    const cells = createJotaiStore();
    cells.set(session, { minutes: 25 });

    cells.set(resetAllDataAtom, store);

    expect(cells.get(session)).toBeNull();
    expect(store.keys()).toEqual([META_KEY]);
  });
});
