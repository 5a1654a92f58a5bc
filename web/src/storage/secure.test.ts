import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from "vitest";
import { MemoryStorage, createStore } from "./keyValueStore";
import { META_KEY, resetAllData } from "./lifecycle";
import {
  SECURE_ITEMS,
  getSecureItem,
  keepSecureItemsIn,
  removeSecureItem,
  secureItemWrites,
  setSecureItem,
  type SecureItemName,
  type SecureItemsKeeper,
} from "./secure";
import { entriesOf, failingStore, memoryStore } from "./testing";

describe.each(SECURE_ITEMS)("outside the shell, the secure item %s", (name) => {
  it("lives in the app's store under secure:, apart from the documents", () => {
    const backing = new MemoryStorage();
    const store = createStore("whiskly", () => backing);

    setSecureItem(name, "c2VjcmV0", store);

    expect(backing.getItem(`whiskly\\secure:${name}`)).toBe("c2VjcmV0");
    expect(getSecureItem(name, store)).toBe("c2VjcmV0");
    removeSecureItem(name, store);
    expect([getSecureItem(name, store), backing.length]).toEqual([null, 0]);
  });
});

/**
 * The shell's side of the secure items: what it holds, the writes in the order they finished,
 * and a switch that makes its writes fail. A set takes longer than a removal, as the shell's
 * worker threads may, so that writes overtaking each other would show.
 */
function fakeKeeper(initial: Record<string, string> = {}) {
  const kept = new Map(Object.entries(initial));
  const calls: string[] = [];
  let failWrites: unknown = undefined;
  const later = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));
  const keeper: SecureItemsKeeper = {
    load: vi.fn(async () => Object.fromEntries(kept)),
    set: async (name, value) => {
      await later(5);
      if (failWrites !== undefined) throw failWrites;
      kept.set(name, value);
      calls.push(`set ${name}=${value}`);
    },
    remove: async (name) => {
      await later(0);
      if (failWrites !== undefined) throw failWrites;
      kept.delete(name);
      calls.push(`remove ${name}`);
    },
  };
  return {
    keeper,
    kept,
    calls,
    failWrites(error: unknown) {
      failWrites = error;
    },
  };
}

