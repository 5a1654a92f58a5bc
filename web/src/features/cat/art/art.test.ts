import { describe, expect, it } from "vitest";
import { ANIMATIONS, CAT_FRAME_PX } from "../director";
import { COATS, COAT_IDS, type CoatId } from "../coats";
import { MOTIONS } from "./animations";
import { CAT_STILLS, OVERLAY_ANIMATIONS, catBedFront, catFrame, catHead, catPose, catShadow, catStill, frameSvg } from "./index";
import { contrast, lightness, paletteOf } from "./palette";
import { GROUND, type Pose } from "./pose";
import { REST_POSES, SIDE_HEADS, SIDE_TAIL_DOWN, halfHead } from "./poses";
import type { CatFrame, CatShape } from "./types";

const ALL = { ...ANIMATIONS, ...OVERLAY_ANIMATIONS };
const NAMES = Object.keys(ALL);

/** The points of a path as written (absolute commands only: every number pair is a point). */
function points(d: string): [number, number][] {
  // Plain checks rather than expect(): this runs for every shape of every frame.
  if (!/^M[-\d. MLQCZ]*$/.test(d)) throw new Error(`unexpected path data ${d}`);
  const numbers = (d.match(/-?\d+(?:\.\d+)?/g) ?? []).map(Number);
  if (numbers.length % 2 !== 0) throw new Error(`odd number count in ${d}`);
  const out: [number, number][] = [];
  for (let i = 0; i < numbers.length; i += 2) out.push([numbers[i]!, numbers[i + 1]!]);
  return out;
}

function lowest(shapes: readonly CatShape[], parts: readonly string[]): number {
  let max = -Infinity;
  for (const shape of shapes) if (parts.includes(shape.part ?? "")) for (const [, y] of points(shape.d)) max = Math.max(max, y);
  return max;
}

/** Every number of a pose, by its path in the pose, and the words (the mouth). */
function flatten(value: unknown, prefix = "", out: Record<string, number | string> = {}): Record<string, number | string> {
  if (typeof value === "number" || typeof value === "string") out[prefix] = value;
  else for (const [key, inner] of Object.entries(value as object)) flatten(inner, prefix ? `${prefix}.${key}` : key, out);
  return out;
}

function expectSamePose(actual: Pose, expected: Pose, what: string) {
  const a = flatten(actual);
  const b = flatten(expected);
  expect(Object.keys(a).sort(), what).toEqual(Object.keys(b).sort());
  for (const key of Object.keys(b)) {
    if (typeof b[key] === "number") expect(a[key] as number, `${what}: ${key}`).toBeCloseTo(b[key] as number, 6);
    else expect(a[key], `${what}: ${key}`).toBe(b[key]);
  }
}

describe("frame counts", () => {
  it.each(NAMES)("%s has exactly its frame count, and moves", (name) => {
    const { frames } = ALL[name as keyof typeof ALL]!;
    const drawn = Array.from({ length: frames }, (_, frame) => frameSvg(catFrame("classical", name, frame)));
    expect(() => catFrame("classical", name, frames)).toThrow(RangeError);
    expect(() => catFrame("classical", name, -1)).toThrow(RangeError);
    expect(new Set(drawn).size).toBeGreaterThan(1);
  });

  it("the long stretch is as wide as its aspect says, and centred on the square box", () => {
    const frame = catFrame("gray", "stretch_side", 0);
    expect(frame.width).toBe(Math.round(CAT_FRAME_PX * 1.4062));
    expect(frame.originX).toBe((frame.width - CAT_FRAME_PX) / 2);
    // Its first frame is the loaf the stretch starts from, in the same place on the floor.
    const loaf = catFrame("gray", "loaf_open_blink", 0);
    const shift = (d: string) => points(d).map(([x, y]) => [Math.round((x - frame.originX!) * 10) / 10, y]);
    expect(frame.shapes.map((s) => shift(s.d))).toEqual(loaf.shapes.map((s) => points(s.d)));
    expect(frame.shapes.map((s) => s.fill)).toEqual(loaf.shapes.map((s) => s.fill));
  });
});

