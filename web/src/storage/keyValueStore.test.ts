import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from "vitest";
import { MemoryStorage, createStore, openLocalStorage } from "./keyValueStore";

let warn: MockInstance<typeof console.warn>;

beforeEach(() => {
  warn = vi.spyOn(console, "warn").mockImplementation(() => {});
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("key layout", () => {
  it.each([
    ["whiskly", "habits.list", "whiskly\\habits.list"],
    ["whiskly", "secure:whiskly.session", "whiskly\\secure:whiskly.session"],
    ["whiskly.boot", "remote.settings", "whiskly.boot\\remote.settings"],
  ])("store %s keeps %s under %s", (id, key, storageKey) => {
    const backing = new MemoryStorage();
    const store = createStore(id, () => backing);

    store.set(key, "[1]");

    expect(backing.getItem(storageKey)).toBe("[1]");
    expect([store.get(key), store.contains(key), store.keys()]).toEqual(["[1]", true, [key]]);
    store.remove(key);
    expect([store.get(key), store.contains(key), backing.length]).toEqual([null, false, 0]);
  });

  it("lists only its own keys, without the prefix", () => {
    const backing = new MemoryStorage();
    for (const key of ["whiskly\\habits.list", "whiskly.boot\\remote.settings", "whisklyhabits", "other", "whiskly\\__meta"]) {
      backing.setItem(key, "1");
    }

    expect(createStore("whiskly", () => backing).keys()).toEqual(["habits.list", "__meta"]);
    expect(createStore("whiskly.boot", () => backing).keys()).toEqual(["remote.settings"]);
  });

  it.each([
    ["an empty key", ""],
    ["a key with a backslash", "habits\\list"],
  ])("refuses %s in every operation", (_, key) => {
    const backing = new MemoryStorage();
    const store = createStore("whiskly", () => backing);

    for (const operation of [() => store.get(key), () => store.set(key, "1"), () => store.remove(key), () => store.contains(key)]) {
      expect(operation).toThrow();
    }
    expect(backing.length).toBe(0);
  });

  it.each(["", "whiskly\\boot"])("refuses the store id %j", (id) => {
    expect(() => createStore(id, () => new MemoryStorage())).toThrow();
  });

  it("refuses keys outside a fixed set", () => {
    const store = createStore("whiskly.boot", () => new MemoryStorage(), { allowedKeys: ["remote.settings"] });

    store.set("remote.settings", "{}");
    expect(() => store.set("settings", "{}")).toThrow();
    expect(store.keys()).toEqual(["remote.settings"]);
  });
});

describe("opening", () => {
  it("opens its backing on first use, once", () => {
    const open = vi.fn(() => new MemoryStorage());
    const store = createStore("whiskly", open);
    expect(open).not.toHaveBeenCalled();

    store.set("a", "1");
    store.get("a");
    expect(open).toHaveBeenCalledTimes(1);
    expect(store.fallbackReason).toBeNull();
  });

  it("falls back to memory when the backing cannot be opened, and says why", () => {
    const store = createStore("whiskly", () => {
      throw new Error("access denied");
    });

    store.set("habits.list", "[]");
    store.set("settings", "{}");
    store.remove("settings");

    expect([store.get("habits.list"), store.contains("settings"), store.keys()]).toEqual(["[]", false, ["habits.list"]]);
    expect(store.fallbackReason).toBe("access denied");
    expect(warn).toHaveBeenCalledExactlyOnceWith(
      "[storage] using a memory store for whiskly (access denied); nothing will be kept",
    );
  });

  it("uses the page's local storage when there is one", () => {
    const localStorage = new MemoryStorage();
    vi.stubGlobal("localStorage", localStorage);

    createStore("whiskly", openLocalStorage).set("streak", "3");

    expect(localStorage.getItem("whiskly\\streak")).toBe("3");
  });

  it.each<[string, () => void, string]>([
    ["there is no local storage", () => {}, "local storage is not available"],
    [
      "the page may not use it",
      () =>
        Object.defineProperty(globalThis, "localStorage", {
          configurable: true,
          get() {
            throw new DOMException("The operation is insecure.", "SecurityError");
          },
        }),
      "The operation is insecure.",
    ],
  ])("counts local storage as unavailable when %s", (_, arrange, reason) => {
    // Stubbed first so that the test's own change is undone afterwards.
    vi.stubGlobal("localStorage", undefined);
    arrange();

    expect(createStore("whiskly", openLocalStorage).fallbackReason).toBe(reason);
  });
});
