import { describe, expect, it } from "vitest";
import {
  ANIMATIONS,
  MicroPicker,
  WHISKLY_TIMING,
  WhisklyDirector,
  firstFrame,
  headPath,
  isNight,
  lookDirFor,
  microOptions,
  phaseAfter,
  seededRandom,
  stepDurationMs,
  type DirectorEvent,
  type Posture,
  type Step,
} from "./director";

const at = (hour: number, minute: number) => new Date(2026, 5, 10, hour, minute).getTime();
const AFTERNOON = at(14, 0);

/** Plays the director's steps back to back, as the view does, on a clock the test moves. */
class Player {
  readonly steps: { at: number; step: Step }[] = [];
  interrupts = 0;
  step!: Step;
  startedAt = 0;
  private cutAsked = false;

  constructor(
    readonly director: WhisklyDirector,
    now: number,
    private readonly onStep: (player: Player) => void = () => {},
  ) {
    director.subscribe((event) => {
      if (event.type !== "interrupt") return;
      this.interrupts += 1;
      this.cutAsked = true;
    });
    this.begin(now, director.next(now));
  }

  get end(): number {
    return this.startedAt + stepDurationMs(this.step);
  }

  get posture(): Posture {
    return this.director.snapshot(this.startedAt).posture;
  }

  advanceTo(time: number): void {
    while (this.end <= time) this.begin(this.end, this.director.next(this.end));
  }

  /** Does something at `time`; when the director asks, the current step is cut there. */
  act(time: number, action: (director: WhisklyDirector) => void): void {
    this.advanceTo(time);
    this.cutAsked = false;
    action(this.director);
    if (!this.cutAsked) return;
    const fps = ANIMATIONS[this.step.animation]!.fps;
    const frame = firstFrame(this.step) + Math.floor(((time - this.startedAt) * fps) / 1000);
    this.begin(time, this.director.next(time, frame));
  }

  /** Plays on until a step satisfies `found`, or fails after `limitMs`. */
  until(found: (step: Step, player: Player) => boolean, limitMs = 900_000): Step {
    const deadline = this.startedAt + limitMs;
    while (!found(this.step, this)) {
      if (this.startedAt > deadline) throw new Error("the awaited step never came");
      this.begin(this.end, this.director.next(this.end));
    }
    return this.step;
  }

  since(time: number): string[] {
    return this.steps.filter((entry) => entry.at >= time).map((entry) => entry.step.animation);
  }

  private begin(time: number, step: Step): void {
    this.startedAt = time;
    this.step = step;
    this.steps.push({ at: time, step });
    this.onStep(this);
  }
}

function asleep(seed: number, start = AFTERNOON): Player {
  const player = new Player(new WhisklyDirector(start, seed), start);
  player.until((step, p) => p.posture === "sleep" && step.animation === "sleep_idle");
  return player;
}

