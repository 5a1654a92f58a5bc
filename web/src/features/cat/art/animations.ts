// Every animation as poses over its frames. Loops are built on a twelve-frame breath (and a tail
// sway on the same beat), so a loop's frame 12 is its frame 0 and any two loops played one after
// the other in step (as the director plays them) join without a jump. Moves (a head turning in,
// a transition) go from one resting pose to another and land on it exactly on their last frame.

import { ANIMATIONS, CAT_FRAME_PX, type AnimationInfo } from "../director";
import { mixPose, nudgePose, withPose, type Pose, type PoseChange } from "./pose";
import { FRONT, LOAF, LOAF_CLOSED, REST, SIDE, SIDE_HEADS, SIDE_TAIL_DOWN, SLEEP, STAND, halfHead } from "./poses";
import type { OverlayAnimation } from "./types";

/** Frame counts and rates of the overlay cat's own animations. */
export const OVERLAY_ANIMATIONS: Readonly<Record<OverlayAnimation, AnimationInfo>> = Object.freeze({
  walk: { frames: 12, fps: 10, group: "stand" },
  groom: { frames: 24, fps: 8, group: "side" },
  play: { frames: 12, fps: 8, group: "stand" },
  startle: { frames: 8, fps: 12, group: "stand" },
});

export type Motion = {
  /** Frame → pose, defined from 0 to `frames` (a loop's `frames` equals its 0). */
  readonly pose: (frame: number) => Pose;
  /** A loop ends where it starts; a move goes from one resting pose to another. */
  readonly loop: boolean;
};

const TAU = Math.PI * 2;
const BEAT = 12;

function smooth(t: number): number {
  const c = Math.min(1, Math.max(0, t));
  return c * c * (3 - 2 * c);
}

/**
 * Frames the breath holds each of its poses for. A cat at rest breathes in a few held steps
 * rather than a little every frame: a frame that doesn't change costs nothing to show, so a
 * resting loop paints four times a beat instead of twelve. It divides the beat, so every loop
 * still closes and the loops of a posture stay in step.
 */
const BREATH_RUN = 3;

/** The breath and the tail's sway laid over a pose, on the twelve-frame beat, in held steps. */
function alive(pose: Pose, frame: number, breath = 1.2, sway = 6): Pose {
  // Each held pose is centred on the frame it is taken at, so the rest pose spans the loop's seam.
  const held = Math.round(frame / BREATH_RUN) * BREATH_RUN;
  const s = Math.sin((TAU * held) / BEAT);
  const c = Math.cos((TAU * held) / BEAT) - 1;
  return nudgePose(pose, {
    body: { ry: breath * s, y: -breath * s },
    head: { y: -breath * 0.8 * s },
    tail: { bend: sway * c, curl: sway * 0.8 * s },
  });
}

/** A value read off a table of keyframes [frame, value], eased between them. */
function keyed(frame: number, keys: readonly (readonly [number, number])[]): number {
  if (frame <= keys[0]![0]) return keys[0]![1];
  for (let i = 1; i < keys.length; i += 1) {
    const [f1, v1] = keys[i]!;
    const [f0, v0] = keys[i - 1]!;
    if (frame <= f1) return v0 + (v1 - v0) * smooth((frame - f0) / (f1 - f0));
  }
  return keys[keys.length - 1]![1];
}

/** Eyes closing and opening once, from `at`. */
function blink(frame: number, at: number): number {
  return keyed(frame, [
    [at, 1],
    [at + 1, 0.4],
    [at + 2, 0],
    [at + 3, 0.5],
    [at + 4, 1],
  ]);
}

function loop(base: Pose, change: (frame: number, pose: Pose) => Pose = (_f, p) => p, breath?: number, sway?: number): Motion {
  return { loop: true, pose: (frame) => change(frame, alive(base, frame, breath, sway)) };
}

/**
 * From `a` to `b`, arriving at frame `arrive` and holding there to the end. A move doesn't
 * breathe: it starts and ends on its resting poses exactly, where the loops' breath is at rest.
 */
function move(a: Pose, b: Pose, arrive: number): Motion {
  return { loop: false, pose: (frame) => mixPose(a, b, smooth(frame / arrive)) };
}

/** `pose` moved `dx` to the right. */
function shifted(pose: Pose, dx: number): Pose {
  const leg = { hx: dx, px: dx };
  return nudgePose(pose, { body: { x: dx }, chest: { x: dx }, haunch: { x: dx }, head: { x: dx }, tail: { x: dx }, legs: { fn: leg, ff: leg, bn: leg, bf: leg } });
}

function eyes(pose: Pose, open: number): Pose {
  return withPose(pose, { eyes: { open } });
}

