import { describe, expect, it } from "vitest";
import type { CatalogueSound, SoundLoop } from "./catalogue";
import {
  CHANGE_CROSSFADE_MS,
  FocusSoundEngine,
  PAUSE_RAMP_MS,
  PREPARE_AHEAD_SECONDS,
  START_RAMP_MS,
  STOP_RAMP_MS,
} from "./engine";
import { FakeClock, FakeOutput, type FakePlayer } from "./testing";

function sound(id: string, kind: "ambient" | "music", seconds: number, loop: SoundLoop): CatalogueSound {
  return {
    id,
    kind,
    category: kind === "music" ? "music" : "rain",
    title: null,
    order: 1,
    seconds,
    loop,
    src: `/sounds/${id}.m4a`,
    bundled: true,
    bytes: null,
    number: null,
  };
}

const RAIN = sound("rain", "ambient", 48.02, { start: 0, end: 48, fade: 4 });
const STREAM = sound("stream", "ambient", 75.49, { start: 0.75, end: 75.25, fade: 4 });
const DOWN_TIME = sound("down-time", "music", 130.31, { start: 1.25, end: 128.25, fade: 3 });
const THETA = sound("theta", "music", 126.83, { start: 0, end: 124.25, fade: 3 });
const CATALOGUE = [RAIN, STREAM, DOWN_TIME, THETA];

function setup(throttleMs = 0) {
  const clock = new FakeClock();
  clock.throttleMs = throttleMs;
  const output = new FakeOutput(clock, new Map(CATALOGUE.map((entry) => [entry.src, entry.seconds])));
  const warnings: string[] = [];
  const engine = new FocusSoundEngine({
    output,
    catalogue: () => CATALOGUE,
    ticker: clock.ticker,
    warn: (message) => warnings.push(message),
  });
  const [a, b] = output.players as [FakePlayer, FakePlayer];
  return { clock, output, engine, a, b, warnings };
}

const power = (levels: number[]) => levels.reduce((sum, level) => sum + level * level, 0);

describe("seams", () => {
  // A hidden window's timers fire at most once a second; the seam must come out the same.
  it.each([
    ["ticks every 50 ms", 0],
    ["ticks throttled to 1 s", 1_000],
  ])("a loop's seam keeps the power and falls at loop end minus fade (%s)", (_, throttle) => {
    const { clock, output, engine, a, b } = setup(throttle);
    // Out of step with the timer's period, as a real start is.
    clock.advance(370);
    engine.play(RAIN);
    clock.advance(START_RAMP_MS + 10);
    expect(power(output.levels())).toBeCloseTo(1, 6);

    // Walk through the first pass and its seam in 10 ms steps.
    const seamStart = RAIN.loop.end - RAIN.loop.fade;
    let lowest = Infinity;
    let highest = 0;
    let started: number | null = null;
    while (clock.now < 49_370) {
      clock.advance(10);
      const total = power(output.levels());
      lowest = Math.min(lowest, total);
      highest = Math.max(highest, total);
      if (started === null && output.levels()[1]! > 0.01) started = a.position();
    }
    expect(lowest).toBeGreaterThan(0.999);
    expect(highest).toBeLessThan(1.001);
    // The incoming player rose from the moment the outgoing one reached 44 s of its file.
    expect(started).toBeGreaterThanOrEqual(seamStart);
    expect(started).toBeLessThan(seamStart + 0.1);
    // After the seam the other player carries the sound from the loop's start, and the first one
    // has stopped.
    expect(a.playing).toBe(false);
    expect(b.playing).toBe(true);
    // Started at the last tick before the seam, held silent until it: at most one and a half
    // timer periods early.
    const early = b.position() - (49 - seamStart);
    expect(early).toBeGreaterThanOrEqual(0);
    expect(early).toBeLessThanOrEqual(throttle === 0 ? 0.1 : 1.5);
    expect(engine.current?.id).toBe("rain");
  });

  it("the gains follow sine and cosine across the seam", () => {
    const { clock, output, engine, a, b } = setup();
    engine.play(RAIN);
    clock.advanceUntil(() => a.position() >= 44, 50_000);
    const at = clock.now;
    for (const step of [0, 0.25, 0.5, 0.75, 1]) {
      const time = at + step * 4_000;
      const p = (step * Math.PI) / 2;
      expect(b.gain.at(time)).toBeCloseTo(Math.sin(p), 3);
      expect(a.gain.at(time)).toBeCloseTo(Math.cos(p), 3);
    }
    expect(power(output.levels())).toBeCloseTo(1, 3);
  });

  it("loops again and again without a gap", () => {
    const { clock, output, engine } = setup(1_000);
    engine.play(STREAM);
    clock.advance(START_RAMP_MS);
    let lowest = Infinity;
    // Five passes of a 74.5 s loop, looked at every 50 ms.
    for (let t = 0; t < 5 * 74_500; t += 50) {
      clock.advance(50);
      lowest = Math.min(lowest, power(output.levels()));
    }
    expect(lowest).toBeGreaterThan(0.999);
  });
});

