// @vitest-environment happy-dom
import { createElement } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { voiceRoomPlugAtom, type VoiceRoomPlug } from "../../../app/plugs";
import type { AppJotaiStore } from "../../../app/store";
import { inAct, render, speak, type Rendered } from "../../../screens/testing";
import { storageKeys } from "../../../storage";
import { setNow } from "../../../time";
import { FIRE_LAG_MS, focusRunAtom, pauseFocus, resumeFocus, startFocus, startFocusTimers, type FocusRun } from "../../focus";
import { MINUTE } from "../../focus/testing";
import type { Presence } from "../desktopBridge";
import { presenceSettings, type PresenceSettings } from "./discordPresence";
import { PresenceHost } from "./PresenceHost";

// The host in a page inside the shell: the shell's object is in place before any module loads,
// as the shell injects it at document start, and records every call.
const shell = await vi.hoisted(async () => (await import("../testing")).installFakeShell());

/** Wednesday 11 March 2026, 09:30 UTC. */
const T0 = Date.UTC(2026, 2, 11, 9, 30);
const SETTINGS = presenceSettings("1234567890123456789", "https://cat.example");
let clock = T0;
let screen: Rendered | null = null;
let stopTimers: (() => void) | null = null;

/** Every presence sent so far, as (details, startAt, endAt), or null for a clear. */
function sent(): ([string | null | undefined, number | null | undefined, number | null | undefined] | null)[] {
  return shell.calls
    .filter(([command]) => command === "discord_presence_set")
    .map(([, args]) => (args as { presence: Presence | null }).presence)
    .map((presence) => (presence === null ? null : [presence.details, presence.startAt, presence.endAt]));
}

/** Does what a test step does inside act(), so that the host has rendered and sent when it returns. */
async function step(work: () => void): Promise<void> {
  await inAct(work);
}

/** Moves the clock on by `ms`, firing the focus timers that fall due on the way. */
async function pass(ms: number): Promise<void> {
  await step(() => {
    clock += ms;
    vi.advanceTimersByTime(ms);
  });
}

async function openHost(settings: PresenceSettings = SETTINGS, host = PresenceHost): Promise<AppJotaiStore> {
  screen = await render("/", {}, { always: createElement(host, { settings }) });
  return screen.store;
}

beforeEach(() => {
  localStorage.clear();
  shell.calls.length = 0;
  clock = T0;
  setNow(() => clock);
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval"] });
});

afterEach(async () => {
  stopTimers?.();
  stopTimers = null;
  await screen?.unmount();
  screen = null;
  await speak("en");
  setNow(null);
  vi.useRealTimers();
});

describe("the presence host in the shell", () => {
  it("follows a session through a pause: the end moves by the pause, and nothing is resent or timed", async () => {
    const store = await openHost();
    expect(sent()).toEqual([[null, T0, null]]);
    // The chat client counts by itself: the host keeps no clock of its own.
    expect(vi.getTimerCount()).toBe(0);

    await step(() => void startFocus({ minutes: 25 }, store));
    expect(sent()).toEqual([[null, T0, null], ["Focusing", null, T0 + 25 * MINUTE]]);

    await pass(2 * MINUTE);
    await step(() => pauseFocus(store));
    await pass(3 * MINUTE);
    await step(() => resumeFocus(store));
    expect(sent().slice(2)).toEqual([
      ["Paused", null, null],
      ["Focusing", null, T0 + 28 * MINUTE],
    ]);

    // Nothing the presence shows changes with these: no send.
    await pass(10 * MINUTE);
    await step(() => store.set(voiceRoomPlugAtom, room({ inCall: false })));
    expect(sent()).toHaveLength(4);

    // Shared with a room, the same session says so, with the same end.
    await step(() => store.set(voiceRoomPlugAtom, room({ inCall: true, together: true })));
    expect(sent().at(-1)).toEqual(["Focusing together", null, T0 + 28 * MINUTE]);
  });

  it("counts a rest down, then shows the wait for the next round without a timer", async () => {
    localStorage.setItem(`whiskly\\${storageKeys.focusRun}`, JSON.stringify(restingRun(T0 + 4 * MINUTE)));
    const store = await openHost();
    expect(store.get(focusRunAtom)).toMatchObject({ phase: "rest" });
    stopTimers = startFocusTimers(store);
    expect(sent()).toEqual([["Rest", null, T0 + 4 * MINUTE]]);

    await pass(4 * MINUTE + FIRE_LAG_MS);
    expect(store.get(focusRunAtom)).toMatchObject({ phase: "ready" });
    expect(sent()).toEqual([
      ["Rest", null, T0 + 4 * MINUTE],
      ["Rest", null, null],
    ]);
  });

  it("counts an idle page up from when it opened, whatever happened since", async () => {
    const store = await openHost();
    await pass(30 * MINUTE);
    await step(() => store.set(voiceRoomPlugAtom, room({ inCall: true })));
    await step(() => store.set(voiceRoomPlugAtom, null));
    expect(sent()).toEqual([
      [null, T0, null],
      ["Voice room", T0, null],
      [null, T0, null],
    ]);
    // A new language changes no text of an idle activity.
    await speak("de");
    expect(sent()).toHaveLength(3);
  });

  it("without a chat application sends one null, which clears the activity, and nothing after", async () => {
    const store = await openHost({ ...SETTINGS, clientId: "" });
    await step(() => void startFocus({ minutes: 25 }, store));
    await step(() => pauseFocus(store));
    expect(sent()).toEqual([null]);
  });
});

describe("the presence host outside the shell", () => {
  it("sends nothing, even for a shell object that turns up late", async () => {
    localStorage.setItem(`whiskly\\${storageKeys.focusCurrent}`, JSON.stringify({ id: "f-1", startedAt: T0, plannedMinutes: 25, status: "running" }));
    Reflect.deleteProperty(window, "__WHISKLY_BRIDGE__");
    vi.resetModules();
    const { PresenceHost: BrowserHost } = await import("./PresenceHost");
    Object.defineProperty(window, "__WHISKLY_BRIDGE__", { value: shell.bridge, configurable: true });

    await openHost(SETTINGS, BrowserHost);
    expect(screen!.container.innerHTML).toBe("");
    expect(shell.calls).toEqual([]);
  });
});

function room(fields: Partial<VoiceRoomPlug>): VoiceRoomPlug {
  return {
    inCall: false,
    muted: false,
    participantCount: 2,
    roomTitle: null,
    reconnecting: false,
    together: false,
    mute: () => {},
    unmute: () => {},
    leave: () => {},
    ...fields,
  };
}

/** A set after its first round, resting until `endsAt`. */
function restingRun(endsAt: number): FocusRun {
  return {
    id: "p-1",
    roundMinutes: 25,
    restMinutes: 5,
    rounds: 4,
    round: 1,
    phase: "rest",
    phaseEndsAt: endsAt,
    finishAfterRound: false,
    intent: null,
    habitId: null,
    anyWandered: false,
    restsSkipped: 0,
    shared: false,
    role: "solo",
    together: false,
    startedAt: T0 - 26 * MINUTE,
  } as FocusRun;
}
