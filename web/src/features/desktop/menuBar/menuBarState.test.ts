import { describe, expect, it } from "vitest";
import { LOCALES, translatorFor, type LanguageCode } from "../../../i18n";
import type { FocusRun, FocusSession } from "../../focus";
import { MINUTE, SECOND, running } from "../../focus/testing";
import type { MenuBarItem, MenuBarState } from "../desktopBridge";
import { menuBarState, minutesLeftText, othersText, type MenuBarInputs, type VoiceRoomState } from "./menuBarState";
import { DEFAULT_MENU_BAR_PREFS, type MenuBarPrefs } from "./prefs";

const en = translatorFor("en");
/** Wednesday 11 March 2026, 09:30 UTC. */
const T0 = Date.UTC(2026, 2, 11, 9, 30);

const SEPARATOR: MenuBarItem = { id: "-", label: "", enabled: false };
const SETTINGS: MenuBarItem = { id: "open:menu-bar-settings", label: "Menu Bar Settings…", enabled: true };
const line = (label: string): MenuBarItem => ({ id: "info", label, enabled: false });
const act = (id: string, label: string): MenuBarItem => ({ id, label, enabled: true });
const PAUSE = act("focus.pause", "Pause Focus");
const RESUME = act("focus.resume", "Resume Focus");
const MUTE = act("voice.mute", "Mute Microphone");
const UNMUTE = act("voice.unmute", "Unmute Microphone");
const LEAVE = act("voice.leave", "Leave Room");

/** 25 minutes from T0, paused once 1:55 in, so 23:05 stay on its clock. */
const PAUSED: FocusSession = running(T0, 25, { pausedAt: T0 + MINUTE + 55 * SECOND });

function rest(phase: FocusRun["phase"], round: number, phaseEndsAt: number | null): FocusRun {
  return {
    id: "p-1",
    roundMinutes: 25,
    restMinutes: 5,
    rounds: 4,
    round,
    phase,
    phaseEndsAt,
    finishAfterRound: false,
    intent: null,
    habitId: null,
    anyWandered: false,
    restsSkipped: 0,
    shared: false,
    role: "solo",
    together: false,
    startedAt: T0 - 60 * MINUTE,
  };
}

function room(fields: Partial<VoiceRoomState> = {}): VoiceRoomState {
  return { inCall: true, muted: false, participantCount: 3, roomTitle: "Study hall", reconnecting: false, together: false, ...fields };
}

const NONE: MenuBarInputs = { session: null, run: null, voice: null };
const prefs = (fields: Partial<MenuBarPrefs> = {}): MenuBarPrefs => ({ ...DEFAULT_MENU_BAR_PREFS, ...fields });
const titled = (prefix: string, countdownTo: number | null, suffix: string, items: MenuBarItem[]): MenuBarState => ({ prefix, countdownTo, suffix, items });