describe("preparation", () => {
  it.each([
    // the sound, the next one in the waiting player, and where that player is put
    { playing: RAIN, next: RAIN, start: RAIN.loop.start },
    { playing: STREAM, next: STREAM, start: STREAM.loop.start },
    { playing: DOWN_TIME, next: THETA, start: THETA.loop.start },
    { playing: THETA, next: DOWN_TIME, start: DOWN_TIME.loop.start },
  ])("$playing.id prepares $next.id six seconds before its seam", ({ playing, next, start }) => {
    const { clock, engine, a, b } = setup();
    engine.play(playing);
    const prepareAt = playing.loop.end - playing.loop.fade - PREPARE_AHEAD_SECONDS;
    clock.advanceUntil(() => a.position() >= prepareAt - 0.1, 200_000);
    expect(b.src).toBeNull();
    clock.advance(150);
    expect(b.src).toBe(next.src);
    expect(b.playing).toBe(false);
    expect(b.position()).toBe(start);
    expect(b.gain.at(clock.now)).toBe(0);
    // It waits silent until the seam.
    clock.advanceUntil(() => a.position() >= prepareAt + PREPARE_AHEAD_SECONDS - 0.2, 10_000);
    expect(b.playing).toBe(false);
  });

  it("music moves on to the next track and then on round the catalogue", () => {
    const { clock, engine } = setup(1_000);
    engine.play(DOWN_TIME);
    const heard: string[] = [];
    for (let t = 0; t < 400_000; t += 1_000) {
      clock.advance(1_000);
      if (heard.at(-1) !== engine.current?.id) heard.push(engine.current!.id);
    }
    expect(heard).toEqual(["down-time", "theta", "down-time", "theta"]);
  });

  it("skips a track that failed and, when none is left, the track follows itself", () => {
    const { clock, engine, a, b, warnings } = setup();
    engine.play(DOWN_TIME);
    clock.advanceUntil(() => b.src !== null, 200_000);
    b.fail("decoding failed");
    expect(warnings).toEqual(["[focus-sound] theta can't be played (decoding failed); staying silent"]);
    clock.advance(50);
    expect(b.src).toBe(DOWN_TIME.src);
    expect(b.position()).toBe(DOWN_TIME.loop.start);
    clock.advanceUntil(() => b.playing, 10_000);
    expect(a.position()).toBeCloseTo(DOWN_TIME.loop.end - DOWN_TIME.loop.fade, 1);
  });
});