function ears(pose: Pose, left: number, right: number): Pose {
  return nudgePose(pose, { ears: { left, right } });
}

const twitch = (frame: number, at: number) =>
  keyed(frame, [
    [at, 0],
    [at + 1, -26],
    [at + 2, 6],
    [at + 3, 0],
  ]);

function yawn(base: Pose, frame: number, lift = 1): Pose {
  const open = keyed(frame, [
    [1, 0],
    [4, 1],
    [7, 1],
    [10, 0],
  ]);
  return nudgePose(
    withPose(base, {
      mouth: { kind: open > 0.02 ? "yawn" : "closed", open },
      eyes: { open: Math.min(base.eyes.open, 1 - open) },
    }),
    { head: { rot: -10 * open * lift, y: -3 * open * lift }, ears: { fold: 0.25 * open } },
  );
}

/** A glance: the head turns to `target` and back within one loop. */
function glance(target: Pose): Motion {
  return loop(SIDE, (frame, pose) => {
    const t = keyed(frame, [
      [0, 0],
      [3, 1],
      [8, 1],
      [11, 0],
    ]);
    return mixPose(pose, alive(target, frame), t);
  });
}

const side: Record<string, Motion> = {
  side_idle: loop(SIDE),
  side_idle_blink: loop(SIDE, (f, p) => eyes(p, blink(f, 5))),
  side_ear_twitch: loop(SIDE, (f, p) => ears(p, 0, twitch(f, 4))),
  side_ear_twitch_double: loop(SIDE, (f, p) => ears(p, twitch(f, 7), twitch(f, 2) + twitch(f, 6))),
  side_yawn: loop(SIDE, (f, p) => yawn(p, f)),
  side_tail_down_in: move(SIDE, SIDE_TAIL_DOWN, 11),
  side_tail_down_hold: loop(SIDE_TAIL_DOWN, undefined, 1.2, 1.5),
  side_tail_down_out: move(SIDE_TAIL_DOWN, SIDE, 11),
  side_pose_left_half: loop(halfHead("left")),
  side_pose_right_half: loop(halfHead("right")),
  side_pose_up_half: loop(halfHead("up")),
  side_pose_purr_half: loop(halfHead("purr")),
};
for (const dir of ["left", "right", "up"] as const) {
  const full = SIDE_HEADS[dir];
  side[`side_look_${dir}`] = glance(full);
  side[`side_look_${dir}_in`] = move(SIDE, full, 7);
  side[`side_look_${dir}_hold`] = loop(full, (f, p) => (dir === "up" ? p : eyes(p, blink(f, 6))));
  side[`side_look_${dir}_out`] = move(full, SIDE, 7);
}
side.side_purr_in = move(SIDE, SIDE_HEADS.purr, 7);
// Rubbing against the hand: a slow sway of the tilted head.
side.side_purr_hold = loop(SIDE_HEADS.purr, (f, p) => nudgePose(p, { head: { rot: 4 * Math.sin((TAU * f) / BEAT), x: 1.5 * Math.sin((TAU * f) / BEAT) } }));
side.side_purr_out = move(SIDE_HEADS.purr, SIDE, 7);

const FRONT_LOOK_LEFT = withPose(FRONT, { head: { turn: -0.7, rot: -5, x: 124 } });
const FRONT_LOOK_RIGHT = withPose(FRONT, { head: { turn: 0.7, rot: 5, x: 132 } });

const front: Record<string, Motion> = {
  sit_idle: loop(FRONT, (f, p) => (f >= 14 && f <= 18 ? eyes(p, blink(f, 14)) : p)),
  sit_tail: loop(FRONT, (f, p) => nudgePose(p, { tail: { bend: 30 * Math.sin((TAU * f) / 24), curl: 30 * Math.sin((TAU * f) / 24) } })),
  sit_blink: loop(FRONT, (f, p) => eyes(p, blink(f, 4))),
  sit_look: loop(FRONT, (f, p) => {
    const left = keyed(f, [
      [0, 0],
      [2, 1],
      [5, 1],
      [6, 0],
    ]);
    const right = keyed(f, [
      [5, 0],
      [6, 0],
      [8, 1],
      [10, 1],
      [12, 0],
    ]);
    return mixPose(mixPose(p, alive(FRONT_LOOK_LEFT, f), left), alive(FRONT_LOOK_RIGHT, f), right);
  }),
};

