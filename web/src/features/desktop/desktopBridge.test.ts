import { afterEach, beforeEach, describe, expect, it, vi, type Mock, type MockInstance } from "vitest";
import { NOT_IN_SHELL, type PageBridge } from "./pageBridge";

type Bridge = typeof import("./desktopBridge");
type Handler = (payload: unknown) => void;
type Respond = (args?: Record<string, unknown>) => Promise<unknown>;

interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(error: unknown): void;
}

function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** Lets every pending promise chain run to its end. */
function settle(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 0));
}

/**
 * Stands in for the object the shell injects. Commands answer null unless told otherwise.
 * A handler is live from the moment `listen` is called, as in the shell, which may deliver an
 * event before the page has its answer; `holdListens` delays those answers until `release`.
 */
function createFakeShell() {
  const handlers = new Map<string, Set<Handler>>();
  const responses = new Map<string, Respond>();
  let respondToAll: Respond | undefined;
  let listenAnswer: Deferred<void> | undefined;
  let refuseListens: string | undefined;
  const unlistens: Mock<() => Promise<void>>[] = [];

  const bridge = Object.freeze({
    invoke: vi.fn<PageBridge["invoke"]>((command, args) => {
      const respond = respondToAll ?? responses.get(command) ?? (async () => null);
      return respond(args);
    }),
    listen: vi.fn<PageBridge["listen"]>((event, handler) => {
      if (refuseListens !== undefined) return Promise.reject(refuseListens);
      const live = handlers.get(event) ?? new Set<Handler>();
      handlers.set(event, live);
      live.add(handler);
      const unlisten = vi.fn(async () => {
        live.delete(handler);
      });
      unlistens.push(unlisten);
      return (listenAnswer?.promise ?? Promise.resolve()).then(() => unlisten);
    }),
  });

  return {
    bridge,
    unlistens,
    respond(command: string, respond: Respond) {
      responses.set(command, respond);
    },
    respondToAll(respond: Respond) {
      respondToAll = respond;
    },
    refuseListens(error: string) {
      refuseListens = error;
    },
    holdListens() {
      listenAnswer = deferred<void>();
    },
    release() {
      listenAnswer?.resolve();
    },
    emit(event: string, payload: unknown) {
      for (const handler of [...(handlers.get(event) ?? [])]) handler(payload);
    },
  };
}

type FakeShell = ReturnType<typeof createFakeShell>;

/** Loads a fresh copy of the module, so that it looks for the shell's object again. */
async function loadBridge(window?: object): Promise<Bridge> {
  vi.resetModules();
  if (window !== undefined) vi.stubGlobal("window", window);
  return import("./desktopBridge");
}

function shellWindow(shell: FakeShell) {
  return { __WHISKLY_BRIDGE__: shell.bridge, location: { reload: vi.fn() } };
}

/** A state as the menu bar host pushes one: a countdown and one entry. */
const COUNTING = {
  prefix: "",
  countdownTo: 1_773_222_600_000,
  suffix: "",
  items: [{ id: "focus.pause", label: "Pause Focus", enabled: true }],
} as const;

let warn: MockInstance<typeof console.warn>;

