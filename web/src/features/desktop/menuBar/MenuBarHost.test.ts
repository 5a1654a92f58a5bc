// @vitest-environment happy-dom
import { createElement } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { voiceRoomPlugAtom, type VoiceRoomPlug } from "../../../app/plugs";
import { inAct, render, speak, waitFor, type Rendered } from "../../../screens/testing";
import { storageKeys } from "../../../storage";
import { setNow } from "../../../time";
import { focusCurrentAtom, pauseFocus, sessionLayerOpenAtom, startFocus } from "../../focus";
import { MINUTE, SECOND } from "../../focus/testing";
import type { MenuBarState } from "../desktopBridge";
import { MENU_BAR_REFRESH_MS, MenuBarHost } from "./MenuBarHost";
import { menuBarPrefsAtom } from "./prefs";

// The host in a page inside the shell: the shell's object is in place before any module loads,
// as the shell injects it at document start. It records every call and lets a test choose menu
// entries the way the shell reports them.
const shell = await vi.hoisted(async () => (await import("../testing")).installFakeShell());

/** Wednesday 11 March 2026, 09:30 UTC. */
const T0 = Date.UTC(2026, 2, 11, 9, 30);
let clock = T0;
let screen: Rendered | null = null;

function sent(): MenuBarState[] {
  return shell.calls.filter(([command]) => command === "menu_bar_update").map(([, args]) => (args as { state: MenuBarState }).state);
}

function labels(state: MenuBarState | undefined): string[] {
  return (state?.items ?? []).map((item) => item.label);
}

/** Lets the host's clock run one refresh further, with React done rendering when it returns. */
async function refresh(): Promise<void> {
  clock += MENU_BAR_REFRESH_MS;
  await inAct(() => vi.advanceTimersByTime(MENU_BAR_REFRESH_MS));
}

async function openHost(host = MenuBarHost): Promise<Rendered> {
  screen = await render("/", {}, { always: createElement(host) });
  return screen;
}

beforeEach(() => {
  localStorage.clear();
  shell.reset();
  clock = T0;
  setNow(() => clock);
  // Only the host's refresh runs on fake time; the test's own waiting keeps real timers.
  vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
});

afterEach(async () => {
  await screen?.unmount();
  screen = null;
  await speak("en");
  setNow(null);
  vi.useRealTimers();
});