/** Animations that start and end on one pose, so they can repeat and follow each other in step. */
const LOOPS = NAMES.filter(
  (name) => !/(_in|_out)$|^trans_|^loaf_doze$|^loaf_to_rest$|^rest_to_loaf$|^stretch_side$|^startle$/.test(name),
);

describe("loops", () => {
  it.each(LOOPS)("%s closes: the frame after its last is its first", (name) => {
    const { frames } = ALL[name as keyof typeof ALL]!;
    const motion = MOTIONS[name]!;
    expect(motion.loop).toBe(true);
    expectSamePose(motion.pose(frames), motion.pose(0), name);
  });

  it("the loops of a posture breathe in step, so a cut at any frame joins the next", () => {
    // A cut at frame 5 goes on at frame 6 of another loop (or of either half of a 24-frame one):
    // the body must be where it would have been.
    for (const group of ["side", "front", "loaf", "sleep", "stand"] as const) {
      const loops = LOOPS.filter((name) => ANIMATIONS[name]?.group === group);
      expect(loops.length, group).toBeGreaterThan(1);
      for (let frame = 0; frame < 12; frame += 1) {
        const bodies = new Set<string>();
        for (const name of loops) {
          for (let at = frame; at < ANIMATIONS[name]!.frames; at += 12) bodies.add(JSON.stringify(catPose(name, at).body));
        }
        expect(bodies.size, `${group} frame ${frame}`).toBe(1);
      }
    }
  });
});

describe("smooth motion", () => {
  it("no part jumps between one frame and the next (loops back to their start included)", () => {
    // A keyframe typed wrong, or an angle mixed the long way round (a tail swung through the
    // floor), shows up as a jump of tens of units, or of more than a right angle's worth of
    // degrees over a short move, in one frame.
    const jumps: string[] = [];
    for (const name of NAMES) {
      const { frames } = ALL[name as keyof typeof ALL]!;
      const motion = MOTIONS[name]!;
      for (let frame = 1; frame <= (motion.loop ? frames : frames - 1); frame += 1) {
        const before = flatten(motion.pose(frame - 1));
        const after = flatten(motion.pose(frame));
        for (const [key, value] of Object.entries(after)) {
          const limit = /angle|bend|curl|rot|ears\.(left|right)/.test(key) ? 60 : 45;
          const step = typeof value === "number" ? Math.abs(value - (before[key] as number)) : 0;
          if (step > limit) jumps.push(`${name} frame ${frame}: ${key} by ${step.toFixed(1)}`);
        }
      }
    }
    expect(jumps).toEqual([]);
  });
});

