import { describe, expect, it } from "vitest";
import { translatorFor } from "../../../i18n";
import type { FocusRun } from "../../focus";
import { MINUTE, running } from "../../focus/testing";
import { discordPresence, presenceSettings, type PresenceInputs } from "./discordPresence";

const T0 = Date.UTC(2026, 2, 11, 9, 30);
const OPENED = T0 - 40 * MINUTE;
const SETTINGS = presenceSettings("1234567890123456789", "https://cat.example/home");

const session = running(T0, 25);
const paused = { ...session, pausedAt: T0 + 5 * MINUTE };
const resting: FocusRun = {
  id: "p-1",
  roundMinutes: 25,
  restMinutes: 5,
  rounds: 4,
  round: 1,
  phase: "rest",
  phaseEndsAt: T0 + 4 * MINUTE,
  finishAfterRound: false,
  intent: null,
  habitId: null,
  anyWandered: false,
  restsSkipped: 0,
  shared: false,
  role: "solo",
  together: false,
  startedAt: T0 - 25 * MINUTE,
} as FocusRun;
const ready: FocusRun = { ...resting, phase: "ready", phaseEndsAt: T0 + 10 * MINUTE };
const inRoom = { inCall: true, together: false };
const together = { inCall: true, together: true };

const nothing: PresenceInputs = { session: null, run: null, voice: null };

describe("the presence", () => {
  it.each<[string, PresenceInputs, string | null, number | null, number | null]>([
    ["a paused session, even shared in a room", { session: paused, run: null, voice: together }, "Paused", null, null],
    ["a session shared in a room", { session, run: null, voice: together }, "Focusing together", null, T0 + 25 * MINUTE],
    ["a session, in a room but not shared", { session, run: null, voice: inRoom }, "Focusing", null, T0 + 25 * MINUTE],
    ["a set's round under way", { session, run: { ...resting, phase: "focus", phaseEndsAt: null }, voice: null }, "Focusing", null, T0 + 25 * MINUTE],
    ["a rest with an end, in a room", { session: null, run: resting, voice: inRoom }, "Rest", null, T0 + 4 * MINUTE],
    ["the wait for the next round", { session: null, run: ready, voice: null }, "Rest", null, null],
    ["a rest without an end", { session: null, run: { ...resting, phaseEndsAt: null }, voice: null }, "Rest", null, null],
    ["a room alone", { session: null, run: null, voice: inRoom }, "Voice room", OPENED, null],
    ["a room left, the plug still filled", { session: null, run: null, voice: { inCall: false, together: false } }, null, OPENED, null],
    ["a set whose round is over but not yet reconciled", { session: null, run: { ...resting, phase: "focus", phaseEndsAt: null }, voice: null }, null, OPENED, null],
    ["nothing at all", nothing, null, OPENED, null],
    ["a finished session", { session: { ...session, status: "completed", endedAt: T0 + 25 * MINUTE }, run: null, voice: null }, null, OPENED, null],
  ])("for %s: %j, start %j, end %j", (_, inputs, details, startAt, endAt) => {
    expect(discordPresence(inputs, SETTINGS, OPENED)).toEqual({
      clientId: "1234567890123456789",
      details,
      state: null,
      startAt,
      endAt,
      largeImage: "jar",
      largeText: "Whiskly",
      buttons: [{ label: "cat.example", url: "https://cat.example/home" }],
    });
  });

  it("moves the end by the pauses already taken, in whole milliseconds", () => {
    const resumed = { ...session, pausedMs: 3 * MINUTE + 0.4 };
    expect(discordPresence({ session: resumed, run: null, voice: null }, SETTINGS, OPENED)?.endAt).toBe(T0 + 28 * MINUTE);
  });

  it("shows nothing when switched off or without a chat application", () => {
    for (const inputs of [nothing, { session, run: null, voice: together }]) {
      expect(discordPresence(inputs, { ...SETTINGS, enabled: false }, OPENED)).toBeNull();
      expect(discordPresence(inputs, { ...SETTINGS, clientId: "" }, OPENED)).toBeNull();
    }
  });

  it("speaks the interface language, with the menu bar's words", () => {
    const t = translatorFor("de");
    expect(discordPresence({ session, run: null, voice: null }, SETTINGS, OPENED, t)?.details).toBe("Im Fokus");
    expect(discordPresence({ session: null, run: resting, voice: null }, SETTINGS, OPENED, t)?.details).toBe("Pause");
  });
});