describe("the menu bar host in the shell", () => {
  it("pushes the picture once per changed text, and keeps a clock only while something counts", async () => {
    const { store } = await openHost();
    expect(sent()).toEqual([{ prefix: "", countdownTo: null, suffix: "", items: [{ id: "open:menu-bar-settings", label: "Menu Bar Settings…", enabled: true }] }]);
    expect(vi.getTimerCount()).toBe(0);

    startFocus({ minutes: 25 }, store);
    await waitFor(() => expect(sent()).toHaveLength(2));
    expect(sent()[1]).toMatchObject({ prefix: "", countdownTo: T0 + 25 * MINUTE });
    expect(labels(sent()[1])[0]).toBe("Focusing · 25 min left");
    expect(vi.getTimerCount()).toBe(1);

    // The seconds are the shell's: refreshes within the same minute send nothing.
    for (let i = 0; i < 5; i++) await refresh();
    expect(sent()).toHaveLength(2);
    await refresh();
    expect(sent()).toHaveLength(3);
    expect(labels(sent()[2])[0]).toBe("Focusing · 24 min left");

    await speak("de");
    await waitFor(() => expect(sent()).toHaveLength(4));
    expect(labels(sent()[3])[0]).toBe("Im Fokus · noch 24 Min.");

    // Paused, nothing counts: the clock stops with it.
    clock = T0 + 90 * SECOND;
    pauseFocus(store);
    await waitFor(() => expect(sent()).toHaveLength(5));
    expect(sent()[4]).toMatchObject({ prefix: "⏸ 23:30", countdownTo: null });
    expect(vi.getTimerCount()).toBe(0);
  });

  it("listens once, and carries out each entry with what holds when the user chooses it", async () => {
    const { store, place } = await openHost();
    startFocus({ minutes: 25 }, store);
    await waitFor(() => expect(sent()).toHaveLength(2));

    clock += 2 * MINUTE;
    shell.emit("menu-bar-action", "focus.pause");
    await waitFor(() => expect(sent()[2]).toMatchObject({ prefix: "⏸ 23:00", countdownTo: null }));
    expect(labels(sent()[2])).toContain("Resume Focus");

    clock += MINUTE;
    shell.emit("menu-bar-action", "focus.resume");
    // The minute of the pause moved the end.
    await waitFor(() => expect(sent()[3]).toMatchObject({ prefix: "", countdownTo: T0 + 26 * MINUTE }));

    const room = { mute: vi.fn(), unmute: vi.fn(), leave: vi.fn() };
    const plug: VoiceRoomPlug = { inCall: true, muted: false, participantCount: 2, roomTitle: null, reconnecting: false, together: true, ...room };
    store.set(voiceRoomPlugAtom, plug);
    await waitFor(() => expect(labels(sent()[4])[0]).toBe("Focusing together · 23 min left"));
    // One push per change: none worked out from the time before the resume.
    expect(sent()).toHaveLength(5);

    // Shared with the room, the session isn't the user's alone to pause, even from a menu that
    // was still open from before.
    const before = store.get(focusCurrentAtom);
    shell.emit("menu-bar-action", "focus.pause");
    shell.emit("menu-bar-action", "focus.nap");
    expect(store.get(focusCurrentAtom)).toBe(before);

    shell.emit("menu-bar-action", "voice.mute");
    shell.emit("menu-bar-action", "voice.unmute");
    shell.emit("menu-bar-action", "voice.leave");
    expect([room.mute.mock.calls.length, room.unmute.mock.calls.length, room.leave.mock.calls.length]).toEqual([1, 1, 1]);

    // The settings come to the front, not behind the session drawn over every screen.
    store.set(sessionLayerOpenAtom, true);
    shell.emit("menu-bar-action", "open:menu-bar-settings");
    await waitFor(() => expect(place().pathname).toBe("/you/menu-bar"));
    expect(store.get(sessionLayerOpenAtom)).toBe(false);

    expect(shell.listens).toEqual(["menu-bar-action"]);
  });

  it("starts from the stored choices and follows a switch at once", async () => {
    localStorage.setItem("whiskly\\desktop.menuBar", JSON.stringify({ focusTimer: false }));
    const { store } = await openHost();
    startFocus({ minutes: 25 }, store);
    await waitFor(() => expect(sent()).toHaveLength(2));
    expect(sent()[1]).toMatchObject({ prefix: "", countdownTo: null });
    expect(labels(sent()[1])[0]).toBe("Focusing · 25 min left");

    store.set(menuBarPrefsAtom, (prefs) => ({ ...prefs, focusTimer: true }));
    await waitFor(() => expect(sent()[2]).toMatchObject({ prefix: "", countdownTo: T0 + 25 * MINUTE }));
  });
});

describe("the menu bar host outside the shell", () => {
  it("sends nothing, listens to nothing and keeps no clock, even for a shell object that turns up late", async () => {
    localStorage.setItem(`whiskly\\${storageKeys.focusCurrent}`, JSON.stringify({ id: "f-1", startedAt: T0, plannedMinutes: 25, status: "running" }));
    Reflect.deleteProperty(window, "__WHISKLY_BRIDGE__");
    vi.resetModules();
    const { MenuBarHost: BrowserHost } = await import("./MenuBarHost");
    Object.defineProperty(window, "__WHISKLY_BRIDGE__", { value: shell.bridge, configurable: true });

    await openHost(BrowserHost);
    expect(screen!.container.innerHTML).toBe("");
    expect([shell.calls, shell.listens, vi.getTimerCount()]).toEqual([[], [], 0]);
  });
});