const loaf: Record<string, Motion> = {
  loaf_open: loop(LOAF, undefined, 1.2, 3),
  loaf_open_blink: loop(LOAF, (f, p) => eyes(p, blink(f, 5)), 1.2, 3),
  loaf_open_ear: loop(LOAF, (f, p) => ears(p, 0, twitch(f, 5)), 1.2, 3),
  loaf_closed: loop(LOAF_CLOSED, undefined, 1.2, 2),
  loaf_rest: loop(REST, undefined, 1.2, 1),
  loaf_doze: {
    loop: false,
    pose: (f) =>
      eyes(
        mixPose(LOAF, LOAF_CLOSED, smooth(f / 11)),
        keyed(f, [
          [0, 1],
          [3, 0.45],
          [5, 0.7],
          [8, 0.3],
          [11, 0],
        ]),
      ),
  },
  loaf_to_rest: move(LOAF_CLOSED, REST, 11),
  rest_to_loaf: move(REST, LOAF, 11),
};

function sleepBase(change?: (frame: number, pose: Pose) => Pose): Motion {
  return loop(SLEEP, change, 2, 0);
}

const sleep: Record<string, Motion> = {
  sleep_idle: sleepBase(),
  sleep_ear: sleepBase((f, p) => ears(p, twitch(f, 14), twitch(f, 6))),
  sleep_peek: sleepBase((f, p) =>
    nudgePose(
      eyes(
        p,
        keyed(f, [
          [4, 0],
          [8, 0.5],
          [15, 0.5],
          [19, 0],
        ]),
      ),
      {
        head: {
          y: -keyed(f, [
            [3, 0],
            [8, 6],
            [15, 6],
            [20, 0],
          ]),
        },
      },
    ),
  ),
  // The tip lifts and settles (twice in the long one), never dipping into the bed.
  sleep_tail: sleepBase((f, p) => nudgePose(p, { tail: { curl: -18 * (1 - Math.cos((TAU * f) / 12)) } })),
  sleep_tail_short: sleepBase((f, p) => nudgePose(p, { tail: { curl: -24 * (1 - Math.cos((TAU * f) / 12)) } })),
};

/** The waving paw, raised beside the face. */
const WAVE_PAW = { hx: 176, hy: 150, px: 230, py: 96, w: 18 };

const stand: Record<string, Motion> = {
  stand_idle: loop(STAND),
  stand_blink: loop(STAND, (f, p) => eyes(p, blink(f, 5))),
  stand_ear: loop(STAND, (f, p) => ears(p, twitch(f, 6), twitch(f, 3))),
  stand_wave: loop(STAND, (f, p) => {
    // Up over four frames, a wave to and fro, down over four.
    const up = keyed(f, [
      [0, 0],
      [1, 0.25],
      [2, 0.55],
      [3, 0.8],
      [4, 1],
      [8, 1],
      [9, 0.8],
      [10, 0.5],
      [11, 0.2],
      [12, 0],
    ]);
    const to = f >= 4 && f <= 8 ? (f % 2 === 0 ? 1 : -1) : 0;
    const waved = withPose(p, {
      over: 1,
      legs: { fn: { ...WAVE_PAW, px: WAVE_PAW.px + 7 * to, py: WAVE_PAW.py + 2 * Math.abs(to) } },
      eyes: { happy: 1 },
      mouth: { kind: "meow", open: 0.7 },
      head: { rot: 6 },
    });
    return up <= 0 ? p : mixPose(p, waved, up);
  }),
};

/** The play bow of the stretch: forelegs long on the floor, the back end up. */
const BOW: Pose = withPose(STAND, {
  body: { x: 140, y: 168, rx: 78, ry: 30, top: -10 },
  chest: { x: 186, y: 182, rx: 0, ry: 0 },
  head: { x: 232, y: 168, rot: 10, turn: 0.5 },
  eyes: { open: 0 },
  mouth: { kind: "yawn", open: 1 },
  ears: { fold: 0.3 },
  tail: { x: 66, y: 150, angle: -110, bend: 40, curl: 40, len: 88 },
  legs: {
    fn: { hx: 196, hy: 186, px: 256, py: 232, w: 18 },
    ff: { hx: 186, hy: 186, px: 244, py: 232, w: 16 },
    bn: { hx: 84, hy: 170, px: 92, py: 232, w: 20 },
    bf: { hx: 72, hy: 170, px: 76, py: 232, w: 18 },
  },
});

/** In the wide frame the square frames' box is centred: the cat moves right by this much. */
export const STRETCH_OFFSET = Math.round((CAT_FRAME_PX * ((ANIMATIONS.stretch_side?.aspect ?? 1) - 1)) / 2);

const stretch: Record<string, Motion> = {
  stretch_side: {
    loop: false,
    pose: (f) => {
      if (f <= 4) return mixPose(LOAF, BOW, smooth(f / 4));
      if (f <= 7) return BOW;
      return mixPose(BOW, STAND, smooth((f - 7) / 4));
    },
  },
};