describe("in the shell", () => {
  let warn: MockInstance<typeof console.warn>;

  beforeEach(() => {
    warn = vi.spyOn(console, "warn").mockImplementation(() => {});
  });

  afterEach(() => {
    vi.restoreAllMocks();
  });

  it("reads what the shell loaded at start, and never from the store", async () => {
    const shell = fakeKeeper({ "whiskly.session": "tok-shell", "not.an.item": "x" });
    const store = memoryStore();

    expect(await keepSecureItemsIn(shell.keeper, store)).toBe(true);

    expect(getSecureItem("whiskly.session", store)).toBe("tok-shell");
    expect(getSecureItem("whiskly.device", store)).toBeNull();
    expect(shell.keeper.load).toHaveBeenCalledOnce();
    expect(entriesOf(store)).toEqual({});
  });

  it("changes take effect at once and reach the shell in order, never the store", async () => {
    const shell = fakeKeeper();
    const store = memoryStore();
    await keepSecureItemsIn(shell.keeper, store);

    setSecureItem("whiskly.session", "tok-1", store);
    setSecureItem("whiskly.device", "dev-1", store);
    removeSecureItem("whiskly.session", store);
    setSecureItem("whiskly.session", "tok-2", store);
    removeSecureItem("whiskly.device", store);
    expect([getSecureItem("whiskly.session", store), getSecureItem("whiskly.device", store)]).toEqual(["tok-2", null]);

    await secureItemWrites();
    expect(shell.calls).toEqual([
      "set whiskly.session=tok-1",
      "set whiskly.device=dev-1",
      "remove whiskly.session",
      "set whiskly.session=tok-2",
      "remove whiskly.device",
    ]);
    expect(Object.fromEntries(shell.kept)).toEqual({ "whiskly.session": "tok-2" });
    expect(entriesOf(store)).toEqual({});
    expect(warn).not.toHaveBeenCalled();
  });

  it("moves an item an earlier build left in the store to the shell, where it wins", async () => {
    const shell = fakeKeeper({ "whiskly.session": "tok-older", "whiskly.device": "dev-kept" });
    const store = memoryStore({ "secure:whiskly.session": "tok-left", "habits.list": "[]" });

    await keepSecureItemsIn(shell.keeper, store);

    expect(getSecureItem("whiskly.session", store)).toBe("tok-left");
    expect(getSecureItem("whiskly.device", store)).toBe("dev-kept");
    expect(Object.fromEntries(shell.kept)).toEqual({ "whiskly.session": "tok-left", "whiskly.device": "dev-kept" });
    expect(entriesOf(store)).toEqual({ "habits.list": "[]" });
  });

  it("keeps a left-over item in the store when the shell will not take it, until it changes", async () => {
    const shell = fakeKeeper();
    shell.failWrites("secure item whiskly.session could not be stored: the keyring is locked");
    const store = memoryStore({ "secure:whiskly.session": "tok-left" });

    await keepSecureItemsIn(shell.keeper, store);

    expect(getSecureItem("whiskly.session", store)).toBe("tok-left");
    expect(entriesOf(store)).toEqual({ "secure:whiskly.session": "tok-left" });
    // Signing out must not let the old copy sign back in at the next start.
    removeSecureItem("whiskly.session", store);
    await secureItemWrites();
    expect(entriesOf(store)).toEqual({});
  });

  it("logs a write the shell refuses, keeps the value in memory, and goes on with later writes", async () => {
    const shell = fakeKeeper();
    const store = memoryStore();
    await keepSecureItemsIn(shell.keeper, store);
    const refusal = "secure item whiskly.session could not be stored: the keyring is locked";
    shell.failWrites(refusal);

    expect(() => setSecureItem("whiskly.session", "tok-1", store)).not.toThrow();
    await secureItemWrites();

    expect(getSecureItem("whiskly.session", store)).toBe("tok-1");
    expect(warn).toHaveBeenCalledWith("[storage] secure item set whiskly.session failed in the shell; kept in memory only", refusal);
    expect(entriesOf(store)).toEqual({});

    shell.failWrites(undefined);
    setSecureItem("whiskly.device", "dev-1", store);
    await secureItemWrites();
    expect(Object.fromEntries(shell.kept)).toEqual({ "whiskly.device": "dev-1" });
  });

  it("leaves the items in the store when the shell cannot load them (a shell from before)", async () => {
    const shell = fakeKeeper();
    vi.mocked(shell.keeper.load).mockRejectedValue("Command secure_items_load not found");
    const store = memoryStore({ "secure:whiskly.session": "tok-left" });

    expect(await keepSecureItemsIn(shell.keeper, store)).toBe(false);

    expect(getSecureItem("whiskly.session", store)).toBe("tok-left");
    setSecureItem("whiskly.device", "dev-1", store);
    expect(entriesOf(store)).toEqual({ "secure:whiskly.session": "tok-left", "secure:whiskly.device": "dev-1" });
    await secureItemWrites();
    expect(shell.calls).toEqual([]);
    expect(warn).toHaveBeenCalledWith(expect.stringContaining("stay in the store"), "Command secure_items_load not found");
  });

  it("moves nothing it cannot read from the store, and still holds the rest", async () => {
    const shell = fakeKeeper({ "whiskly.device": "dev-kept" });
    const store = failingStore(memoryStore(), { get: (key) => key === "secure:whiskly.session" });

    expect(await keepSecureItemsIn(shell.keeper, store)).toBe(true);
    expect(getSecureItem("whiskly.device", store)).toBe("dev-kept");
  });

  it("resetting all data clears the items the shell holds, as it cleared them from the store", async () => {
    const shell = fakeKeeper({ "whiskly.session": "tok", "whiskly.device": "dev" });
    const meta = JSON.stringify({ version: 11, updatedAt: "2025-01-01T00:00:00.000Z" });
    const store = memoryStore({ [META_KEY]: meta, settings: "{}" });
    await keepSecureItemsIn(shell.keeper, store);

    resetAllData(store);
    await secureItemWrites();

    const names: SecureItemName[] = ["whiskly.session", "whiskly.device"];
    expect(names.map((name) => getSecureItem(name, store))).toEqual([null, null]);
    expect(shell.kept.size).toBe(0);
    expect(entriesOf(store)).toEqual({ [META_KEY]: meta });
  });

  it("holds only the items of the store it was handed; another store keeps its own", async () => {
    const shell = fakeKeeper({ "whiskly.session": "tok-shell" });
    await keepSecureItemsIn(shell.keeper, memoryStore());
    const other = memoryStore({ "secure:whiskly.session": "tok-other" });

    expect(getSecureItem("whiskly.session", other)).toBe("tok-other");
    setSecureItem("whiskly.device", "dev-other", other);
    expect(other.get("secure:whiskly.device")).toBe("dev-other");
    await secureItemWrites();
    expect(shell.calls).toEqual([]);
  });
});