describe("moves start and end on the poses they join", () => {
  const R = REST_POSES;
  const H = SIDE_HEADS;
  const table: [string, Pose, Pose][] = [
    ["trans_side_to_front", R.side, R.front],
    ["trans_front_to_side", R.front, R.side],
    ["trans_side_to_loaf", R.side, R.loaf],
    ["trans_loaf_to_side", R.loaf, R.side],
    ["trans_rest_to_sleep", R.rest, R.sleep],
    ["trans_sleep_to_rest", R.sleep, R.rest],
    ["trans_side_to_stand", R.side, R.stand],
    ["trans_stand_to_side", R.stand, R.side],
    ["loaf_doze", R.loaf, R.loaf_closed],
    ["loaf_to_rest", R.loaf_closed, R.rest],
    ["rest_to_loaf", R.rest, R.loaf],
    ["stretch_side", R.loaf, R.stand],
    ["side_look_left_in", R.side, H.left],
    ["side_look_left_out", H.left, R.side],
    ["side_look_right_in", R.side, H.right],
    ["side_look_right_out", H.right, R.side],
    ["side_look_up_in", R.side, H.up],
    ["side_look_up_out", H.up, R.side],
    ["side_purr_in", R.side, H.purr],
    ["side_purr_out", H.purr, R.side],
    ["side_tail_down_in", R.side, SIDE_TAIL_DOWN],
    ["side_tail_down_out", SIDE_TAIL_DOWN, R.side],
    ["startle", R.stand, R.stand],
  ];

  it("every move is in the table", () => {
    expect(NAMES.filter((name) => !LOOPS.includes(name)).sort()).toEqual(table.map(([name]) => name).sort());
  });

  it.each(table)("%s", (name, from, to) => {
    const { frames } = ALL[name as keyof typeof ALL]!;
    expectSamePose(catPose(name, 0), from, `${name} first frame`);
    expectSamePose(catPose(name, frames - 1), to, `${name} last frame`);
  });

  const rests: [string, Pose][] = [
    ["side_idle", R.side],
    ["sit_idle", R.front],
    ["loaf_open", R.loaf],
    ["loaf_closed", R.loaf_closed],
    ["loaf_rest", R.rest],
    ["sleep_idle", R.sleep],
    ["stand_idle", R.stand],
    ["side_look_left_hold", H.left],
    ["side_look_right_hold", H.right],
    ["side_look_up_hold", H.up],
    ["side_purr_hold", H.purr],
    ["side_tail_down_hold", SIDE_TAIL_DOWN],
  ];
  it.each(rests)("%s starts on its resting pose, where the moves end", (name, pose) => {
    expectSamePose(catPose(name, 0), pose, name);
  });

  it.each(["left", "right", "up", "purr"] as const)("the %s half pose lies between the profile and the full pose", (dir) => {
    const half = catPose(`side_pose_${dir}_half`, 0);
    expectSamePose(half, halfHead(dir), dir);
    expect(half.head.turn).not.toBeCloseTo(R.side.head.turn + (dir === "up" ? 1 : 0), 6);
    const middle = (a: number, b: number) => (a + b) / 2;
    expect(half.head.rot).toBeCloseTo(middle(R.side.head.rot, H[dir].head.rot), 6);
    expect(half.head.turn).toBeCloseTo(middle(R.side.head.turn, H[dir].head.turn), 6);
  });

  it("the doze closes the eyes, the peek opens them halfway, the yawn opens the mouth", () => {
    expect(catPose("loaf_doze", 0).eyes.open).toBe(1);
    expect(catPose("loaf_doze", 11).eyes.open).toBe(0);
    const peek = Array.from({ length: 24 }, (_, f) => catPose("sleep_peek", f).eyes.open);
    expect(Math.max(...peek)).toBeCloseTo(0.5, 6);
    expect(peek[0]).toBe(0);
    const yawn = Array.from({ length: 12 }, (_, f) => catPose("side_yawn", f).mouth);
    expect(yawn.some((mouth) => mouth.kind === "yawn" && mouth.open === 1)).toBe(true);
  });
});

describe("the head", () => {
  it.each(["side_idle", "sit_idle", "loaf_open", "sleep_idle", "stand_idle", "stretch_side", "walk"])("is where %s draws it", (name) => {
    for (const frame of [0, 5]) {
      const head = catHead(name, frame);
      const outline = catFrame("smoke", name, frame).shapes.find((shape) => shape.part === "head")!;
      const xs = points(outline.d).map(([x]) => x);
      const ys = points(outline.d).map(([, y]) => y);
      expect((Math.min(...xs) + Math.max(...xs)) / 2).toBeCloseTo(head.x, -1);
      expect((Math.min(...ys) + Math.max(...ys)) / 2).toBeCloseTo(head.y, -1);
      expect(Math.max(...xs) - Math.min(...xs)).toBeGreaterThan(head.r * 1.5);
    }
  });
});

describe("one ground line", () => {
  it.each(Object.entries(REST_POSES))("the %s pose stands on the ground", (name) => {
    const animation = { side: "side_idle", front: "sit_idle", loaf: "loaf_open", loaf_closed: "loaf_closed", rest: "loaf_rest", sleep: "sleep_idle", stand: "stand_idle" }[name]!;
    expect(lowest(catFrame("classical", animation, 0).shapes, ["body", "paw"])).toBeCloseTo(GROUND, 1);
  });

  it("every frame of every loop keeps the body or a paw on the ground, and nothing sinks below it", () => {
    const faults: string[] = [];
    for (const name of NAMES) {
      const { frames } = ALL[name as keyof typeof ALL]!;
      for (let frame = 0; frame < frames; frame += 1) {
        const shapes = catFrame("orange", name, frame).shapes;
        const low = lowest(shapes, ["body", "paw", "leg", "tail"]);
        if (low > GROUND + 0.1) faults.push(`${name} frame ${frame} sinks to ${low}`);
        const standing = lowest(shapes, ["body", "paw"]);
        if (LOOPS.includes(name) && Math.abs(standing - GROUND) > 0.1) faults.push(`${name} frame ${frame} stands at ${standing}`);
      }
    }
    expect(faults).toEqual([]);
  });
});

