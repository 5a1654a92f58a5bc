import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from "vitest";
import { z } from "zod";
import { CORRUPT_PREFIX, readDocument, writeDocument } from "./documents";
import { entriesOf, failingStore, memoryStore } from "./testing";

const streakSchema = z.object({ days: z.number().int().min(0), best: z.number().int().min(0).default(0) });
const DEFAULT_STREAK = { days: 0, best: 0 };

let warn: MockInstance<typeof console.warn>;

beforeEach(() => {
  warn = vi.spyOn(console, "warn").mockImplementation(() => {});
});

afterEach(() => {
  vi.restoreAllMocks();
});

describe("readDocument", () => {
  it.each([
    ["a missing document", {}, DEFAULT_STREAK],
    ["a valid document", { streak: '{"days":3,"best":9}' }, { days: 3, best: 9 }],
    ["a document without an optional field", { streak: '{"days":3}' }, { days: 3, best: 0 }],
  ])("reads %s without complaint", (_, entries, expected) => {
    const store = memoryStore(entries);

    expect(readDocument(store, "streak", streakSchema, DEFAULT_STREAK)).toEqual(expected);
    expect(entriesOf(store)).toEqual(entries);
    expect(warn).not.toHaveBeenCalled();
  });

  it.each([
    ["text that isn't JSON", "{days: 3", "invalid JSON"],
    ["JSON the schema rejects", '{"days":-1}', "days: Too small: expected number to be >=0"],
    ["a document of the wrong kind", "[3]", "Invalid input: expected object, received array"],
  ])("parks %s under corrupt: and gives the default", (_, text, reason) => {
    const store = memoryStore({ streak: text, wallet: "100" });

    expect(readDocument(store, "streak", streakSchema, DEFAULT_STREAK)).toEqual(DEFAULT_STREAK);
    expect(entriesOf(store)).toEqual({ wallet: "100", [`${CORRUPT_PREFIX}streak`]: text });
    expect(warn).toHaveBeenCalledExactlyOnceWith(
      `[storage] streak unreadable (${reason}); using default and parking the old value`,
    );
  });

  it("gives the default when the store can't be read", () => {
    const store = failingStore(memoryStore({ streak: '{"days":3}' }), { get: () => true });

    expect(readDocument(store, "streak", streakSchema, DEFAULT_STREAK)).toEqual(DEFAULT_STREAK);
    expect(warn).toHaveBeenCalledExactlyOnceWith("[storage] read failed for streak", expect.any(Error));
  });

  it("leaves an unreadable document in place when it can't be parked", () => {
    const inner = memoryStore({ streak: "oops" });
    const store = failingStore(inner, { set: (key) => key.startsWith(CORRUPT_PREFIX) });

    expect(readDocument(store, "streak", streakSchema, DEFAULT_STREAK)).toEqual(DEFAULT_STREAK);
    expect(entriesOf(inner)).toEqual({ streak: "oops" });
    expect(warn).toHaveBeenLastCalledWith("[storage] quarantine failed for streak", expect.any(Error));
  });
});

describe("writeDocument", () => {
  it("replaces the document with its JSON text, which reads back the same", () => {
    const store = memoryStore({ streak: '{"days":3,"best":9}' });

    writeDocument(store, "streak", { days: 4, best: 9 });

    expect(store.get("streak")).toBe('{"days":4,"best":9}');
    expect(readDocument(store, "streak", streakSchema, DEFAULT_STREAK)).toEqual({ days: 4, best: 9 });
  });

  it.each([
    ["the store refuses it", failingStore(memoryStore(), { set: () => true }), { days: 1 }],
    ["the value has no JSON form", memoryStore(), { days: 1n }],
  ])("logs and goes on when %s", (_, store, value) => {
    expect(() => writeDocument(store, "streak", value)).not.toThrow();
    expect(store.keys()).toEqual([]);
    expect(warn).toHaveBeenCalledExactlyOnceWith("[storage] write failed for streak", expect.any(Error));
  });
});
