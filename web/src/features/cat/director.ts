// The room cat's director: it decides, one step at a time, what the cat in the room plays. The
// view asks `next(now)` whenever a step has played out (or, after an "interrupt", with the frame
// at which it cut the step short) and draws what it gets; the user's taps, strokes, ticks and
// focus sessions come in through the other methods. Nothing here keeps a timer: every decision
// is made from the `now` it is handed, so the view can stop while hidden and resume with `next`,
// and tests drive it with a fake clock and a fixed seed.

/** Side of one square animation frame, in pixels. */
export const CAT_FRAME_PX = 256;
/** Frames per row of a sprite sheet. */
export const CAT_SHEET_COLUMNS = 6;

export type AnimationGroup = "stand" | "stretch" | "sleep" | "front" | "side" | "loaf" | "trans";
export type AnimationInfo = { frames: number; fps: number; group: AnimationGroup; aspect?: number };

function family(group: AnimationGroup, frames: number, fps: number, names: readonly string[]) {
  return Object.fromEntries(names.map((name) => [name, { frames, fps, group }]));
}

const SIDE_NAMES = [
  "side_idle",
  "side_idle_blink",
  "side_ear_twitch",
  "side_ear_twitch_double",
  "side_yawn",
  ...["left", "right", "up"].flatMap((dir) => [
    `side_look_${dir}`,
    `side_look_${dir}_in`,
    `side_look_${dir}_hold`,
    `side_look_${dir}_out`,
  ]),
  "side_purr_in",
  "side_purr_hold",
  "side_purr_out",
  "side_tail_down_in",
  "side_tail_down_hold",
  "side_tail_down_out",
  "side_pose_left_half",
  "side_pose_right_half",
  "side_pose_up_half",
  "side_pose_purr_half",
] as const;

/** Every animation with its frame count, rate and group. */
export const ANIMATIONS: Readonly<Record<string, AnimationInfo>> = Object.freeze({
  ...family("stand", 12, 7, ["stand_blink", "stand_ear", "stand_idle", "stand_wave"]),
  stretch_side: { frames: 12, fps: 5, group: "stretch", aspect: 1.4062 },
  ...family("sleep", 24, 5, ["sleep_ear", "sleep_idle", "sleep_peek", "sleep_tail"]),
  sleep_tail_short: { frames: 12, fps: 5, group: "sleep" },
  ...family("front", 12, 7, ["sit_blink", "sit_look"]),
  ...family("front", 24, 7, ["sit_idle", "sit_tail"]),
  ...family("side", 12, 7, SIDE_NAMES),
  ...family("loaf", 12, 3, [
    "loaf_open",
    "loaf_open_blink",
    "loaf_open_ear",
    "loaf_closed",
    "loaf_doze",
    "loaf_rest",
    "loaf_to_rest",
    "rest_to_loaf",
  ]),
  ...family("trans", 12, 7, ["trans_front_to_side", "trans_side_to_front"]),
  ...family("trans", 7, 6, ["trans_loaf_to_side", "trans_side_to_loaf"]),
  ...family("trans", 6, 5, ["trans_rest_to_sleep", "trans_sleep_to_rest"]),
  ...family("trans", 5, 7, ["trans_side_to_stand", "trans_stand_to_side"]),
});

export type Posture = "side" | "front" | "loaf" | "sleep";
export type HeadPose = "normal" | "left_half" | "right_half" | "up_half" | "purr_half" | "left" | "right" | "up" | "purr";
export type LookDirection = "left" | "right" | "up";

/** What each posture may turn into next, so the view prepares those groups' frames. */
export const POSTURE_GROUPS: Readonly<Record<Posture, readonly AnimationGroup[]>> = Object.freeze({
  side: ["side", "trans", "stand", "loaf"],
  front: ["front", "trans", "side"],
  loaf: ["loaf", "trans", "side", "sleep"],
  sleep: ["sleep", "trans", "loaf", "stretch", "stand", "side"],
});

