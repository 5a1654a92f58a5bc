// A pose is every number the rig needs to draw one frame: where the body, head, limbs and tail
// are and how the face looks. Keyframes are poses; the frames between them are poses mixed by
// `mixPose`, so a transition moves every part at once instead of cutting between drawings.

export type Mouth = "closed" | "yawn" | "blep" | "meow";

/** One leg: from its root inside the body to the ground contact under its paw. */
export type Leg = {
  readonly hx: number;
  readonly hy: number;
  readonly px: number;
  /** The lowest point of the paw. */
  readonly py: number;
  /** Thickness; 0 hides the leg and its paw. */
  readonly w: number;
};

export type Pose = {
  /** An egg: centre, half-width, half-height, the top's shift towards the head, a flatter bottom. */
  readonly body: { readonly x: number; readonly y: number; readonly rx: number; readonly ry: number; readonly top: number; readonly flat: number };
  /** The light chest or belly, an oval inside the body; rx 0 hides it. */
  readonly chest: { readonly x: number; readonly y: number; readonly rx: number; readonly ry: number };
  /** The sitting thigh; r 0 hides it. */
  readonly haunch: { readonly x: number; readonly y: number; readonly r: number };
  /**
   * `turn` −1..1 moves the face from the drawing's left to its right (0 faces the viewer);
   * `up` −1..1 lifts the gaze; `rot` tilts the whole head in degrees.
   */
  readonly head: { readonly x: number; readonly y: number; readonly r: number; readonly rot: number; readonly turn: number; readonly up: number };
  /** Extra angle of each ear in degrees (positive turns its tip outwards), and how far both fold back. */
  readonly ears: { readonly left: number; readonly right: number; readonly fold: number };
  /** 1 open, 0.5 half, 0 closed; `happy` draws closed smiling eyes instead. */
  readonly eyes: { readonly open: number; readonly happy: number };
  readonly mouth: { readonly kind: Mouth; readonly open: number };
  /**
   * The tail from its root: starting angle (degrees, 0 = to the right, 90 = down), how much it
   * bends along its length, where the tip curls, length and thickness, and whether it lies in
   * front of the body (1) or behind it (0).
   */
  readonly tail: {
    readonly x: number;
    readonly y: number;
    readonly angle: number;
    readonly bend: number;
    readonly curl: number;
    readonly len: number;
    readonly w: number;
    readonly front: number;
  };
  /** 1 draws the near foreleg over the head (a wave, a paw being licked), 0 under it. */
  readonly over: number;
  /** Front near, front far, back near, back far. */
  readonly legs: { readonly fn: Leg; readonly ff: Leg; readonly bn: Leg; readonly bf: Leg };
};

type Mixable = number | string | { readonly [key: string]: Mixable };

function mixValue<T extends Mixable>(a: T, b: T, t: number): T {
  if (typeof a === "number" && typeof b === "number") return (a + (b - a) * t) as T;
  if (typeof a === "string" || typeof b === "string") return t < 0.5 ? a : b;
  const out: Record<string, Mixable> = {};
  for (const key of Object.keys(a)) {
    out[key] = mixValue((a as Record<string, Mixable>)[key]!, (b as Record<string, Mixable>)[key]!, t);
  }
  return out as T;
}

/** The pose `t` of the way from `a` to `b`; words (the mouth) switch halfway. */
export function mixPose(a: Pose, b: Pose, t: number): Pose {
  if (t <= 0) return a;
  if (t >= 1) return b;
  return mixValue(a as unknown as Mixable, b as unknown as Mixable, t) as unknown as Pose;
}

type DeepPartial<T> = { readonly [K in keyof T]?: T[K] extends object ? DeepPartial<T[K]> : T[K] };
export type PoseChange = DeepPartial<Pose>;

/** `pose` with some of its values replaced. */
export function withPose(pose: Pose, change: PoseChange): Pose {
  const out: Record<string, unknown> = { ...pose };
  for (const [key, value] of Object.entries(change)) {
    const current = (pose as Record<string, unknown>)[key];
    out[key] =
      value !== null && typeof value === "object" && typeof current === "object"
        ? withPose(current as Pose, value as PoseChange)
        : value;
  }
  return out as Pose;
}

/** Adds `delta` to the numbers of `pose` named in it (for wobbles laid over a pose). */
export function nudgePose(pose: Pose, delta: PoseChange): Pose {
  const out: Record<string, unknown> = { ...pose };
  for (const [key, value] of Object.entries(delta)) {
    const current = (pose as Record<string, unknown>)[key];
    if (typeof value === "number" && typeof current === "number") out[key] = current + value;
    else if (value !== null && typeof value === "object") out[key] = nudgePose(current as Pose, value as PoseChange);
  }
  return out as Pose;
}

/** Where every cat stands: the lowest point of the body or a paw in a resting pose. */
export const GROUND = 232;