function expectInside(frame: CatFrame, what: string) {
  for (const shape of frame.shapes) {
    const margin = shape.stroke ? (shape.strokeWidth ?? 1) / 2 : 0;
    for (const [x, y] of points(shape.d)) {
      if (x - margin < 0 || x + margin > frame.width || y - margin < 0 || y + margin > frame.height) {
        throw new Error(`${what}: point ${x},${y} of a ${shape.part ?? "shape"} leaves the ${frame.width}×${frame.height} box`);
      }
    }
  }
}

describe("nothing leaves the frame box", () => {
  // Stripes (classical, orange) and eye rims (black) add shapes of their own.
  it.each(["classical", "black"] as const)("every frame of every animation in %s", (coat: CoatId) => {
    for (const name of NAMES) {
      const { frames } = ALL[name as keyof typeof ALL]!;
      for (let frame = 0; frame < frames; frame += 1) expectInside(catFrame(coat, name, frame), `${name} ${frame}`);
    }
  });

  it("the stills, shadows and the bed front", () => {
    for (const coat of COAT_IDS) for (const still of CAT_STILLS) expectInside(catStill(coat, still), `${coat} ${still}`);
    for (const posture of ["side", "front", "loaf", "sleep"] as const) expectInside(catShadow(posture, "#000000"), posture);
    expectInside(catBedFront(), "bed front");
  });
});

describe("coats", () => {
  it.each(COATS.map((coat) => [coat.id, coat.swatch] as const))("%s is drawn in its swatch, and its face reads", (id, swatch) => {
    const palette = paletteOf(id);
    const fills = new Set(catFrame(id, "side_idle", 0).shapes.map((shape) => shape.fill));
    expect(fills).toContain(swatch.toUpperCase());
    const fur = palette.base;
    // Closed eyes and whiskers lie on the fur, the mouth on the muzzle; the eyes are outlined, and
    // on a dark coat they sit in a lighter rim.
    expect(contrast(palette.lid, fur)).toBeGreaterThan(3);
    expect(contrast(palette.whisker, fur)).toBeGreaterThan(2.5);
    expect(contrast(palette.line, palette.light)).toBeGreaterThan(3.5);
    expect(contrast(palette.eye, palette.outline)).toBeGreaterThan(3);
    expect(Math.max(contrast(palette.outline, fur), palette.rim === "none" ? 0 : contrast(palette.rim, fur))).toBeGreaterThan(2.5);
    expect(contrast(palette.pupil, palette.eye)).toBeGreaterThan(3);
    expect(lightness(palette.shade)).toBeLessThan(lightness(fur));
    expect(lightness(palette.light)).toBeGreaterThan(lightness(fur));
  });

  it("stripes on classical and orange only; rims on the black coat", () => {
    const markings = (coat: CoatId) => catFrame(coat, "side_idle", 0).shapes.filter((s) => s.fill === paletteOf(coat).shade && s.part === "marking").length;
    for (const coat of COAT_IDS) expect(markings(coat) > 0, coat).toBe(coat === "classical" || coat === "orange");
    expect(paletteOf("black").rim).not.toBe("none");
    const black = catFrame("black", "side_idle", 0).shapes.map((s) => s.fill);
    expect(black).toContain(paletteOf("black").rim);
  });

  it("the shadow takes the colour it is given", () => {
    const shadow = catShadow("loaf", "#123456");
    expect(shadow.shapes.length).toBeGreaterThan(0);
    for (const shape of shadow.shapes) expect(shape.fill).toBe("#123456");
    expect(frameSvg(catShadow("loaf", "a\"<b")).includes('"<')).toBe(false);
  });
});
