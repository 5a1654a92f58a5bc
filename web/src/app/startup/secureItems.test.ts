import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { MemoryStorage } from "../../storage/keyValueStore";

// The page's start-up with the desktop bridge over a stand-in for the shell's injected object:
// the secure items come from the shell before anything reads them, and an item an earlier build
// left in local storage moves to the shell.

type Startup = typeof import("./secureItems");
type Storage = typeof import("../../storage");

function fakeShell(kept: Record<string, string>) {
  return {
    kept,
    invoke: vi.fn(async (command: string, args?: Record<string, unknown>) => {
      if (command === "secure_items_load") return { ...kept };
      if (command === "secure_item_set") kept[args?.name as string] = args?.value as string;
      else if (command === "secure_item_remove") delete kept[args?.name as string];
      else return Promise.reject(`Command ${command} not found`);
      return null;
    }),
    listen: vi.fn(),
  };
}

/** Fresh modules for a page that sees `window` and `localStorage` from its first line. */
async function startPage(window: object, localStorage: MemoryStorage): Promise<[Startup, Storage]> {
  vi.resetModules();
  vi.stubGlobal("window", window);
  vi.stubGlobal("localStorage", localStorage);
  return Promise.all([import("./secureItems"), import("../../storage")]);
}

beforeEach(() => {
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("loading the secure items at start-up", () => {
  it("in the shell, asks it once and reads from it, moving a left-over item out of local storage", async () => {
    const shell = fakeShell({ "whiskly.device": "dev-shell" });
    const local = new MemoryStorage();
    local.setItem("whiskly\\secure:whiskly.session", "tok-left");
    local.setItem("whiskly\\habits.list", "[]");
    const [startup, storage] = await startPage({ __WHISKLY_BRIDGE__: shell }, local);

    await Promise.all([startup.loadSecureItems(), startup.loadSecureItems()]);

    expect(shell.invoke.mock.calls.filter(([command]) => command === "secure_items_load")).toHaveLength(1);
    expect(storage.getSecureItem("whiskly.session")).toBe("tok-left");
    expect(storage.getSecureItem("whiskly.device")).toBe("dev-shell");
    expect(shell.kept).toEqual({ "whiskly.session": "tok-left", "whiskly.device": "dev-shell" });
    expect(local.getItem("whiskly\\secure:whiskly.session")).toBeNull();

    storage.setSecureItem("whiskly.session", "tok-new");
    await storage.secureItemWrites();
    expect(shell.kept["whiskly.session"]).toBe("tok-new");
    expect([local.length, local.getItem("whiskly\\habits.list")]).toEqual([1, "[]"]);
  });

  it("in a browser, asks nothing and leaves the items in local storage", async () => {
    const local = new MemoryStorage();
    local.setItem("whiskly\\secure:whiskly.session", "tok-local");
    const [startup, storage] = await startPage({ location: {} }, local);

    await startup.loadSecureItems();

    expect(storage.getSecureItem("whiskly.session")).toBe("tok-local");
    storage.setSecureItem("whiskly.device", "dev-1");
    expect(local.getItem("whiskly\\secure:whiskly.device")).toBe("dev-1");
  });
});