describe("menuBarState", () => {
  it.each<[string, MenuBarInputs, MenuBarPrefs, number, MenuBarState]>([
    ["nothing going on: the settings entry alone", NONE, prefs(), T0, titled("", null, "", [SETTINGS])],
    [
      "a running session counts down to its planned end",
      { ...NONE, session: running(T0) },
      prefs(),
      T0,
      titled("", T0 + 25 * MINUTE, "", [line("Focusing · 25 min left"), PAUSE, SEPARATOR, SETTINGS]),
    ],
    [
      "a resumed session counts down to the end its pauses pushed out",
      { ...NONE, session: running(T0, 25, { pausedMs: 3 * MINUTE }) },
      prefs(),
      T0 + 10 * MINUTE,
      titled("", T0 + 28 * MINUTE, "", [line("Focusing · 18 min left"), PAUSE, SEPARATOR, SETTINGS]),
    ],
    [
      "a paused session shows its frozen time and offers to resume",
      { ...NONE, session: PAUSED },
      prefs(),
      T0 + 5 * MINUTE,
      titled("⏸ 23:05", null, "", [line("Paused · 24 min left"), RESUME, SEPARATOR, SETTINGS]),
    ],
    [
      "with the timer off the title stays empty, and the menu keeps the session",
      { ...NONE, session: running(T0) },
      prefs({ focusTimer: false }),
      T0,
      titled("", null, "", [line("Focusing · 25 min left"), PAUSE, SEPARATOR, SETTINGS]),
    ],
    [
      "a session shared with the room offers no pause; the room follows as its own group",
      { ...NONE, session: running(T0), voice: room({ together: true }) },
      prefs(),
      T0 + 90 * SECOND,
      titled("", T0 + 25 * MINUTE, " 🎙", [
        line("Focusing together · 24 min left"),
        SEPARATOR,
        line("Study hall · 2 others"),
        line("Your microphone is on"),
        MUTE,
        LEAVE,
        SEPARATOR,
        SETTINGS,
      ]),
    ],
    [
      "a paused shared session still offers to resume",
      { ...NONE, session: PAUSED, voice: room({ together: true, inCall: false }) },
      prefs(),
      T0 + 5 * MINUTE,
      titled("⏸ 23:05", null, "", [line("Paused · 24 min left"), RESUME, SEPARATOR, SETTINGS]),
    ],
    [
      "muted while counting: the glyphs go after the countdown",
      { ...NONE, session: running(T0), voice: room({ muted: true }) },
      prefs({ people: true }),
      T0,
      titled("", T0 + 25 * MINUTE, " 🔇 👥3", [
        line("Focusing · 25 min left"),
        PAUSE,
        SEPARATOR,
        line("Study hall · 2 others"),
        line("Your microphone is muted"),
        UNMUTE,
        LEAVE,
        SEPARATOR,
        SETTINGS,
      ]),
    ],
    [
      "paused and muted: the glyph joins the frozen time",
      { ...NONE, session: PAUSED, voice: room({ muted: true }) },
      prefs(),
      T0 + 5 * MINUTE,
      titled("⏸ 23:05 🔇", null, "", [line("Paused · 24 min left"), RESUME, SEPARATOR, line("Study hall · 2 others"), line("Your microphone is muted"), UNMUTE, LEAVE, SEPARATOR, SETTINGS]),
    ],
    [
      "a rest with 59 seconds left counts down behind the cup",
      { ...NONE, run: rest("rest", 1, T0 + 59 * SECOND) },
      prefs(),
      T0,
      titled("☕ ", T0 + 59 * SECOND, "", [line("Rest · under a minute left"), SEPARATOR, SETTINGS]),
    ],
    [
      "a rest that ran over reads as nothing left",
      { ...NONE, run: rest("rest", 1, T0 - 5 * SECOND) },
      prefs({ focusTimer: false }),
      T0,
      titled("", null, "", [line("Rest · under a minute left"), SEPARATOR, SETTINGS]),
    ],
    [
      "ready after round 2: the cup alone, and round 3 waits",
      { ...NONE, run: rest("ready", 2, T0 + 9 * MINUTE) },
      prefs(),
      T0,
      titled("☕", null, "", [line("Round 3 is ready"), SEPARATOR, SETTINGS]),
    ],
    [
      "a rest without an end waits like a ready round",
      { ...NONE, run: rest("rest", 1, null) },
      prefs(),
      T0,
      titled("☕", null, "", [line("Round 2 is ready"), SEPARATOR, SETTINGS]),
    ],
    [
      "a set's focus round shows through its session, not the set",
      { ...NONE, run: rest("focus", 2, null), session: running(T0, 25, { run: { id: "p-1", round: 2, of: 4 } }) },
      prefs(),
      T0,
      titled("", T0 + 25 * MINUTE, "", [line("Focusing · 25 min left"), PAUSE, SEPARATOR, SETTINGS]),
    ],
    [
      "a voice room of 4 with both glyphs, no focus",
      { ...NONE, voice: room({ participantCount: 4, roomTitle: null }) },
      prefs({ people: true }),
      T0,
      titled("🎙 👥4", null, "", [line("Voice room · 3 others"), line("Your microphone is on"), MUTE, LEAVE, SEPARATOR, SETTINGS]),
    ],
    [
      "reconnecting says so instead of the head count",
      { ...NONE, voice: room({ reconnecting: true }) },
      prefs({ mic: false }),
      T0,
      titled("", null, "", [line("Study hall · reconnecting…"), line("Your microphone is on"), MUTE, LEAVE, SEPARATOR, SETTINGS]),
    ],
    [
      "alone in the room: 0 others",
      { ...NONE, voice: room({ participantCount: 1 }) },
      prefs({ mic: false, people: true }),
      T0,
      titled("👥1", null, "", [line("Study hall · 0 others"), line("Your microphone is on"), MUTE, LEAVE, SEPARATOR, SETTINGS]),
    ],
    [
      "two in the room: 1 other",
      { ...NONE, voice: room({ participantCount: 2 }) },
      prefs({ mic: false }),
      T0,
      titled("", null, "", [line("Study hall · 1 other"), line("Your microphone is on"), MUTE, LEAVE, SEPARATOR, SETTINGS]),
    ],
    ["a room that was left shows nothing of it", { ...NONE, voice: room({ inCall: false }) }, prefs({ people: true }), T0, titled("", null, "", [SETTINGS])],
    [
      "a session ended but not yet put away shows nothing",
      { ...NONE, session: { ...running(T0), status: "completed", endedAt: T0 + 25 * MINUTE } },
      prefs(),
      T0 + 26 * MINUTE,
      titled("", null, "", [SETTINGS]),
    ],
    [
      "an end of a fraction of a millisecond goes to the shell as a whole one",
      { ...NONE, session: running(T0, 25, { pausedMs: 1_500.6 }) },
      prefs(),
      T0,
      titled("", T0 + 25 * MINUTE + 1_501, "", [line("Focusing · 25 min left"), PAUSE, SEPARATOR, SETTINGS]),
    ],
  ])("%s", (_, inputs, chosen, now, expected) => {
    expect(menuBarState(inputs, chosen, now, en, LOCALES.en)).toStrictEqual(expected);
  });

  it("speaks the interface language", () => {
    const state = menuBarState({ ...NONE, session: PAUSED, voice: room({ participantCount: 3 }) }, prefs(), T0 + 5 * MINUTE, translatorFor("pl"), LOCALES.pl);
    expect(state.items.map((item) => item.label)).toEqual([
      "Pauza · zostało 24 min",
      "Wznów skupienie",
      "",
      "Study hall · 2 inne osoby",
      "Twój mikrofon jest włączony",
      "Wycisz mikrofon",
      "Opuść pokój",
      "",
      "Ustawienia paska menu…",
    ]);
  });
});

describe("minutesLeftText", () => {
  it.each([
    [0, "under a minute left"],
    [60_000, "under a minute left"],
    [60_001, "2 min left"],
    [12 * MINUTE, "12 min left"],
  ])("%d ms: %s", (ms, text) => {
    expect(minutesLeftText(ms, en)).toBe(text);
  });
});

describe("othersText", () => {
  it.each<[LanguageCode, number, string]>([
    ["en", 0, "0 others"],
    ["en", 1, "1 other"],
    ["en", 3, "3 others"],
    // Polish has a form for 2 to 4 and another for 5 and up (and for none).
    ["pl", 1, "1 inna osoba"],
    ["pl", 3, "3 inne osoby"],
    ["pl", 5, "5 innych osób"],
    ["pl", 0, "0 innych osób"],
    // French counts none as one.
    ["fr", 0, "0 autre personne"],
    ["fr", 2, "2 autres personnes"],
    ["ja", 1, "ほか1人"],
  ])("%s, %d: %s", (code, n, text) => {
    expect(othersText(n, translatorFor(code), LOCALES[code])).toBe(text);
  });
});