const trans: Record<string, Motion> = {
  trans_side_to_front: move(SIDE, FRONT, 11),
  trans_front_to_side: move(FRONT, SIDE, 11),
  trans_side_to_loaf: move(SIDE, LOAF, 6),
  trans_loaf_to_side: move(LOAF, SIDE, 6),
  trans_rest_to_sleep: move(REST, SLEEP, 5),
  trans_sleep_to_rest: move(SLEEP, REST, 5),
  trans_side_to_stand: move(SIDE, STAND, 4),
  trans_stand_to_side: move(STAND, SIDE, 4),
};

function legSwing(f: number, offset: number): { dx: number; lift: number } {
  const a = (TAU * (f + offset)) / 12;
  return { dx: 16 * Math.sin(a), lift: Math.max(0, Math.cos(a)) * 10 };
}

const overlay: Record<OverlayAnimation, Motion> = {
  walk: loop(STAND, (f, p) => {
    const legs = { fn: 0, ff: 6, bn: 6, bf: 0 } as const;
    const change: Record<string, unknown> = {};
    for (const [name, offset] of Object.entries(legs)) {
      const leg = p.legs[name as keyof Pose["legs"]];
      const { dx, lift } = legSwing(f, offset);
      change[name] = { px: leg.px + dx, py: leg.py - lift };
    }
    const bob = Math.abs(Math.sin((TAU * f) / 12)) * 2;
    return nudgePose(withPose(p, { legs: change as PoseChange["legs"] }), { body: { y: -bob }, head: { y: -bob } });
  }),
  groom: loop(SIDE, (f, p) => {
    const up = keyed(f, [
      [0, 0],
      [4, 1],
      [19, 1],
      [23, 0],
    ]);
    const lick = Math.sin((TAU * f) / 5);
    const grooming = withPose(p, {
      head: { rot: 18, turn: 0.6, x: 146, y: 114 },
      eyes: { open: 0 },
      mouth: { kind: "blep", open: 0 },
      // The paw held up to the mouth, going up and down as it is licked.
      over: 1,
      legs: { fn: { hx: 150, hy: 196, px: 170 + 2 * lick, py: 150 - 5 * lick, w: 19 } },
    });
    return up <= 0 ? p : mixPose(p, grooming, up);
  }),
  play: (() => {
    // Crouched low at the front, batting at something just ahead.
    const crouch = shifted(withPose(BOW, { eyes: { open: 1 }, mouth: { kind: "closed", open: 0 }, head: { x: 214, y: 150, rot: 0 }, legs: { fn: { hx: 186, hy: 180, px: 236, py: 232, w: 18 } } }), -48);
    const paw = crouch.legs.fn;
    return loop(crouch, (f, p) => {
      const bat = Math.max(0, Math.sin((TAU * f) / 6));
      return withPose(p, { legs: { fn: { ...paw, px: paw.px + 10 * bat, py: paw.py - 46 * bat } }, tail: { curl: p.tail.curl + 30 * Math.sin((TAU * f) / 12) } });
    });
  })(),
  startle: {
    loop: false,
    pose: (f) => {
      const jump = keyed(f, [
        [0, 0],
        [2, 1],
        [4, 1],
        [7, 0],
      ]);
      const fright = keyed(f, [
        [0, 0],
        [1, 0.7],
        [2, 1],
        [5, 1],
        [7, 0],
      ]);
      const arched = withPose(STAND, {
        body: { ry: 42, y: 140, top: 0 },
        ears: { fold: 0.7 },
        tail: { angle: -110, bend: 20, curl: -20, w: 26, len: 92 },
        mouth: { kind: "meow", open: 0.6 },
      });
      return nudgePose(mixPose(STAND, arched, fright), {
        body: { y: -26 * jump },
        head: { y: -26 * jump },
        haunch: { y: -26 * jump },
        chest: { y: -26 * jump },
        tail: { y: -26 * jump },
        legs: {
          fn: { hy: -26 * jump, py: -20 * jump },
          ff: { hy: -26 * jump, py: -20 * jump },
          bn: { hy: -26 * jump, py: -20 * jump },
          bf: { hy: -26 * jump, py: -20 * jump },
        },
      });
    },
  },
};

export const MOTIONS: Readonly<Record<string, Motion>> = Object.freeze({
  ...side,
  ...front,
  ...loaf,
  ...sleep,
  ...stand,
  ...stretch,
  ...trans,
  ...overlay,
});

export function animationInfo(animation: string): AnimationInfo | undefined {
  return ANIMATIONS[animation] ?? OVERLAY_ANIMATIONS[animation as OverlayAnimation];
}
