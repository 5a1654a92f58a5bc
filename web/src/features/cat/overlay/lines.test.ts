import { describe, expect, it } from "vitest";
import { CAT_LINES } from "../lines";
import { initialOverlay, type OverlayBehaviour, type OverlayState } from "../overlayMachine";
import { NO_LINES_YET, overlayLineFor, REMARK_GAP_MS, type LineMemory } from "./lines";
import { overlayLook, SHOO_STARTLE_FRAMES } from "./look";

// What the overlay cat shows and says for each behaviour: the walk cycle only while it moves, a
// startle before the dash of a shoo, and its few remarks, each spot remarked on once.

const T0 = new Date(2026, 5, 10, 14, 0).getTime();

function cat(behaviour: OverlayBehaviour, changes: Partial<OverlayState> = {}): OverlayState {
  return { ...initialOverlay(T0), behaviour, since: T0, endsAt: null, anchor: "input:intention", there: true, ...changes };
}

describe("overlay cat: the animation of each behaviour", () => {
  it.each([
    ["walking", cat("walk", { there: false }), false, "walk", true, true],
    ["visiting", cat("wander", { there: false }), false, "walk", true, true],
    ["leaving", cat("exit", { there: false }), false, "walk", true, true],
    ["dashing off", cat("shoo", { there: false }), true, "walk", true, true],
    ["asleep", cat("sleep"), false, "sleep_idle", true, false],
    ["stretching", cat("stretch"), false, "stretch_side", false, false],
    ["grooming", cat("groom"), false, "groom", true, false],
    ["playing", cat("play"), false, "play", true, false],
    ["looking at the user", cat("look-at-user"), false, "sit_look", true, false],
    // Stopped by a stroke on its way over: it looks up where it is, without walking on the spot.
    ["looking up on its way", cat("look-at-user", { there: false }), false, "sit_look", true, false],
    ["on a field", cat("sit-in-ui-container"), false, "loaf_open", true, false],
    ["on a seat", cat("sit-on-prop"), false, "loaf_open", true, false],
    ["idle", cat("idle"), false, "side_idle", true, false],
  ] as const)("%s: plays %s", (_name, state, dashing, animation, loop, moving) => {
    expect(overlayLook(state, dashing)).toEqual({ animation, loop, moving });
  });

  it("a shoo starts with the startle's jump, once, standing still", () => {
    expect(overlayLook(cat("shoo", { there: false }))).toEqual({ animation: "startle", loop: false, lastFrame: SHOO_STARTLE_FRAMES - 1, moving: false });
  });

  it("a sit faces the user or sits in profile, by turns", () => {
    const looks = new Set([0, 1_000, 2_000, 3_000].map((at) => overlayLook(cat("sit", { since: T0 + at })).animation));
    expect(looks).toEqual(new Set(["sit_idle", "side_idle"]));
  });
});

describe("overlay cat: its remarks", () => {
  const walking = cat("walk", { there: false });
  const cases: readonly [string, OverlayState, OverlayState, string, LineMemory, string | null][] = [
    ["shooed", cat("sit"), cat("shoo", { there: false }), "content", NO_LINES_YET, CAT_LINES.shooed],
    ["shooed just after a remark", cat("sit"), cat("shoo", { there: false }), "content", { spots: [], remarkedAt: T0 }, CAT_LINES.shooed],
    ["at a field", walking, cat("sit-in-ui-container"), "content", NO_LINES_YET, CAT_LINES.sitSpot],
    ["at a seat", walking, cat("sit-on-prop", { anchor: "prop-seat:bed" }), "content", NO_LINES_YET, CAT_LINES.napSpot],
    ["at a field again", walking, cat("sit-in-ui-container"), "content", { spots: ["input:intention"], remarkedAt: null }, null],
    ["at another field too soon", walking, cat("sit-in-ui-container"), "content", { spots: [], remarkedAt: T0 - REMARK_GAP_MS + 1 }, null],
    ["at another field a while later", walking, cat("sit-in-ui-container"), "content", { spots: [], remarkedAt: T0 - REMARK_GAP_MS }, CAT_LINES.sitSpot],
    ["at a field to sleep through a session", walking, cat("sleep", { held: true }), "content", NO_LINES_YET, null],
    ["at a plain spot", walking, cat("sit", { anchor: "spot:title" }), "content", NO_LINES_YET, null],
    ["looking up, lonely", cat("idle"), cat("look-at-user"), "lonely", NO_LINES_YET, CAT_LINES.lonely],
    ["looking up, content", cat("idle"), cat("look-at-user"), "content", NO_LINES_YET, null],
    ["still looking, lonely", cat("look-at-user"), cat("look-at-user", { endsAt: T0 + 4_000 }), "lonely", NO_LINES_YET, null],
  ];
  it.each(cases)("%s", (_name, previous, next, mood, memory, line) => {
    expect(overlayLineFor(previous, next, mood as "content" | "lonely", memory, T0).line).toBe(line);
  });

  it("remembers the spot and the time of a remark", () => {
    const { memory } = overlayLineFor(walking, cat("sit-in-ui-container"), "content", NO_LINES_YET, T0);
    expect(memory).toEqual({ spots: ["input:intention"], remarkedAt: T0 });
  });
});