describe("the room cat's director", () => {
  it.each([
    [AFTERNOON, 120_000, 1],
    [AFTERNOON, 120_000, 2],
    [at(23, 30), 60_000, 1],
    [at(23, 30), 60_000, 2],
  ])("left untouched from %s starts the sleep chain after %s ms (seed %s)", (start, after, seed) => {
    const player = new Player(new WhisklyDirector(start, seed), start);
    const yawn = player.until((step, p) => step.animation === "side_yawn" && p.posture === "loaf");
    const startedAfter = player.startedAt - start;
    expect(yawn.animation).toBe("side_yawn");
    expect(startedAfter).toBeGreaterThanOrEqual(after);
    // At most the step then playing, the turn back from facing front and a part-loop.
    expect(startedAfter).toBeLessThan(after + 7_000);
    expect(player.since(start + startedAfter)).toEqual(["side_yawn"]);
    player.until((step) => step.animation === "sleep_idle");
    expect(player.since(start)).toEqual(expect.arrayContaining(["trans_side_to_loaf", "loaf_doze", "loaf_to_rest", "trans_rest_to_sleep"]));
  });

  it("turns to face the user 45 to 75 s after the last touch", () => {
    for (const seed of [1, 2, 3, 4]) {
      const player = new Player(new WhisklyDirector(AFTERNOON, seed), AFTERNOON);
      player.until((step) => step.animation === "trans_side_to_front");
      const after = player.startedAt - AFTERNOON;
      expect(after).toBeGreaterThanOrEqual(45_000);
      expect(after).toBeLessThan(75_000 + 2_000);
    }
  });

  it.each([
    ["2 s apart: a peek, then its eyes open into the loaf", 2_000, "loaf"],
    ["4 s apart: two peeks", 4_000, "sleep"],
  ] as const)("taps on a sleeping cat %s", (_, gap, posture) => {
    const player = asleep(7);
    const first = player.startedAt + 500;
    player.act(first, (director) => director.tapRoom(first, "left"));
    expect(player.step.animation).toBe("sleep_peek");
    player.act(first + gap, (director) => director.tapRoom(first + gap, "left"));
    if (posture === "loaf") {
      expect(player.since(first + gap)[0]).toBe("loaf_rest");
      expect(player.step.fadeMs).toBe(250);
      player.advanceTo(player.end);
      expect(player.step.animation).toBe("rest_to_loaf");
    } else {
      expect(player.since(first + gap)).toEqual(["sleep_peek"]);
    }
    expect(player.posture).toBe(posture);
  });

  it("stays asleep through a cheer while a session runs, and wakes when it ends", () => {
    const player = new Player(new WhisklyDirector(AFTERNOON, 3), AFTERNOON);
    player.director.setDetox(true, AFTERNOON);
    player.until((step, p) => p.posture === "sleep" && step.animation.startsWith("sleep_"));
    const cheeredAt = player.startedAt + 100;
    player.act(cheeredAt, (director) => director.cheer(cheeredAt));
    player.advanceTo(cheeredAt + 60_000);
    expect(player.since(cheeredAt).every((name) => name.startsWith("sleep_"))).toBe(true);
    const endedAt = player.startedAt + 100;
    player.act(endedAt, (director) => director.setDetox(false, endedAt));
    player.until((step) => step.animation === "trans_stand_to_side", 60_000);
    expect(player.since(endedAt)).toEqual(expect.arrayContaining(["stretch_side", "stand_idle"]));
    expect(player.since(endedAt)).not.toContain("stand_wave");
    player.advanceTo(player.end);
    expect(player.posture).toBe("side");
  });

  it("wakes a loafing cat when the session ends", () => {
    const player = new Player(new WhisklyDirector(AFTERNOON, 4), AFTERNOON);
    player.director.setDetox(true, AFTERNOON);
    player.until((step, p) => p.posture === "loaf" && step.animation === "loaf_closed");
    const tappedAt = player.startedAt + 50;
    player.act(tappedAt, (director) => director.tapRoom(tappedAt, "up"));
    expect(player.interrupts).toBe(0);
    const endedAt = player.startedAt + 100;
    player.act(endedAt, (director) => director.setDetox(false, endedAt));
    player.until((step) => step.animation === "trans_loaf_to_side", 60_000);
    player.advanceTo(player.end + 10_000);
    expect(player.posture).toBe("side");
    expect(player.since(endedAt)).not.toContain("trans_rest_to_sleep");
  });

  it("wakes happy on a cheer without a session: peek, stretch and a wave", () => {
    const player = asleep(5);
    const cheeredAt = player.startedAt + 100;
    player.act(cheeredAt, (director) => director.cheer(cheeredAt));
    player.until((step) => step.animation === "trans_stand_to_side", 60_000);
    expect(player.since(cheeredAt)).toEqual([
      "sleep_peek",
      "trans_sleep_to_rest",
      "rest_to_loaf",
      "loaf_open_blink",
      "stretch_side",
      "stand_wave",
      "stand_idle",
      "trans_stand_to_side",
    ]);
  });

  function scripted(seed: number): string[] {
    const start = AFTERNOON + seed;
    const director = new WhisklyDirector(start, seed);
    const events: string[] = [];
    director.subscribe((event) => events.push(JSON.stringify(event)));
    let now = start;
    let cutAt: number | undefined;
    const out: string[] = [];
    for (let index = 0; index < 500; index += 1) {
      const step = director.next(now, cutAt);
      out.push(JSON.stringify(step));
      cutAt = undefined;
      const duration = stepDurationMs(step);
      if (index % 37 === 5) director.tapRoom(now + duration / 2, index % 2 ? "left" : "up");
      if (index % 53 === 9) director.petStart(now + duration / 3);
      if (index % 53 === 12) director.petEnd(now);
      if (index % 101 === 50) director.cheer(now);
      if (index % 211 === 100) director.setDetox(index % 2 === 0, now);
      if (events.at(-1) === '{"type":"interrupt"}') {
        events.push("cut");
        cutAt = firstFrame(step) + 2;
        now += (3 * 1000) / ANIMATIONS[step.animation]!.fps;
      } else {
        now += duration;
      }
    }
    return [...out, ...events];
  }

  it("plays the same 500 steps twice from the same seed, and others from another", () => {
    const once = scripted(42);
    expect(scripted(42)).toEqual(once);
    expect(scripted(43)).not.toEqual(once);
    expect(once).toContain("cut");
  });

  it.each([
    ["a whole 12-frame step", { animation: "side_idle", purr: false }, undefined, 0],
    ["a 12-frame step cut at frame 5", { animation: "side_idle", purr: false }, 5, 6],
    ["a single frame at 3", { animation: "side_pose_left_half", first: 3, last: 3, purr: false }, undefined, 4],
    ["a 24-frame step", { animation: "sleep_idle", purr: false }, undefined, 0],
    ["the second half of a 24-frame idle", { animation: "sit_idle", first: 12, last: 23, purr: false }, undefined, 0],
    ["a 24-frame step cut at frame 5", { animation: "sit_idle", purr: false }, 5, 0],
    ["a 7-frame transition", { animation: "trans_side_to_loaf", purr: false }, undefined, 0],
  ] as const)("phase after %s", (_, step, cut, phase) => {
    expect(phaseAfter(step, cut)).toBe(phase);
  });

  it("after a tap cut at frame 5, turns the head one pose a frame from frame 6, along the shortest path", () => {
    const player = new Player(new WhisklyDirector(AFTERNOON, 9), AFTERNOON);
    player.until((step) => step.animation === "side_idle" && firstFrame(step) === 0);
    const tappedAt = player.startedAt + (5 * 1000) / 7 + 10;
    player.act(tappedAt, (director) => director.tapRoom(tappedAt, "right"));
    expect(player.step).toMatchObject({ animation: "side_pose_right_half", first: 6, last: 6, fadeMs: 150 });
    player.advanceTo(player.end);
    expect(player.step).toMatchObject({ animation: "side_look_right_hold", first: 7 });
    player.advanceTo(tappedAt + WHISKLY_TIMING.lookHoldMs + 2_000);
    expect(player.since(tappedAt + WHISKLY_TIMING.lookHoldMs - 2_000)).toEqual(
      expect.arrayContaining(["side_pose_right_half", "side_idle"]),
    );
    expect(player.director.snapshot(player.startedAt).pose).toBe("normal");
  });

  it.each([
    ["normal", "left", ["normal", "left_half", "left"]],
    ["left", "right", ["left", "left_half", "right_half", "right"]],
    ["up", "normal", ["up", "up_half", "normal"]],
    ["purr", "up", ["purr", "purr_half", "up_half", "up"]],
    ["right_half", "right_half", ["right_half"]],
  ] as const)("head path from %s to %s", (from, to, path) => {
    expect(headPath(from, to)).toEqual(path);
  });

  const UNCUTTABLE = [
    "trans_side_to_front",
    "trans_front_to_side",
    "trans_side_to_loaf",
    "loaf_doze",
    "loaf_to_rest",
    "trans_rest_to_sleep",
    "trans_sleep_to_rest",
    "rest_to_loaf",
    "stretch_side",
    "stand_wave",
    "trans_side_to_stand",
    "trans_stand_to_side",
    "side_tail_down_in",
    "side_tail_down_out",
  ];

  it.each(UNCUTTABLE)("never asks to cut %s", (target) => {
    for (let seed = 1; seed <= 60; seed += 1) {
      let early = false;
      let woke = false;
      let probed: number | null = null;
      const player = new Player(new WhisklyDirector(AFTERNOON, seed), AFTERNOON, (p) => {
        // A cheer early on brings the stand-up; one on the sleeping cat brings the wake chain.
        if (!early && p.startedAt - AFTERNOON > 10_000) {
          early = true;
          p.director.cheer(p.startedAt);
        }
        if (!woke && p.step.animation === "sleep_idle") {
          woke = true;
          p.director.cheer(p.startedAt);
        }
      });
      try {
        player.until((step) => step.animation === target, 400_000);
      } catch {
        continue;
      }
      probed = player.startedAt + stepDurationMs(player.step) / 2;
      const before = player.interrupts;
      player.act(probed, (director) => {
        director.tapRoom(probed!, "up");
        director.petStart(probed!);
        director.petEnd(probed!);
      });
      expect(player.interrupts, `seed ${seed}`).toBe(before);
      return;
    }
    throw new Error(`no run reached ${target}`);
  });

  it("tells its subscribers of postures, purrs and a restart, and shows its state in a snapshot", () => {
    const director = new WhisklyDirector(AFTERNOON, 6);
    const events: DirectorEvent[] = [];
    director.subscribe((event) => events.push(event));
    const player = new Player(director, AFTERNOON);
    player.until((step) => step.animation === "side_idle");
    const pettedAt = player.startedAt + 200;
    player.act(pettedAt, (d) => d.petStart(pettedAt));
    player.advanceTo(pettedAt + 5_000);
    expect(events).toContainEqual({ type: "purr", on: true, durationMs: expect.any(Number) });
    expect(player.step.purr).toBe(true);
    player.act(pettedAt + 5_000, (d) => d.petEnd(pettedAt + 5_000));
    player.advanceTo(pettedAt + 10_000);
    expect(events.filter((event) => event.type === "purr").map((event) => event.type === "purr" && event.on)).toEqual([true, false]);
    const snapshot = director.snapshot(pettedAt + 10_000);
    expect(snapshot).toMatchObject({ posture: "side", pose: "normal", detox: false, untouchedMs: 5_000 });
    player.until((step) => step.animation === "sleep_idle");
    expect(events.filter((event) => event.type === "posture")).toEqual([
      { type: "posture", posture: "front" },
      { type: "posture", posture: "side" },
      { type: "posture", posture: "loaf" },
      { type: "posture", posture: "sleep" },
    ]);
    director.restart(player.startedAt);
    expect(events.at(-1)).toEqual({ type: "restart" });
    expect(director.snapshot(player.startedAt)).toMatchObject({ posture: "side", animation: null, untouchedMs: 0 });
  });

  it("purrs through a stroke while settling, in the same stage, and opens its eyes again", () => {
    const player = new Player(new WhisklyDirector(AFTERNOON, 8), AFTERNOON);
    player.until((step) => step.animation === "loaf_closed");
    const strokedAt = player.startedAt + 100;
    player.act(strokedAt, (d) => {
      d.petStart(strokedAt);
      d.petEnd(strokedAt + 50);
    });
    player.advanceTo(player.end);
    const after = player.steps.filter((entry) => entry.at >= strokedAt).map((entry) => entry.step);
    expect(after[0]).toMatchObject({ animation: "loaf_closed", purr: true });
    expect(["loaf_open", "loaf_open_blink", "loaf_open_ear"]).toContain(after[1]!.animation);
    expect(player.posture).toBe("loaf");
  });

  it("asks to cut an idle loop on a tap", () => {
    const player = new Player(new WhisklyDirector(AFTERNOON, 1), AFTERNOON);
    player.until((step) => step.animation === "side_idle");
    player.act(player.startedAt + 300, (director) => director.tapRoom(player.startedAt + 300, "left"));
    expect(player.interrupts).toBe(1);
  });

  it("with reduced motion plays no transition, cuts nothing and crossfades between postures", () => {
    const director = new WhisklyDirector(AFTERNOON, 11);
    director.reduceMotion = true;
    const player = new Player(director, AFTERNOON);
    player.until((step, p) => p.posture === "sleep" && step.animation === "sleep_idle");
    const tappedAt = player.startedAt + 100;
    player.act(tappedAt, (d) => d.tapRoom(tappedAt, "left"));
    player.act(tappedAt + 1_000, (d) => d.tapRoom(tappedAt + 1_000, "left"));
    player.advanceTo(tappedAt + 120_000);
    const played = player.steps.map((entry) => entry.step);
    expect(player.interrupts).toBe(0);
    expect(played.filter((step) => step.animation.startsWith("trans_") || step.animation === "stretch_side")).toEqual([]);
    expect(played.some((step) => step.fadeMs === 400)).toBe(true);
  });
});