describe("ramps", () => {
  it("starting from silence ramps the master up over 500 ms", () => {
    const { clock, output, engine } = setup();
    engine.play(RAIN);
    expect(output.master.at(clock.now)).toBe(0);
    expect(output.master.at(clock.now + START_RAMP_MS / 2)).toBeCloseTo(0.5, 6);
    expect(output.master.at(clock.now + START_RAMP_MS)).toBe(1);
  });

  it("changing sound crossfades over 300 ms, then only the new sound plays", () => {
    const { clock, output, engine, a, b } = setup();
    engine.play(RAIN);
    clock.advance(2_000);
    engine.play(STREAM);
    expect(b.src).toBe(STREAM.src);
    expect(b.position()).toBe(STREAM.loop.start);
    const at = clock.now;
    expect(b.gain.at(at + CHANGE_CROSSFADE_MS / 2)).toBeCloseTo(Math.SQRT1_2, 3);
    expect(a.gain.at(at + CHANGE_CROSSFADE_MS / 2)).toBeCloseTo(Math.SQRT1_2, 3);
    clock.advance(CHANGE_CROSSFADE_MS + 50);
    expect(a.playing).toBe(false);
    expect(b.playing).toBe(true);
    expect(output.levels()[1]).toBe(1);
    expect(engine.current?.id).toBe("stream");
  });

  it.each([
    ["pause", PAUSE_RAMP_MS, "paused"],
    ["stop", STOP_RAMP_MS, "silent"],
  ] as const)("%s ramps the master down over %i ms and then lets the players rest", (action, ramp, status) => {
    const { clock, output, engine, a } = setup();
    engine.play(RAIN);
    clock.advance(3_000);
    engine[action]();
    const at = clock.now;
    expect(output.master.at(at + ramp / 2)).toBeCloseTo(0.5, 6);
    clock.advance(ramp - 50);
    expect(a.playing).toBe(true);
    clock.advance(100);
    expect(engine.status).toBe(status);
    expect(a.playing).toBe(false);
    expect(a.src).toBe(action === "pause" ? RAIN.src : null);
    expect(output.asleep).toBe(true);
    // Nothing ticks in silence.
    expect(clock.ticking).toBe(0);
  });

  it("a pause keeps the place: playing on resumes there with the 500 ms ramp", () => {
    const { clock, output, engine, a } = setup();
    engine.play(RAIN);
    clock.advance(10_000);
    engine.pause();
    clock.advance(PAUSE_RAMP_MS + 100);
    const kept = a.position();
    clock.advance(60_000);
    engine.play(RAIN);
    expect(a.position()).toBe(kept);
    expect(a.playing).toBe(true);
    expect(output.master.at(clock.now + START_RAMP_MS / 2)).toBeCloseTo(0.5, 6);
    expect(output.master.at(clock.now + START_RAMP_MS)).toBe(1);
  });

  it("playing again during a stop's ramp climbs back from where the ramp got to", () => {
    const { clock, output, engine } = setup();
    engine.play(RAIN);
    clock.advance(1_000);
    engine.stop();
    clock.advance(STOP_RAMP_MS / 2);
    engine.play(RAIN);
    expect(output.master.at(clock.now)).toBeCloseTo(0.5, 2);
    clock.advance(STOP_RAMP_MS);
    expect(engine.status).toBe("playing");
    expect(output.master.at(clock.now)).toBe(1);
  });

  it("the volume scales every player and is kept within 0..1", () => {
    const { clock, output, engine } = setup();
    engine.play(RAIN);
    clock.advance(START_RAMP_MS);
    for (const [given, kept] of [
      [0.4, 0.4],
      [1.7, 1],
      [-2, 0],
      [Number.NaN, 0],
    ]) {
      engine.setVolume(given!);
      expect(output.volume).toBe(kept);
    }
    engine.setVolume(0.5);
    expect(output.levels()[0]).toBe(0.5);
  });
});

describe("failures", () => {
  it("a file that can't be loaded is logged and leaves silence, with nothing ticking", () => {
    const { clock, output, engine, a, warnings } = setup();
    engine.play(RAIN);
    a.fail("status 404");
    expect(warnings).toEqual(["[focus-sound] rain can't be played (status 404); staying silent"]);
    expect(clock.ticking).toBe(0);
    // Another sound still plays.
    engine.play(STREAM);
    clock.advance(1_000);
    expect(output.levels()[1]).toBeGreaterThan(0.9);
  });

  it("waits without ticking while the output holds sound back, and goes on when it lets go", () => {
    const { clock, output, engine, a } = setup();
    output.setRunning(false);
    engine.play(RAIN);
    expect(clock.ticking).toBe(0);
    output.setRunning(true);
    expect(clock.ticking).toBe(1);
    clock.advanceUntil(() => a.position() >= 45, 60_000);
    expect(output.players[1]!.playing).toBe(true);
  });
});