beforeEach(() => {
  warn = vi.spyOn(console, "warn").mockImplementation(() => {});
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("IN_SHELL", () => {
  it.each([
    ["no window", undefined, false],
    ["a browser window", { location: {} }, false],
    ["a window with the shell's object", { __WHISKLY_BRIDGE__: createFakeShell().bridge }, true],
  ])("with %s is %s", async (_, window, expected) => {
    expect((await loadBridge(window)).IN_SHELL).toBe(expected);
  });
});

describe("in the shell", () => {
  let shell: FakeShell;
  let window: ReturnType<typeof shellWindow>;
  let bridge: Bridge;

  beforeEach(async () => {
    shell = createFakeShell();
    window = shellWindow(shell);
    bridge = await loadBridge(window);
  });

  it.each<[string, (b: Bridge) => unknown, unknown[]]>([
    ["updateMenuBar", (b) => b.updateMenuBar(COUNTING), ["menu_bar_update", { state: COUNTING }]],
    ["setDesktopWidgets", (b) => b.setDesktopWidgets(["streak", "cat"]), ["desktop_widgets_set", { kinds: ["streak", "cat"] }]],
    ["setDesktopWidgetPayload", (b) => b.setDesktopWidgetPayload([1, "two"]), ["desktop_widgets_payload_set", { payload: [1, "two"] }]],
    ["setDiscordPresence", (b) => b.setDiscordPresence({ clientId: "42", details: "Focusing" }), ["discord_presence_set", { presence: { clientId: "42", details: "Focusing" } }]],
    ["setDiscordPresence(null)", (b) => b.setDiscordPresence(null), ["discord_presence_set", { presence: null }]],
    ["setDesktopLanguage", (b) => b.setDesktopLanguage("pt-BR"), ["app_language_set", { language: "pt-BR" }]],
    ["otaCheck", (b) => b.otaCheck(), ["ota_check"]],
    ["otaDownload", (b) => b.otaDownload(), ["ota_download"]],
    ["otaApply", (b) => b.otaApply(), ["ota_apply"]],
    ["otaBootOk", (b) => b.otaBootOk(), ["ota_boot_ok"]],
    ["otaRunning", (b) => b.otaRunning(), ["ota_running"]],
    ["nativeUpdateCheck", (b) => b.nativeUpdateCheck(), ["native_update_check"]],
    ["nativeUpdateDownload", (b) => b.nativeUpdateDownload(() => {}), ["native_update_download"]],
    ["nativeUpdateInstall", (b) => b.nativeUpdateInstall(), ["native_update_install"]],
    ["openExternal", (b) => b.openExternal("https://example.org/get"), ["open_external", { url: "https://example.org/get" }]],
    ["secureItemsLoad", (b) => b.secureItemsLoad(), ["secure_items_load"]],
    ["secureItemSet", (b) => b.secureItemSet("whiskly.session", "tok"), ["secure_item_set", { name: "whiskly.session", value: "tok" }]],
    ["secureItemRemove", (b) => b.secureItemRemove("whiskly.device"), ["secure_item_remove", { name: "whiskly.device" }]],
    ["autostartGet", (b) => b.autostartGet(), ["autostart_get"]],
    ["autostartSet", (b) => b.autostartSet(true), ["autostart_set", { enabled: true }]],
    ["autostartSet(false)", (b) => b.autostartSet(false), ["autostart_set", { enabled: false }]],
  ])("%s calls the shell as %j", async (_, call, expected) => {
    call(bridge);
    await settle();
    // Strict, so that a command without arguments is seen to be sent without an argument object.
    expect(shell.bridge.invoke.mock.calls).toStrictEqual([expected]);
  });

  it.each<[string, (b: Bridge) => Promise<unknown>, unknown, unknown]>([
    ["otaCheck", (b) => b.otaCheck(), "update", "update"],
    ["nativeUpdateCheck", (b) => b.nativeUpdateCheck(), 412, 412],
    ["nativeUpdateCheck", (b) => b.nativeUpdateCheck(), null, null],
    ["otaDownload", (b) => b.otaDownload(), "ready", undefined],
    ["otaRunning", (b) => b.otaRunning(), { id: "bundle-17", number: 17 }, { id: "bundle-17", number: 17 }],
    ["otaRunning", (b) => b.otaRunning(), { id: "bundle-x", number: null }, { id: "bundle-x", number: null }],
    ["otaRunning", (b) => b.otaRunning(), null, null],
    ["otaRunning", (b) => b.otaRunning(), undefined, null],
    ["secureItemsLoad", (b) => b.secureItemsLoad(), { "whiskly.session": "tok" }, { "whiskly.session": "tok" }],
    ["secureItemsLoad", (b) => b.secureItemsLoad(), null, {}],
    ["secureItemSet", (b) => b.secureItemSet("whiskly.session", "tok"), null, undefined],
    ["secureItemRemove", (b) => b.secureItemRemove("whiskly.session"), null, undefined],
    ["autostartGet", (b) => b.autostartGet(), true, true],
    ["autostartGet", (b) => b.autostartGet(), false, false],
    ["autostartGet", (b) => b.autostartGet(), null, false],
    ["autostartSet", (b) => b.autostartSet(true), null, undefined],
  ])("%s resolves the shell's answer %j to %j", async (_, call, answer, expected) => {
    shell.respondToAll(async () => answer);
    await expect(call(bridge)).resolves.toStrictEqual(expected);
  });

  it("otaRunning resolves to null when the shell fails", async () => {
    shell.respondToAll(async () => Promise.reject("poisoned lock: another task failed inside"));
    await expect(bridge.otaRunning()).resolves.toBeNull();
    expect(warn).not.toHaveBeenCalled();
  });

  it.each<[string, (b: Bridge) => Promise<unknown>]>([
    ["otaCheck", (b) => b.otaCheck()],
    ["otaDownload", (b) => b.otaDownload()],
    ["otaApply", (b) => b.otaApply()],
    ["nativeUpdateCheck", (b) => b.nativeUpdateCheck()],
    ["nativeUpdateDownload", (b) => b.nativeUpdateDownload(() => {})],
    ["nativeUpdateInstall", (b) => b.nativeUpdateInstall()],
    ["openExternal", (b) => b.openExternal("https://example.org/get")],
    ["secureItemsLoad", (b) => b.secureItemsLoad()],
    ["secureItemSet", (b) => b.secureItemSet("whiskly.session", "tok")],
    ["secureItemRemove", (b) => b.secureItemRemove("whiskly.session")],
    ["autostartGet", (b) => b.autostartGet()],
    ["autostartSet", (b) => b.autostartSet(false)],
  ])("%s hands the shell's error text to the caller", async (_, call) => {
    shell.respondToAll(async () => Promise.reject("Command x not allowed by ACL"));
    await expect(call(bridge)).rejects.toBe("Command x not allowed by ACL");
    expect(warn).not.toHaveBeenCalled();
  });

  const fireAndForget: [string, (b: Bridge) => unknown, string | null][] = [
    ["updateMenuBar", (b) => b.updateMenuBar(COUNTING), "[menu-bar] update failed"],
    ["setDesktopWidgets", (b) => b.setDesktopWidgets([]), "[desktop-widgets] set failed"],
    ["setDesktopWidgetPayload", (b) => b.setDesktopWidgetPayload({}), "[desktop-widgets] payload failed"],
    ["otaBootOk", (b) => b.otaBootOk(), "[ota] boot ok failed"],
    ["setDiscordPresence", (b) => b.setDiscordPresence(null), null],
    ["setDesktopLanguage", (b) => b.setDesktopLanguage("en"), null],
  ];
  // The shell's object may also throw on the spot, e.g. for a value it cannot serialise.
  const failures: [string, (error: unknown) => Respond][] = [
    ["rejects", (error) => async () => Promise.reject(error)],
    ["throws", (error) => () => {
      throw error;
    }],
  ];

  describe.each(failures)("when the shell %s", (_, failWith) => {
    it.each(fireAndForget)("%s returns nothing and warns %j", async (_, call, warning) => {
      const error = new TypeError("cannot serialise");
      shell.respondToAll(failWith(error));
      expect(call(bridge)).toBeUndefined();
      await settle();
      expect(warn.mock.calls).toStrictEqual(warning === null ? [] : [[warning, error]]);
    });
  });

  describe("otaApply", () => {
    it("reloads the page once the shell has applied the bundle", async () => {
      const applied = deferred<unknown>();
      shell.respond("ota_apply", () => applied.promise);
      const applying = bridge.otaApply();
      await settle();
      expect(window.location.reload).not.toHaveBeenCalled();
      applied.resolve(null);
      await applying;
      expect(window.location.reload).toHaveBeenCalledOnce();
    });

    it("leaves the page as it is when the apply fails", async () => {
      shell.respond("ota_apply", async () => Promise.reject("apply failed"));
      await expect(bridge.otaApply()).rejects.toBe("apply failed");
      expect(window.location.reload).not.toHaveBeenCalled();
    });
  });

  describe.each<[string, (b: Bridge, handler: (value: string) => void) => () => void]>([
    ["menu-bar-action", (b, handler) => b.onMenuBarAction(handler)],
    ["desktop-widget-link", (b, handler) => b.onDesktopWidgetLink(handler)],
  ])("subscribing to %s", (event, subscribe) => {
    it("hands the handler each payload until unsubscribed, and unlistens once", async () => {
      const handler = vi.fn();
      const unsubscribe = subscribe(bridge, handler);
      await settle();
      shell.emit(event, "first");
      shell.emit(event, "second");
      unsubscribe();
      unsubscribe();
      await settle();
      shell.emit(event, "after");
      expect(shell.bridge.listen.mock.calls.map(([name]) => name)).toStrictEqual([event]);
      expect(handler.mock.calls).toStrictEqual([["first"], ["second"]]);
      expect(shell.unlistens[0]).toHaveBeenCalledOnce();
    });

    it("ends a subscription unsubscribed before the shell registered it, once it is registered", async () => {
      shell.holdListens();
      const handler = vi.fn();
      subscribe(bridge, handler)();
      shell.emit(event, "before the answer");
      await settle();
      expect(shell.unlistens[0]).not.toHaveBeenCalled();
      shell.release();
      await settle();
      expect(shell.unlistens[0]).toHaveBeenCalledOnce();
      shell.emit(event, "after the answer");
      expect(handler).not.toHaveBeenCalled();
    });

    it("reports a refused subscription and still returns a working unsubscribe", async () => {
      shell.refuseListens("Command plugin:event|listen not allowed by ACL");
      const unsubscribe = subscribe(bridge, vi.fn());
      await settle();
      expect(() => unsubscribe()).not.toThrow();
      expect(warn).toHaveBeenCalledWith(expect.any(String), "Command plugin:event|listen not allowed by ACL");
    });
  });

  describe("nativeUpdateDownload", () => {
    it.each([
      [{ received: 0, total: 400 }, 0],
      [{ received: 100, total: 400 }, 0.25],
      [{ received: 400, total: 400 }, 1],
      [{ received: 500, total: 400 }, 1],
      [{ received: 100, total: null }, null],
      [{ received: 100, total: 0 }, null],
    ])("reports %j as %j", async (payload, expected) => {
      const downloaded = deferred<unknown>();
      shell.respond("native_update_download", () => downloaded.promise);
      const onProgress = vi.fn();
      const downloading = bridge.nativeUpdateDownload(onProgress);
      await settle();
      shell.emit("native-update-progress", payload);
      downloaded.resolve(null);
      await downloading;
      expect(onProgress.mock.calls).toStrictEqual([[expected]]);
    });

    it("is subscribed when the shell starts sending progress", async () => {
      shell.respond("native_update_download", async () => {
        shell.emit("native-update-progress", { received: 1, total: 2 });
        return null;
      });
      const onProgress = vi.fn();
      await bridge.nativeUpdateDownload(onProgress);
      expect(onProgress.mock.calls).toStrictEqual([[0.5]]);
    });

    it.each<[string, (d: Deferred<unknown>) => void]>([
      ["succeeded", (d) => d.resolve(null)],
      ["failed", (d) => d.reject("download failed")],
    ])("ends the subscription when the download %s", async (_, finish) => {
      const downloaded = deferred<unknown>();
      shell.respond("native_update_download", () => downloaded.promise);
      const onProgress = vi.fn();
      const downloading = bridge.nativeUpdateDownload(onProgress).catch(() => {});
      await settle();
      finish(downloaded);
      await downloading;
      await settle();
      shell.emit("native-update-progress", { received: 1, total: 2 });
      expect(shell.unlistens[0]).toHaveBeenCalledOnce();
      expect(onProgress).not.toHaveBeenCalled();
    });
  });
});

describe.each([
  ["with no window", undefined],
  ["in a browser window", { location: {} }],
])("outside the shell, %s", (_, window) => {
  let bridge: Bridge;
  let shell: FakeShell;
  let reload: Mock<() => void>;

  beforeEach(async () => {
    bridge = await loadBridge(window);
    // An object appearing after start-up must not be used: the page was judged to be outside the
    // shell when it loaded.
    shell = createFakeShell();
    reload = vi.fn();
    vi.stubGlobal("window", { ...window, __WHISKLY_BRIDGE__: shell.bridge, location: { reload } });
  });

  type Outcome = { returns: undefined } | { resolves: unknown } | "fails";
  it.each<[string, (b: Bridge) => unknown, Outcome]>([
    ["updateMenuBar", (b) => b.updateMenuBar(COUNTING), { returns: undefined }],
    ["onMenuBarAction's unsubscribe", (b) => b.onMenuBarAction(() => {})(), { returns: undefined }],
    ["setDesktopWidgets", (b) => b.setDesktopWidgets(["cat"]), { returns: undefined }],
    ["setDesktopWidgetPayload", (b) => b.setDesktopWidgetPayload({}), { returns: undefined }],
    ["setDiscordPresence", (b) => b.setDiscordPresence(null), { returns: undefined }],
    ["setDesktopLanguage", (b) => b.setDesktopLanguage("en"), { returns: undefined }],
    ["onDesktopWidgetLink's unsubscribe", (b) => b.onDesktopWidgetLink(() => {})(), { returns: undefined }],
    ["otaCheck", (b) => b.otaCheck(), { resolves: "disabled" }],
    ["otaDownload", (b) => b.otaDownload(), "fails"],
    ["otaApply", (b) => b.otaApply(), "fails"],
    ["otaBootOk", (b) => b.otaBootOk(), { returns: undefined }],
    ["otaRunning", (b) => b.otaRunning(), { resolves: null }],
    ["nativeUpdateCheck", (b) => b.nativeUpdateCheck(), { resolves: null }],
    ["nativeUpdateDownload", (b) => b.nativeUpdateDownload(() => {}), "fails"],
    ["nativeUpdateInstall", (b) => b.nativeUpdateInstall(), "fails"],
    ["openExternal", (b) => b.openExternal("https://example.org/get"), "fails"],
    ["secureItemsLoad", (b) => b.secureItemsLoad(), "fails"],
    ["secureItemSet", (b) => b.secureItemSet("whiskly.session", "tok"), "fails"],
    ["secureItemRemove", (b) => b.secureItemRemove("whiskly.session"), "fails"],
    ["autostartGet", (b) => b.autostartGet(), { resolves: false }],
    ["autostartSet", (b) => b.autostartSet(true), "fails"],
  ])("%s: %j, without a call to the shell", async (_, call, outcome) => {
    const result = call(bridge);
    if (outcome === "fails") await expect(result).rejects.toThrow(new Error(NOT_IN_SHELL));
    else if ("resolves" in outcome) await expect(result).resolves.toBe(outcome.resolves);
    else expect(result).toBe(outcome.returns);
    await settle();
    expect(shell.bridge.invoke).not.toHaveBeenCalled();
    expect(shell.bridge.listen).not.toHaveBeenCalled();
    expect(warn).not.toHaveBeenCalled();
    expect(reload).not.toHaveBeenCalled();
  });
});