describe("picking micro-animations", () => {
  const LOOP_MS = (12 * 1000) / 7;

  it.each(["side", "front", "loaf", "sleep"] as const)(
    "over 1,000 picks in %s, nothing but the base repeats the last or plays within its cooldown",
    (posture) => {
      const options = microOptions(posture, false);
      const picker = new MicroPicker(seededRandom(17), 0);
      const lastTaken = new Map<string, number>();
      let last: string | null = null;
      let lastBlink = 0;
      for (let pick = 0, now = 0; pick < 1000; pick += 1, now += LOOP_MS) {
        const option = picker.pick(options, now, false);
        if (!option.base) {
          expect(option.key).not.toBe(last);
          const previous = lastTaken.get(option.key);
          if (previous !== undefined) expect(now - previous).toBeGreaterThanOrEqual(option.cooldownMs!);
        }
        if (option.blink) {
          expect(now - lastBlink).toBeLessThanOrEqual(WHISKLY_TIMING.blinkMaxMs + LOOP_MS);
          lastBlink = now;
        }
        lastTaken.set(option.key, now);
        last = option.key;
      }
      expect(new Set(lastTaken.keys()).size).toBe(options.length);
    },
  );

  it("with reduced motion takes the base and blinks every 8 to 12 s", () => {
    for (const posture of ["side", "front", "loaf"] as const) {
      const picker = new MicroPicker(seededRandom(5), 0);
      const blinks: number[] = [];
      for (let pick = 0, now = 0; pick < 400; pick += 1, now += LOOP_MS) {
        const option = picker.pick(microOptions(posture, false), now, true);
        if (option.blink) blinks.push(now);
        else expect(option.base).toBe(true);
      }
      const gaps = blinks.map((time, index) => time - (blinks[index - 1] ?? 0));
      expect(gaps.length).toBeGreaterThan(40);
      for (const gap of gaps) {
        expect(gap).toBeGreaterThanOrEqual(8_000);
        expect(gap).toBeLessThan(12_000 + LOOP_MS);
      }
    }
  });
});

