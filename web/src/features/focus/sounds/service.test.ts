import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { AppJotaiStore } from "../../../app/store";
import { focusCurrentAtom, focusRunAtom, focusSoundAtom, type FocusRun } from "../documents";
import { freshStores, running } from "../testing";
import { BUNDLED_FOCUS_SOUNDS } from "./bundled";
import { buildCatalogue } from "./catalogue";
import { PAUSE_RAMP_MS, START_RAMP_MS } from "./engine";
import { focusSoundHeldAtom, focusSoundPreviewAtom, soundWish, startFocusSoundEngine, type SoundSituation } from "./service";
import { FakeClock, FakeOutput } from "./testing";

const CATALOGUE = buildCatalogue(undefined, BUNDLED_FOCUS_SOUNDS);
const RAIN = CATALOGUE.find((sound) => sound.id === "rain-242889")!;
const PURR = CATALOGUE.find((sound) => sound.id === "purr-866343")!;

function runIn(phase: FocusRun["phase"]): FocusRun {
  return {
    id: "p-1",
    roundMinutes: 25,
    restMinutes: 5,
    rounds: 4,
    round: 1,
    phase,
    phaseEndsAt: phase === "focus" ? null : 1_000_000,
    finishAfterRound: false,
    intent: null,
    habitId: null,
    anyWandered: false,
    restsSkipped: 0,
    shared: false,
    role: "solo",
    together: false,
    startedAt: 0,
  };
}

describe("soundWish", () => {
  const base: SoundSituation = { catalogue: CATALOGUE, soundId: RAIN.id, session: null, run: null, held: false, preview: null };
  it.each<[string, Partial<SoundSituation>, string | null, string]>([
    ["nothing runs", {}, null, "stop"],
    ["a session runs", { session: running(0) }, RAIN.id, "play"],
    ["the session is paused", { session: running(0, 25, { pausedAt: 60_000 }) }, RAIN.id, "pause"],
    ["the session has finished", { session: running(0, 25, { status: "completed", endedAt: 1 }) }, null, "stop"],
    ["no sound is chosen", { session: running(0), soundId: null }, null, "stop"],
    ["the chosen sound left the catalogue", { session: running(0), soundId: "gone-1" }, null, "stop"],
    ["a set rests between rounds", { run: runIn("rest") }, RAIN.id, "play"],
    ["a set waits for its next round", { run: runIn("ready") }, RAIN.id, "play"],
    ["a set's round has no session", { run: runIn("focus") }, null, "stop"],
    ["a voice room holds a running session's sound", { session: running(0), held: true }, RAIN.id, "pause"],
    ["a hold with nothing running", { held: true }, null, "stop"],
    ["a preview without a session", { preview: PURR.id }, PURR.id, "play"],
    ["a preview during a session", { session: running(0), preview: PURR.id }, PURR.id, "play"],
    ["a held preview", { preview: PURR.id, held: true }, PURR.id, "pause"],
    ["a preview of an unknown sound", { session: running(0), preview: "nope" }, RAIN.id, "play"],
  ])("%s", (_, change, sound, mode) => {
    const wish = soundWish({ ...base, ...change });
    expect([wish.sound?.id ?? null, wish.mode]).toEqual([sound, mode]);
  });
});

describe("the focus sound engine service", () => {
  let store: AppJotaiStore;
  let clock: FakeClock;
  let outputs: FakeOutput[];
  let stop: () => void;

  beforeEach(() => {
    store = freshStores();
    clock = new FakeClock();
    outputs = [];
    stop = startFocusSoundEngine(store, () => {
      const output = new FakeOutput(clock);
      outputs.push(output);
      return output;
    }, clock.ticker);
  });
  afterEach(() => stop());

  it("makes no output and runs no timer until a sound is wanted", () => {
    store.set(focusSoundAtom, { soundId: RAIN.id, volume: 0.7 });
    store.set(focusSoundHeldAtom, true);
    store.set(focusSoundHeldAtom, false);
    expect(outputs).toHaveLength(0);
    expect(clock.ticking).toBe(0);
    store.set(focusCurrentAtom, running(0));
    expect(outputs).toHaveLength(1);
    expect(outputs[0]!.players[0]!.src).toBe(RAIN.src);
    expect(outputs[0]!.volume).toBe(0.7);
  });

  it("a hold fades the sound out and pauses it, and its end carries on from the same place", () => {
    store.set(focusSoundAtom, { soundId: RAIN.id, volume: 1 });
    store.set(focusCurrentAtom, running(0));
    const output = outputs[0]!;
    const player = output.players[0]!;
    clock.advance(10_000);

    store.set(focusSoundHeldAtom, true);
    expect(output.master.at(clock.now + PAUSE_RAMP_MS / 2)).toBeCloseTo(0.5, 6);
    clock.advance(PAUSE_RAMP_MS + 50);
    expect(player.playing).toBe(false);
    expect(clock.ticking).toBe(0);
    const kept = player.position();

    clock.advance(120_000);
    store.set(focusSoundHeldAtom, false);
    expect(player.playing).toBe(true);
    expect(player.position()).toBe(kept);
    expect(output.master.at(clock.now + START_RAMP_MS)).toBe(1);
  });

  it("follows the chosen volume and stops when the session ends", () => {
    store.set(focusSoundAtom, { soundId: RAIN.id, volume: 0.5 });
    store.set(focusCurrentAtom, running(0));
    const output = outputs[0]!;
    store.set(focusSoundAtom, { soundId: RAIN.id, volume: 0.2 });
    expect(output.volume).toBe(0.2);
    store.set(focusCurrentAtom, null);
    clock.advance(2_000);
    expect(output.players.every((player) => !player.playing && player.src === null)).toBe(true);
    expect(output.asleep).toBe(true);
    expect(clock.ticking).toBe(0);
  });

  it("stops the engine and closes the output when the service stops", () => {
    store.set(focusSoundAtom, { soundId: RAIN.id, volume: 0.5 });
    store.set(focusRunAtom, runIn("rest"));
    stop();
    expect(outputs[0]!.closed).toBe(true);
    expect(clock.ticking).toBe(0);
    stop = () => {};
  });

  it("a preview plays without a session", () => {
    store.set(focusSoundPreviewAtom, PURR.id);
    expect(outputs[0]!.players[0]!.src).toBe(PURR.src);
  });
});
