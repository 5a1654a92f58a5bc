import { describe, expect, it } from "vitest";
import type { AccountStatus } from "./accountEngine";
import type { SignedOutNotice } from "./documents";
import { sessionEndDue } from "./sessionEnded";

const FRESH: SignedOutNotice = { reason: "revoked", at: "2026-03-04T18:30:00.000Z", wiped: false };
const ACTED_ON: SignedOutNotice = { ...FRESH, wiped: true };
const DONE = { completed: true, signInGate: false };
const GATED = { completed: false, signInGate: true };

describe("when a session's end is due", () => {
  it.each<[string, AccountStatus, SignedOutNotice | null, typeof DONE, boolean, boolean]>([
    ["a fresh notice on the desktop", "signed-out", FRESH, DONE, true, true],
    ["a fresh notice in the browser", "signed-out", FRESH, DONE, false, true],
    ["a fresh notice while first run is not done", "signed-out", FRESH, GATED, true, true],
    ["a notice acted on, at the gate", "signed-out", ACTED_ON, GATED, true, false],
    ["a desktop signed out past first run", "signed-out", null, DONE, true, true],
    ["a desktop signed out past first run, notice acted on", "signed-out", ACTED_ON, DONE, true, true],
    ["a browser signed out past first run", "signed-out", null, DONE, false, false],
    ["a desktop signed out with the gate set", "signed-out", null, { completed: true, signInGate: true }, true, false],
    ["a desktop signed out before first run", "signed-out", null, GATED, true, false],
    ["a fresh notice left from before a new sign-in", "ready", FRESH, DONE, true, false],
    ["a desktop still starting", "booting", null, DONE, true, false],
    ["a desktop offline", "offline", null, DONE, true, false],
    ["a build without a sync server", "unconfigured", null, DONE, true, false],
  ])("%s", (_name, status, notice, firstRun, isDesktop, due) => {
    expect(sessionEndDue({ status, notice, firstRun, isDesktop })).toBe(due);
  });
});