describe("helpers", () => {
  it.each([
    ["above the head and near it across", { x: 105, y: 10 }, 1, "up"],
    ["above but far across, facing right", { x: 10, y: 10 }, 1, "left"],
    ["to the left, facing right", { x: 10, y: 200 }, 1, "left"],
    ["to the right, facing right", { x: 300, y: 200 }, 1, "right"],
    ["to the left, facing left", { x: 10, y: 200 }, -1, "right"],
    ["to the right, facing left", { x: 300, y: 200 }, -1, "left"],
    ["below the head and near it across", { x: 100, y: 300 }, 1, "right"],
  ] as const)("looks at a tap %s", (_, tap, facing, dir) => {
    expect(lookDirFor(tap, { x: 100, y: 100 }, facing, 200)).toBe(dir);
  });

  it.each([
    [at(22, 59), false],
    [at(23, 0), true],
    [at(3, 0), true],
    [at(6, 59), true],
    [at(7, 0), false],
  ])("isNight(%s) is %s", (time, night) => {
    expect(isNight(time)).toBe(night);
  });

  it("draws evenly from [0, 1) and repeats for a seed", () => {
    const draw = seededRandom(2026);
    const values = Array.from({ length: 10_000 }, draw);
    expect(Math.min(...values)).toBeGreaterThanOrEqual(0);
    expect(Math.max(...values)).toBeLessThan(1);
    expect(values.filter((value) => value < 0.5).length).toBeGreaterThan(4_800);
    expect(values.filter((value) => value < 0.5).length).toBeLessThan(5_200);
    expect(Array.from({ length: 5 }, seededRandom(2026))).toEqual(values.slice(0, 5));
  });
});