export type Step = {
  animation: string;
  /** First frame played; 0 when absent. */
  first?: number;
  /** Last frame played; the animation's last when absent. */
  last?: number;
  /** Cross-fade from the previous step, in ms. */
  fadeMs?: number;
  purr: boolean;
};

function info(animation: string): AnimationInfo {
  const found = ANIMATIONS[animation];
  if (!found) throw new Error(`unknown cat animation "${animation}"`);
  return found;
}

export function firstFrame(step: Step): number {
  return step.first ?? 0;
}

export function lastFrame(step: Step): number {
  return step.last ?? info(step.animation).frames - 1;
}

export function stepDurationMs(step: Step): number {
  return ((lastFrame(step) - firstFrame(step) + 1) * 1000) / info(step.animation).fps;
}

/**
 * The frame the next step starts at so that the 12-frame loops stay in step: after a 12-frame
 * animation the frame after the last one played (wrapping at 12), after any other 0.
 */
export function phaseAfter(step: Step, lastPlayed: number = lastFrame(step)): number {
  return info(step.animation).frames === 12 ? (lastPlayed + 1) % 12 : 0;
}

/** Steps that always play to the end: cutting them would make the cat jump between poses. */
export function isUncuttable(animation: string): boolean {
  return (
    animation.startsWith("trans_") ||
    animation === "side_tail_down_in" ||
    animation === "side_tail_down_out" ||
    animation === "loaf_doze" ||
    animation === "loaf_to_rest" ||
    animation === "rest_to_loaf" ||
    animation === "stretch_side" ||
    animation === "stand_wave"
  );
}

/** mulberry32: a small, fast generator of numbers in [0, 1) that repeats for a seed. */
export function seededRandom(seed: number): () => number {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4_294_967_296;
  };
}

/** A whole number from `low` to `high`, both included. */
export function randomInt(random: () => number, low: number, high: number): number {
  return low + Math.floor(random() * (high - low + 1));
}

export type Point = { x: number; y: number };

/**
 * Where the cat looks after a tap: up for a tap above its head and near it across, otherwise
 * towards the side of the tap, taking into account which way the drawing faces.
 */
export function lookDirFor(tap: Point, head: Point, facing: number, width: number): LookDirection {
  const dx = tap.x - head.x;
  if (tap.y < head.y && Math.abs(dx) < 0.2 * width) return "up";
  return dx < 0 === facing >= 0 ? "left" : "right";
}

/** Night, when the cat falls asleep sooner: from 23:00 to 06:59 local time. */
export function isNight(ms: number): boolean {
  const hour = new Date(ms).getHours();
  return hour >= 23 || hour < 7;
}

type Range = readonly [number, number];

export const WHISKLY_TIMING = Object.freeze({
  frontAfterMs: [45_000, 75_000] as Range,
  sleepAfterMs: 120_000,
  nightSleepAfterMs: 60_000,
  loafOpenMs: [20_000, 30_000] as Range,
  loafClosedMs: [30_000, 60_000] as Range,
  loafRestMs: [12_000, 20_000] as Range,
  wakeTapMs: 3_000,
  lookHoldMs: 3_000,
  purrTapMs: 12_000 / 7,
  blinkEveryPasses: [2, 4] as Range,
  blinkMaxMs: 6_000,
  reducedBlinkMs: [8_000, 12_000] as Range,
});

export const FADE_MS = Object.freeze({ stand: 200, loaf: 300, sleep: 400, cut: 150, wake: 250 });

/** Loops a long look holds its pose, and a tail-down holds. */
const LOOK_HOLD_LOOPS: Range = [1, 3];
const TAIL_HOLD_LOOPS: Range = [4, 10];
/** Share of look micro-animations played as the single glance. */
const GLANCE_SHARE = 0.6;

export type MicroOption = {
  key: string;
  weight: number;
  cooldownMs?: number;
  base?: boolean;
  blink?: boolean;
};

const SECOND = 1000;

