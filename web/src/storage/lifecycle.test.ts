import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from "vitest";
import { MemoryStorage, createStore } from "./keyValueStore";
import { META_KEY, STORAGE_VERSION, migrateAppStore, resetAllData, type Migration, type MigrationTable } from "./lifecycle";
import { entriesOf, memoryStore } from "./testing";

const NOW = Date.UTC(2025, 2, 12, 9, 30);
const NOW_ISO = new Date(NOW).toISOString();
const EARLIER_ISO = "2025-01-01T00:00:00.000Z";

function metaText(version: number, updatedAt = EARLIER_ISO): string {
  return JSON.stringify({ version, updatedAt });
}

let warn: MockInstance<typeof console.warn>;
let info: MockInstance<typeof console.info>;

beforeEach(() => {
  warn = vi.spyOn(console, "warn").mockImplementation(() => {});
  info = vi.spyOn(console, "info").mockImplementation(() => {});
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.resetModules();
  vi.restoreAllMocks();
});

describe("migrateAppStore with this version's table", () => {
  const WIPED = { [META_KEY]: metaText(STORAGE_VERSION, NOW_ISO) };

  it.each<[string, Record<string, string>, Record<string, string>, boolean]>([
    ["a fresh store gets a meta", {}, WIPED, false],
    ["a store without a meta is wiped", { "habits.list": "[]", "secure:whiskly.session": "t" }, WIPED, true],
    ["a store with an unreadable meta is wiped", { [META_KEY]: "{", streak: "3" }, WIPED, true],
    ["a store below the baseline is wiped", { [META_KEY]: metaText(5), streak: "3" }, WIPED, true],
    [
      "a store at the current version is left alone",
      { [META_KEY]: metaText(STORAGE_VERSION), streak: "3" },
      { [META_KEY]: metaText(STORAGE_VERSION), streak: "3" },
      false,
    ],
    [
      "a store from a newer version is left alone",
      { [META_KEY]: metaText(STORAGE_VERSION + 1), streak: "3" },
      { [META_KEY]: metaText(STORAGE_VERSION + 1), streak: "3" },
      false,
    ],
  ])("%s", (_, before, after, wiped) => {
    const store = memoryStore(before);

    const result = migrateAppStore(store, { now: () => NOW });

    expect(entriesOf(store)).toEqual(after);
    expect(result).toMatchObject({ wiped, applied: [], failed: null });
    expect(warn.mock.calls.some(([line]) => line === "[storage] store older than v11: wiped")).toBe(wiped);
    expect(info).not.toHaveBeenCalled();
  });

  it("wipes only the app's store, not others kept in the same local storage", () => {
    const backing = new MemoryStorage();
    backing.setItem("whiskly\\habits.list", "[]");
    backing.setItem("whiskly.boot\\remote.settings", "{}");

    migrateAppStore(createStore("whiskly", () => backing), { now: () => NOW });

    expect(backing.getItem("whiskly.boot\\remote.settings")).toBe("{}");
    expect(backing.getItem("whiskly\\habits.list")).toBeNull();
  });
});

describe("migrateAppStore with migrations", () => {
  const TARGET = 13;
  const renameStreak: Migration = (store) => {
    store.set("streak.days", store.get("streak") ?? "0");
    store.remove("streak");
  };
  const addBest: Migration = (store) => store.set("streak.best", store.get("streak.days") ?? "0");
  const broken: Migration = () => {
    throw new Error("no room");
  };

  it.each<[string, MigrationTable, number, number[], number | null, Record<string, string>, string[]]>([
    [
      "all succeed",
      { 12: renameStreak, 13: addBest },
      13,
      [12, 13],
      null,
      { "streak.days": "3", "streak.best": "3" },
      ["[storage] migrated v11 → v13"],
    ],
    [
      "the second fails",
      { 12: renameStreak, 13: broken },
      12,
      [12],
      13,
      { "streak.days": "3" },
      ["[storage] migration to v13 failed; staying at v12", "[storage] migrated v11 → v12"],
    ],
    ["the first fails", { 12: broken, 13: addBest }, 11, [], 12, { streak: "3" }, ["[storage] migration to v12 failed; staying at v11"]],
    [
      "a version has none",
      { 13: addBest },
      13,
      [12, 13],
      null,
      { streak: "3", "streak.best": "0" },
      ["[storage] migrated v11 → v13"],
    ],
  ])("runs each version's migration in order and keeps the last good version: %s", (_, migrations, to, applied, failed, data, logs) => {
    const store = memoryStore({ [META_KEY]: metaText(11), streak: "3" });

    const result = migrateAppStore(store, { migrations, targetVersion: TARGET, now: () => NOW });

    expect(result).toEqual({ wiped: false, from: 11, to, applied, failed });
    const { [META_KEY]: meta, ...rest } = entriesOf(store);
    expect(rest).toEqual(data);
    expect(JSON.parse(meta ?? "null")).toEqual({ version: to, updatedAt: to === 11 ? EARLIER_ISO : NOW_ISO });
    expect([...warn.mock.calls, ...info.mock.calls].map(([line]) => line)).toEqual(logs);
  });

  it("tries again from the last good version at the next start", () => {
    const store = memoryStore({ [META_KEY]: metaText(11), streak: "3" });
    migrateAppStore(store, { migrations: { 12: renameStreak, 13: broken }, targetVersion: TARGET, now: () => NOW });

    const result = migrateAppStore(store, { migrations: { 12: broken, 13: addBest }, targetVersion: TARGET, now: () => NOW });

    expect(result).toEqual({ wiped: false, from: 12, to: 13, applied: [13], failed: null });
    expect(store.get("streak.best")).toBe("3");
  });
});

describe("resetAllData", () => {
  it("removes every entry but the meta", () => {
    const store = memoryStore({
      [META_KEY]: metaText(STORAGE_VERSION),
      settings: "{}",
      "secure:whiskly.session": "token",
      "corrupt:wallet": "{",
    });

    resetAllData(store);

    expect(entriesOf(store)).toEqual({ [META_KEY]: metaText(STORAGE_VERSION) });
  });
});

describe("initStorage", () => {
  it("migrates the page's local storage once per page load", async () => {
    const localStorage = new MemoryStorage();
    localStorage.setItem("whiskly\\habits.list", "[]");
    vi.stubGlobal("localStorage", localStorage);
    vi.resetModules();
    const { initStorage } = await import("./lifecycle");

    const first = initStorage();
    localStorage.removeItem("whiskly\\__meta");
    localStorage.setItem("whiskly\\streak", "3");

    expect(initStorage()).toBe(first);
    expect(first.wiped).toBe(true);
    expect(localStorage.getItem("whiskly\\streak")).toBe("3");
  });
});