/** The micro-animations of each posture that has them (the loaf only with its eyes open). */
export function microOptions(posture: Posture, night: boolean): readonly MicroOption[] {
  switch (posture) {
    case "side":
      return [
        { key: "idle", weight: 40, base: true },
        { key: "blink", weight: 20, cooldownMs: 4 * SECOND, blink: true },
        { key: "ear", weight: 20, cooldownMs: 5 * SECOND },
        { key: "ear2", weight: 6, cooldownMs: 10 * SECOND },
        { key: "look_left", weight: 5, cooldownMs: 12 * SECOND },
        { key: "look_right", weight: 5, cooldownMs: 12 * SECOND },
        { key: "look_up", weight: 3, cooldownMs: 15 * SECOND },
        { key: "tail_down", weight: 5, cooldownMs: 60 * SECOND },
        { key: "yawn", weight: night ? 4 : 1, cooldownMs: 90 * SECOND },
      ];
    case "front":
      return [
        { key: "sit_idle", weight: 60, base: true },
        { key: "sit_blink", weight: 25, cooldownMs: 4 * SECOND, blink: true },
        { key: "sit_look", weight: 8, cooldownMs: 15 * SECOND },
        { key: "sit_tail", weight: 7, cooldownMs: 20 * SECOND },
      ];
    case "loaf":
      return [
        { key: "loaf_open", weight: 50, base: true },
        { key: "loaf_open_blink", weight: 25, cooldownMs: 4 * SECOND, blink: true },
        { key: "loaf_open_ear", weight: 25, cooldownMs: 5 * SECOND },
      ];
    case "sleep":
      return [
        { key: "sleep_idle", weight: 65, base: true },
        { key: "sleep_ear", weight: 15, cooldownMs: 15 * SECOND },
        { key: "sleep_tail_short", weight: 15, cooldownMs: 15 * SECOND },
        { key: "sleep_peek", weight: 5, cooldownMs: 60 * SECOND },
      ];
  }
}

/**
 * Picks micro-animations: blinks when due, nothing twice in a row, nothing before its cooldown.
 * A blink that is due still waits for its own cooldown, so a short run of loops never makes the
 * cat blink twice in quick succession.
 */
export class MicroPicker {
  private readonly readyAt = new Map<string, number>();
  private last: string | null = null;
  private lastBlinkAt: number;
  private loopsSinceBlink = 0;
  private blinkEvery: number;
  private reducedBlinkGap: number;

  constructor(
    private readonly random: () => number,
    now: number,
  ) {
    this.lastBlinkAt = now;
    this.blinkEvery = randomInt(random, ...WHISKLY_TIMING.blinkEveryPasses);
    this.reducedBlinkGap = randomInt(random, ...WHISKLY_TIMING.reducedBlinkMs);
  }

  pick(options: readonly MicroOption[], now: number, reduceMotion: boolean): MicroOption {
    this.loopsSinceBlink += 1;
    const base = options.find((option) => option.base) ?? options[0]!;
    const blink = options.find((option) => option.blink);
    if (blink && this.blinkDue(now, reduceMotion) && this.available(blink, now)) return this.take(blink, now);
    if (reduceMotion) return this.take(base, now);
    const candidates = options.filter(
      (option) => option === base || (option.weight > 0 && this.available(option, now)),
    );
    const total = candidates.reduce((sum, option) => sum + option.weight, 0);
    let draw = this.random() * total;
    for (const option of candidates) {
      draw -= option.weight;
      if (draw < 0) return this.take(option, now);
    }
    return this.take(candidates[candidates.length - 1]!, now);
  }

  /** Time left before each option on cooldown may play again. */
  cooldownsLeft(now: number): Record<string, number> {
    const left: Record<string, number> = {};
    for (const [key, at] of this.readyAt) if (at > now) left[key] = at - now;
    return left;
  }

  private blinkDue(now: number, reduceMotion: boolean): boolean {
    const since = now - this.lastBlinkAt;
    if (reduceMotion) return since >= this.reducedBlinkGap;
    return this.loopsSinceBlink >= this.blinkEvery || since >= WHISKLY_TIMING.blinkMaxMs;
  }

  private available(option: MicroOption, now: number): boolean {
    return option.key !== this.last && (this.readyAt.get(option.key) ?? 0) <= now;
  }

  private take(option: MicroOption, now: number): MicroOption {
    this.last = option.key;
    if (option.cooldownMs) this.readyAt.set(option.key, now + option.cooldownMs);
    if (option.blink) {
      this.lastBlinkAt = now;
      this.loopsSinceBlink = 0;
      this.blinkEvery = randomInt(this.random, ...WHISKLY_TIMING.blinkEveryPasses);
      this.reducedBlinkGap = randomInt(this.random, ...WHISKLY_TIMING.reducedBlinkMs);
    }
    return option;
  }
}

/** The head poses and the moves between them: each half pose joins its full pose and the others. */
const HEAD_LINKS: Readonly<Record<HeadPose, readonly HeadPose[]>> = {
  normal: ["left_half", "right_half", "up_half", "purr_half"],
  left_half: ["normal", "left", "right_half", "up_half", "purr_half"],
  right_half: ["normal", "right", "left_half", "up_half", "purr_half"],
  up_half: ["normal", "up", "left_half", "right_half", "purr_half"],
  purr_half: ["normal", "purr", "left_half", "right_half", "up_half"],
  left: ["left_half"],
  right: ["right_half"],
  up: ["up_half"],
  purr: ["purr_half"],
};

/** The poses from `from` to `to` along the fewest moves, both ends included. */
export function headPath(from: HeadPose, to: HeadPose): HeadPose[] {
  const cameFrom = new Map<HeadPose, HeadPose | null>([[from, null]]);
  const queue: HeadPose[] = [from];
  while (queue.length > 0) {
    const pose = queue.shift()!;
    if (pose === to) break;
    for (const nextPose of HEAD_LINKS[pose]) {
      if (!cameFrom.has(nextPose)) {
        cameFrom.set(nextPose, pose);
        queue.push(nextPose);
      }
    }
  }
  const path: HeadPose[] = [];
  for (let pose: HeadPose | null = to; pose !== null; pose = cameFrom.get(pose) ?? null) path.unshift(pose);
  return path;
}

/** The frame that shows a head pose in profile. */
const POSE_ANIMATION: Readonly<Record<HeadPose, string>> = {
  normal: "side_idle",
  left_half: "side_pose_left_half",
  right_half: "side_pose_right_half",
  up_half: "side_pose_up_half",
  purr_half: "side_pose_purr_half",
  left: "side_look_left_hold",
  right: "side_look_right_hold",
  up: "side_look_up_hold",
  purr: "side_purr_hold",
};

export type DirectorEvent =
  | { type: "interrupt" }
  | { type: "posture"; posture: Posture }
  | { type: "purr"; on: boolean; durationMs: number }
  | { type: "restart" };

export type DirectorSnapshot = {
  posture: Posture;
  pose: HeadPose;
  animation: string | null;
  untouchedMs: number;
  detox: boolean;
  cooldownsLeft: Record<string, number>;
};

type LoafStage = "open" | "closed" | "rest";
type Reaction = { pose: HeadPose; until: number; purr: boolean };
type Hold = { kind: "tail"; loops: number } | { kind: "look"; dir: LookDirection; loops: number };

const LOAF_STAGE_ANIMATION: Readonly<Record<LoafStage, string>> = {
  open: "loaf_open",
  closed: "loaf_closed",
  rest: "loaf_rest",
};

/** The crossfade that stands in for a skipped transition into a posture. */
const REDUCED_FADE: Readonly<Record<Posture, number>> = {
  side: FADE_MS.stand,
  front: FADE_MS.stand,
  loaf: FADE_MS.loaf,
  sleep: FADE_MS.sleep,
};

export class WhisklyDirector {
  /** With reduced motion the cat keeps to its base loops, blinks slowly and never cuts a step. */
  reduceMotion = false;

  private readonly random: () => number;
  private readonly listeners = new Set<(event: DirectorEvent) => void>();
  private picker!: MicroPicker;
  private posture: Posture = "side";
  private pose: HeadPose = "normal";
  private current: Step | null = null;
  private queue: Step[] = [];
  private phase = 0;
  private lastTouchAt = 0;
  private frontAt = 0;
  private detox = false;
  private petting = false;
  private pendingPurr = false;
  private pendingLook: LookDirection | null = null;
  private touchedWhileFront = false;
  private reaction: Reaction | null = null;
  private happy = false;
  private wakeRequested = false;
  private pendingPeek = false;
  private quickWake = false;
  private lastSleepTapAt: number | null = null;
  private hold: Hold | null = null;
  private loafStage: LoafStage = "open";
  private stageUntil: number | null = null;
  private nextHalf: "A" | "B" = "A";
  private purring = false;

  constructor(now: number, seed: number = now) {
    this.random = seededRandom(seed);
    this.reset(now);
  }

  subscribe(listener: (event: DirectorEvent) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  /** Back to the start: sitting in profile, just touched, nothing pending. */
  reset(now: number): void {
    this.picker = new MicroPicker(this.random, now);
    this.posture = "side";
    this.pose = "normal";
    this.current = null;
    this.queue = [];
    this.phase = 0;
    this.petting = false;
    this.pendingPurr = false;
    this.pendingLook = null;
    this.touchedWhileFront = false;
    this.reaction = null;
    this.happy = false;
    this.wakeRequested = false;
    this.pendingPeek = false;
    this.quickWake = false;
    this.lastSleepTapAt = null;
    this.hold = null;
    this.stageUntil = null;
    this.nextHalf = "A";
    this.purring = false;
    this.touch(now);
  }

  /** A reset the view hears of: it drops its step and asks for the next. */
  restart(now: number): void {
    this.reset(now);
    this.emit({ type: "restart" });
  }

  /**
   * The step to play now. `cutAtFrame` is the frame the view was showing when it cut the current
   * step short after an "interrupt"; the next step then starts in step with that frame.
   */
  next(now: number, cutAtFrame?: number): Step {
    const cut = cutAtFrame !== undefined && this.current !== null;
    this.phase = this.current ? phaseAfter(this.current, cut ? cutAtFrame : undefined) : 0;
    let step = this.queue.shift() ?? this.plan(now, cut);
    let fade: number | undefined = cut ? FADE_MS.cut : undefined;
    // With reduced motion a transition is not played: the cat cross-fades to where it leads.
    for (let guard = 0; this.reduceMotion && isUncuttable(step.animation) && guard < 16; guard += 1) {
      fade = REDUCED_FADE[this.posture];
      this.phase = 0;
      step = this.queue.shift() ?? this.plan(now, false);
    }
    if (fade !== undefined && step.fadeMs === undefined) step = { ...step, fadeMs: fade };
    this.current = step;
    if (step.purr !== this.purring) {
      this.purring = step.purr;
      this.emit({ type: "purr", on: step.purr, durationMs: step.purr ? this.purrDuration(now, step) : 0 });
    }
    return step;
  }

  tapRoom(now: number, direction: LookDirection): void {
    this.touch(now);
    switch (this.posture) {
      case "sleep": {
        const second = this.lastSleepTapAt !== null && now - this.lastSleepTapAt <= WHISKLY_TIMING.wakeTapMs;
        if (second && !this.detox) {
          this.quickWake = true;
          this.pendingPeek = false;
          this.lastSleepTapAt = null;
        } else {
          this.pendingPeek = true;
          this.lastSleepTapAt = now;
        }
        break;
      }
      case "loaf":
        // Held in the sleep chain by a session: nothing changes, so nothing is cut.
        if (this.detox) return;
        this.wakeRequested = true;
        this.pendingLook = direction;
        break;
      case "front":
        this.touchedWhileFront = true;
        this.pendingLook = direction;
        break;
      case "side":
        this.pendingLook = direction;
        break;
    }
    this.askToCut();
  }

  petStart(now: number): void {
    this.touch(now);
    this.petting = true;
    if (this.posture !== "sleep") this.pendingPurr = true;
    this.askToCut();
  }

  petEnd(now: number): void {
    this.touch(now);
    this.petting = false;
  }

  /** Something good happened: the cat stands up and waves, unless a session holds it asleep. */
  cheer(_now: number): void {
    if (this.detox) return;
    this.happy = true;
    this.askToCut();
  }

  /** A focus session or app lock: the cat must sleep while it runs, and wakes when it ends. */
  setDetox(on: boolean, now: number): void {
    if (this.detox === on) return;
    this.detox = on;
    if (!on && (this.posture === "sleep" || this.posture === "loaf")) {
      this.wakeRequested = true;
      this.touch(now);
    }
  }

  snapshot(now: number): DirectorSnapshot {
    return {
      posture: this.posture,
      pose: this.pose,
      animation: this.current?.animation ?? null,
      untouchedMs: now - this.lastTouchAt,
      detox: this.detox,
      cooldownsLeft: this.picker.cooldownsLeft(now),
    };
  }

  private emit(event: DirectorEvent): void {
    for (const listener of [...this.listeners]) listener(event);
  }

  private touch(now: number): void {
    this.lastTouchAt = now;
    this.frontAt = now + randomInt(this.random, ...WHISKLY_TIMING.frontAfterMs);
  }

  private askToCut(): void {
    if (this.reduceMotion || this.queue.length > 0) return;
    if (this.current && isUncuttable(this.current.animation)) return;
    this.emit({ type: "interrupt" });
  }

  private setPosture(posture: Posture): void {
    if (this.posture === posture) return;
    this.posture = posture;
    this.emit({ type: "posture", posture });
  }

  private sleepDue(now: number): boolean {
    const after = isNight(now) ? WHISKLY_TIMING.nightSleepAfterMs : WHISKLY_TIMING.sleepAfterMs;
    return this.detox || now - this.lastTouchAt >= after;
  }

  private reactionActive(now: number): boolean {
    const reaction = this.reaction;
    return reaction !== null && (reaction.until > now || (reaction.purr && this.petting));
  }

  private wantsSide(now: number): boolean {
    return (
      this.pendingPurr ||
      this.petting ||
      this.happy ||
      this.pendingLook !== null ||
      this.reactionActive(now) ||
      this.touchedWhileFront ||
      this.sleepDue(now)
    );
  }

  private purrDuration(now: number, step: Step): number {
    const reaction = this.reaction;
    return reaction?.purr ? Math.max(reaction.until - now, stepDurationMs(step)) : stepDurationMs(step);
  }

  /** Plays `steps` one after another, without interrupts; returns the first. */
  private chain(steps: Step[]): Step {
    const [first, ...rest] = steps;
    this.queue.push(...rest);
    return first!;
  }

  private plan(now: number, cut: boolean): Step {
    switch (this.posture) {
      case "side":
        return this.planSide(now);
      case "front":
        return this.planFront(now);
      case "loaf":
        return this.planLoaf(now);
      case "sleep":
        return this.planSleep(now, cut);
    }
  }

  private loopFromPhase(animation: string, purr = false): Step {
    return this.phase === 0 ? { animation, purr } : { animation, first: this.phase, purr };
  }

  private planSide(now: number): Step {
    const hold = this.hold;
    if (hold?.kind === "tail") {
      if (hold.loops > 0) {
        hold.loops -= 1;
        return { animation: "side_tail_down_hold", purr: false };
      }
      this.hold = null;
      return { animation: "side_tail_down_out", purr: false };
    }
    if (hold?.kind === "look") {
      if (hold.loops > 0 && !this.wantsSide(now)) {
        hold.loops -= 1;
        return { animation: `side_look_${hold.dir}_hold`, purr: false };
      }
      this.hold = null;
      return { animation: `side_look_${hold.dir}_out`, purr: false };
    }

    if (this.pendingPurr) {
      this.pendingPurr = false;
      this.pendingLook = null;
      this.reaction = { pose: "purr", until: now + WHISKLY_TIMING.purrTapMs, purr: true };
    } else if (this.pendingLook !== null) {
      if (!this.reactionActive(now) || !this.reaction!.purr) {
        this.reaction = { pose: this.pendingLook, until: now + WHISKLY_TIMING.lookHoldMs, purr: false };
      }
      this.pendingLook = null;
    }
    this.touchedWhileFront = false;

    if (this.reaction && this.reactionActive(now)) {
      const target = this.reaction.pose;
      if (this.pose !== target) return this.moveHead(target, this.reaction.purr);
      return this.loopFromPhase(POSE_ANIMATION[target], this.reaction.purr);
    }
    this.reaction = null;
    if (this.pose !== "normal") return this.moveHead("normal", false);

    if (this.happy) {
      this.happy = false;
      return this.chain([
        { animation: "trans_side_to_stand", purr: false },
        { animation: "stand_wave", purr: false },
        { animation: "stand_idle", purr: false },
        { animation: "trans_stand_to_side", purr: false },
      ]);
    }
    if (this.phase !== 0) return this.loopFromPhase("side_idle");
    if (this.sleepDue(now)) {
      this.setPosture("loaf");
      this.loafStage = "open";
      this.stageUntil = null;
      return this.chain([
        { animation: "side_yawn", purr: false },
        { animation: "trans_side_to_loaf", purr: false },
      ]);
    }
    if (now >= this.frontAt) {
      // Once per touch: after turning back the cat stays in profile until touched again.
      this.frontAt = Number.POSITIVE_INFINITY;
      this.setPosture("front");
      this.nextHalf = "B";
      return this.chain([
        { animation: "trans_side_to_front", purr: false },
        { animation: "sit_idle", first: 0, last: 11, purr: false },
      ]);
    }
    return this.sideMicro(now);
  }

  /** One move of the head towards `target`: a single frame of the next pose, at the phase. */
  private moveHead(target: HeadPose, purr: boolean): Step {
    const path = headPath(this.pose, target);
    this.pose = path[1] ?? target;
    return { animation: POSE_ANIMATION[this.pose], first: this.phase, last: this.phase, purr };
  }

  private sideMicro(now: number): Step {
    const option = this.picker.pick(microOptions("side", isNight(now)), now, this.reduceMotion);
    switch (option.key) {
      case "idle":
        return { animation: "side_idle", purr: false };
      case "blink":
        return { animation: "side_idle_blink", purr: false };
      case "ear":
        return { animation: "side_ear_twitch", purr: false };
      case "ear2":
        return { animation: "side_ear_twitch_double", purr: false };
      case "yawn":
        return { animation: "side_yawn", purr: false };
      case "tail_down":
        this.hold = { kind: "tail", loops: randomInt(this.random, ...TAIL_HOLD_LOOPS) };
        return { animation: "side_tail_down_in", purr: false };
      default: {
        const dir = option.key.slice("look_".length) as LookDirection;
        if (this.random() < GLANCE_SHARE) return { animation: `side_look_${dir}`, purr: false };
        this.hold = { kind: "look", dir, loops: randomInt(this.random, ...LOOK_HOLD_LOOPS) };
        return { animation: `side_look_${dir}_in`, purr: false };
      }
    }
  }

  private planFront(now: number): Step {
    if (this.wantsSide(now)) {
      this.setPosture("side");
      this.pose = "normal";
      return { animation: "trans_front_to_side", purr: false };
    }
    const option = this.picker.pick(microOptions("front", false), now, this.reduceMotion);
    if (option.key === "sit_idle") return this.half("sit_idle", false);
    return { animation: option.key, purr: false };
  }

  /** The next half of a 24-frame idle. */
  private half(animation: string, purr: boolean): Step {
    const half = this.nextHalf;
    this.nextHalf = half === "A" ? "B" : "A";
    return half === "A" ? { animation, first: 0, last: 11, purr } : { animation, first: 12, last: 23, purr };
  }

  private stageLength(stage: LoafStage): Range {
    if (stage === "open") return WHISKLY_TIMING.loafOpenMs;
    if (stage === "closed") return WHISKLY_TIMING.loafClosedMs;
    return WHISKLY_TIMING.loafRestMs;
  }

  private planLoaf(now: number): Step {
    if ((this.wakeRequested || this.happy) && !this.detox) {
      this.wakeRequested = false;
      const stage = this.loafStage;
      this.setPosture("side");
      this.pose = "normal";
      this.touch(now);
      const back: Step = { animation: "trans_loaf_to_side", purr: false };
      if (stage === "open") return back;
      if (stage === "closed") return this.chain([{ animation: "loaf_open_blink", purr: false }, back]);
      return this.chain([{ animation: "rest_to_loaf", purr: false }, back]);
    }
    if (this.petting || this.pendingPurr) {
      // Stroked while settling: the same stage with a purr, and the eyes open again.
      this.pendingPurr = false;
      const step: Step = { animation: LOAF_STAGE_ANIMATION[this.loafStage], purr: true };
      this.loafStage = "open";
      this.stageUntil = null;
      return step;
    }
    if (this.stageUntil === null) this.stageUntil = now + randomInt(this.random, ...this.stageLength(this.loafStage));
    if (now >= this.stageUntil) {
      this.stageUntil = null;
      if (this.loafStage === "open") {
        this.loafStage = "closed";
        return { animation: "loaf_doze", purr: false };
      }
      if (this.loafStage === "closed") {
        this.loafStage = "rest";
        return { animation: "loaf_to_rest", purr: false };
      }
      this.setPosture("sleep");
      this.nextHalf = "A";
      return { animation: "trans_rest_to_sleep", purr: false };
    }
    if (this.loafStage === "open") {
      return { animation: this.picker.pick(microOptions("loaf", false), now, this.reduceMotion).key, purr: false };
    }
    return { animation: LOAF_STAGE_ANIMATION[this.loafStage], purr: false };
  }

  private planSleep(now: number, cut: boolean): Step {
    const lastWasPeek = this.current?.animation === "sleep_peek";
    const outOfSleep: Step = cut
      ? { animation: "loaf_rest", fadeMs: FADE_MS.wake, purr: false }
      : { animation: "trans_sleep_to_rest", purr: false };
    if (this.quickWake) {
      this.quickWake = false;
      this.setPosture("loaf");
      this.loafStage = "open";
      this.stageUntil = null;
      return this.chain([outOfSleep, { animation: "rest_to_loaf", purr: false }]);
    }
    if (this.detox) this.happy = false;
    if ((this.happy || this.wakeRequested) && !this.detox) {
      const happy = this.happy;
      this.happy = false;
      this.wakeRequested = false;
      this.pendingPeek = false;
      this.setPosture("side");
      this.pose = "normal";
      this.touch(now);
      // The peek comes first unless the cat just peeked; cut mid-peek, it fades out of sleep.
      return this.chain([
        ...(lastWasPeek ? [outOfSleep] : [{ animation: "sleep_peek", purr: false }, { animation: "trans_sleep_to_rest", purr: false }]),
        { animation: "rest_to_loaf", purr: false },
        { animation: "loaf_open_blink", purr: false },
        { animation: "stretch_side", purr: false },
        ...(happy ? [{ animation: "stand_wave", purr: false }] : []),
        { animation: "stand_idle", purr: false },
        { animation: "trans_stand_to_side", purr: false },
      ]);
    }
    if (this.pendingPeek) {
      this.pendingPeek = false;
      return { animation: "sleep_peek", purr: this.petting };
    }
    const option = this.picker.pick(microOptions("sleep", false), now, this.reduceMotion);
    if (option.key === "sleep_idle") return this.half("sleep_idle", this.petting);
    return { animation: option.key, purr: this.petting };
  }
}
