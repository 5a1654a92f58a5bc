import { describe, expect, it } from "vitest";
import { tuning } from "../../tuning";
import { seededRandom } from "./director";
import { DEFAULT_CAT_STATE, type CatState } from "./documents";
import {
  MAX_INTERRUPTIONS_PER_HOUR,
  OVERLAY_MOOD_WEIGHTS,
  SLEEP_AGAIN_AFTER_MS,
  WANDER_ANCHOR,
  idleChoices,
  initialOverlay,
  isOverlayGone,
  mayInterrupt,
  overlayDueAt,
  reduceOverlay,
  type OverlayAction,
  type OverlayBehaviour,
  type OverlayState,
  type OverlayWorld,
} from "./overlayMachine";
import type { CatMood } from "./rules";

const T0 = new Date(2026, 5, 10, 14, 0).getTime();
const MINUTE = 60_000;
const HOUR = 60 * MINUTE;

/** A cat whose stored numbers give `mood` at `T0` (and for the hours after, edits aside). */
const CATS: Record<CatMood, CatState> = {
  content: { ...DEFAULT_CAT_STATE, energy: 50, affection: 40 },
  sleepy: { ...DEFAULT_CAT_STATE, energy: 20, affection: 40 },
  curious: { ...DEFAULT_CAT_STATE, energy: 50, affection: 40, lastRoomEditAt: T0 - 1_000 },
  playful: { ...DEFAULT_CAT_STATE, energy: 80, affection: 70 },
  lonely: { ...DEFAULT_CAT_STATE, energy: 50, affection: 25 },
};
const MOODS = Object.keys(CATS) as CatMood[];

const ANCHORS = ["spot:header", "input:name", "prop-seat:bed", "tab-bar"];

function world(mood: CatMood = "content", changes: Partial<OverlayWorld> = {}): OverlayWorld {
  return { cat: CATS[mood], anchors: ANCHORS, playPropPlaced: true, stayPut: false, ...changes };
}

/** A cat sitting at its anchor in `behaviour`, due to end a minute after T0. */
function cat(behaviour: OverlayBehaviour, changes: Partial<OverlayState> = {}): OverlayState {
  return {
    ...initialOverlay(T0 - MINUTE),
    behaviour,
    endsAt: T0 + MINUTE,
    anchor: "spot:header",
    there: true,
    previous: "idle",
    ...changes,
  };
}

const always = (value: number) => () => value;

function replay(state: OverlayState, actions: readonly OverlayAction[], random: () => number): OverlayState {
  return actions.reduce((current, action) => reduceOverlay(current, action, random), state);
}

describe("overlay cat: event × behaviour → next", () => {
  const due = T0 + MINUTE;
  type Row = {
    name: string;
    from: OverlayState;
    actions: OverlayAction[];
    random?: number;
    next: Partial<OverlayState>;
  };
  const rows: Row[] = [
    // Taps.
    { name: "tap wakes a sleeper into a stretch", from: cat("sleep"), actions: [{ type: "tapped", now: T0, world: world() }], next: { behaviour: "stretch", endsAt: T0 + 1_200, lastSleepEndedAt: T0 } },
    { name: "tap shoos a sitting cat off to another anchor", from: cat("sit"), actions: [{ type: "tapped", now: T0, world: world() }], next: { behaviour: "shoo", endsAt: T0 + 600, shooedAt: T0, there: false } },
    { name: "tap on a cat that must stay put: it looks", from: cat("sit"), actions: [{ type: "tapped", now: T0, world: world("content", { stayPut: true }) }], next: { behaviour: "look-at-user", endsAt: T0 + 2_000, shooedAt: null } },
    { name: "tap on a leaving cat changes nothing", from: cat("exit", { endsAt: null, there: false }), actions: [{ type: "tapped", now: T0, world: world() }], next: { behaviour: "exit", there: false, shooedAt: null } },
    { name: "a look stops a walk, which then carries on", from: cat("walk", { endsAt: null, there: false, anchor: "input:name" }), actions: [{ type: "tapped", now: T0, world: world("content", { stayPut: true }) }, { type: "ticked", now: T0 + 2_000, world: world() }], next: { behaviour: "walk", anchor: "input:name", there: false, endsAt: null } },
    // Pets.
    { name: "pet makes a sitting cat look", from: cat("sit"), actions: [{ type: "petted", now: T0 }], next: { behaviour: "look-at-user", endsAt: T0 + 2_000 } },
    { name: "pet while looking looks 2 s longer", from: cat("look-at-user", { endsAt: T0 + 500 }), actions: [{ type: "petted", now: T0 }, { type: "petted", now: T0 + 100 }], next: { behaviour: "look-at-user", endsAt: T0 + 4_500 } },
    { name: "pet on a sleeper does nothing", from: cat("sleep"), actions: [{ type: "petted", now: T0 }], next: { behaviour: "sleep", endsAt: due } },
    { name: "pet on a leaving cat does nothing", from: cat("exit", { endsAt: null, there: false }), actions: [{ type: "petted", now: T0 }], next: { behaviour: "exit", there: false } },
    // Sessions.
    { name: "a session puts a sitting cat to sleep until it ends", from: cat("sit"), actions: [{ type: "sessionStarted", now: T0 }, { type: "ticked", now: T0 + 5 * HOUR, world: world() }], next: { behaviour: "sleep", held: true, endsAt: null } },
    { name: "a session keeps an asleep cat asleep past its time", from: cat("sleep"), actions: [{ type: "sessionStarted", now: T0 }, { type: "ticked", now: due + HOUR, world: world() }], next: { behaviour: "sleep", held: true, endsAt: null } },
    { name: "a walking cat lies down where it arrives", from: cat("walk", { endsAt: null, there: false, anchor: "input:name" }), actions: [{ type: "sessionStarted", now: T0 }, { type: "arrived", now: T0 + 900 }], next: { behaviour: "sleep", held: true, endsAt: null, there: true } },
    { name: "the session's end: stretch", from: cat("sleep"), actions: [{ type: "sessionStarted", now: T0 }, { type: "sessionEnded", now: T0 + HOUR }], next: { behaviour: "stretch", held: false, endsAt: T0 + HOUR + 1_200 } },
    { name: "tapped during a session it stretches and sleeps on", from: cat("sleep"), actions: [{ type: "sessionStarted", now: T0 }, { type: "tapped", now: T0 + 10, world: world() }, { type: "ticked", now: T0 + 1_210, world: world() }], next: { behaviour: "sleep", held: true, endsAt: null } },
    { name: "a held cat tapped on its way looks, not runs, then lies down there", from: cat("walk", { endsAt: null, there: false, anchor: "input:name" }), actions: [{ type: "sessionStarted", now: T0 }, { type: "tapped", now: T0 + 10, world: world() }, { type: "ticked", now: T0 + 2_010, world: world() }, { type: "arrived", now: T0 + 3_000 }], next: { behaviour: "sleep", held: true, shooedAt: null, anchor: "input:name" } },
    // Arrivals.
    { name: "arrived after a shoo: idle", from: cat("shoo", { endsAt: T0 + 600, there: false, anchor: "input:name" }), actions: [{ type: "arrived", now: T0 + 300 }], next: { behaviour: "idle", there: true } },
    { name: "a shoo's time up: idle", from: cat("shoo", { endsAt: T0 + 600, there: false }), actions: [{ type: "ticked", now: T0 + 600, world: world() }], next: { behaviour: "idle", there: true } },
    { name: "arrived at a seat: sit on it", from: cat("walk", { endsAt: null, there: false, anchor: "prop-seat:bed" }), actions: [{ type: "arrived", now: T0 }], next: { behaviour: "sit-on-prop", there: true } },
    { name: "arrived at an input field", from: cat("walk", { endsAt: null, there: false, anchor: "input:name" }), actions: [{ type: "arrived", now: T0 }], next: { behaviour: "sit-in-ui-container" } },
    { name: "arrived at the tab bar", from: cat("walk", { endsAt: null, there: false, anchor: "tab-bar" }), actions: [{ type: "arrived", now: T0 }], next: { behaviour: "sit-in-ui-container" } },
    { name: "arrived at an empty area, a top edge, an editor", from: cat("walk", { endsAt: null, there: false, anchor: "editor:poster" }), actions: [{ type: "arrived", now: T0 }], next: { behaviour: "sit-in-ui-container" } },
    { name: "arrived at a plain spot: sit", from: cat("walk", { endsAt: null, there: false, anchor: "prop-seatless" }), actions: [{ type: "arrived", now: T0 }], next: { behaviour: "sit" } },
    { name: "arrived by the user: look", from: cat("wander", { endsAt: null, there: false, anchor: WANDER_ANCHOR }), actions: [{ type: "arrived", now: T0 }], next: { behaviour: "look-at-user", endsAt: T0 + 2_000 } },
    { name: "a stale arrival changes nothing", from: cat("sit"), actions: [{ type: "arrived", now: T0 }], next: { behaviour: "sit", endsAt: due } },
    { name: "out through the door, then gone", from: cat("sit"), actions: [{ type: "doorExited", now: T0, anchor: "tab-bar" }, { type: "arrived", now: T0 + 800 }], next: { behaviour: "exit", there: true, endsAt: null, leftByDoor: true } },
    { name: "retarget: walk to the new anchor", from: cat("sit-in-ui-container"), actions: [{ type: "retargeted", now: T0, anchor: "input:name" }], next: { behaviour: "walk", anchor: "input:name", there: false, endsAt: null } },
    { name: "a gone cat isn't retargeted", from: cat("exit", { endsAt: null }), actions: [{ type: "retargeted", now: T0, anchor: "input:name" }], next: { behaviour: "exit", anchor: "spot:header" } },
    // Ends of behaviours.
    { name: "a timer that fires early changes nothing", from: cat("sit"), actions: [{ type: "ticked", now: due - 1, world: world() }], next: { behaviour: "sit", endsAt: due } },
    { name: "sleep ends in a stretch", from: cat("sleep"), actions: [{ type: "ticked", now: due, world: world() }], next: { behaviour: "stretch", lastSleepEndedAt: due } },
    { name: "stretch ends idle", from: cat("stretch"), actions: [{ type: "ticked", now: due, world: world() }], next: { behaviour: "idle" } },
    { name: "groom ends idle", from: cat("groom"), actions: [{ type: "ticked", now: due, world: world() }], next: { behaviour: "idle" } },
    { name: "play ends idle", from: cat("play"), actions: [{ type: "ticked", now: due, world: world() }], next: { behaviour: "idle" } },
    { name: "sitting in the interface ends idle", from: cat("sit-in-ui-container"), actions: [{ type: "ticked", now: due, world: world() }], next: { behaviour: "idle" } },
    { name: "a seat sends a sleepy cat to sleep", from: cat("sit-on-prop"), actions: [{ type: "ticked", now: due, world: world("sleepy") }], next: { behaviour: "sleep" } },
    { name: "a seat leaves a content cat idle", from: cat("sit-on-prop"), actions: [{ type: "ticked", now: due, world: world("content") }], next: { behaviour: "idle" } },
    { name: "sleepy, done sitting, low draw: sleep", from: cat("sit"), random: 0.59, actions: [{ type: "ticked", now: due, world: world("sleepy") }], next: { behaviour: "sleep" } },
    { name: "sleepy, done sitting, middle draw: groom", from: cat("sit"), random: 0.61, actions: [{ type: "ticked", now: due, world: world("sleepy") }], next: { behaviour: "groom" } },
    { name: "sleepy, done sitting, high draw: idle", from: cat("sit"), random: 0.91, actions: [{ type: "ticked", now: due, world: world("sleepy") }], next: { behaviour: "idle" } },
    { name: "content, done sitting, low draw: groom", from: cat("sit"), random: 0.29, actions: [{ type: "ticked", now: due, world: world("content") }], next: { behaviour: "groom" } },
    { name: "content, done sitting, higher draw: idle", from: cat("sit"), random: 0.31, actions: [{ type: "ticked", now: due, world: world("content") }], next: { behaviour: "idle" } },
    { name: "an interruption's look walks back home", from: cat("look-at-user", { interrupting: true, homeAnchor: "input:name", anchor: WANDER_ANCHOR }), actions: [{ type: "ticked", now: due, world: world() }], next: { behaviour: "walk", anchor: "input:name", there: false, interrupting: false } },
    { name: "any other look ends idle", from: cat("look-at-user"), actions: [{ type: "ticked", now: due, world: world() }], next: { behaviour: "idle", anchor: "spot:header" } },
    { name: "idle with nothing left to choose: sit", from: cat("idle", { previous: "look-at-user" }), actions: [{ type: "ticked", now: due, world: world("lonely", { stayPut: true, anchors: [] }) }, { type: "ticked", now: due, world: world() }], next: { behaviour: "sit" } },
  ];

  it.each(rows)("$name", ({ from, actions, random, next }) => {
    const after = replay(from, actions, random === undefined ? seededRandom(7) : always(random));
    expect(after).toMatchObject(next);
  });

  it("a tick before the time is due returns the very same state", () => {
    const sitting = cat("sit");
    expect(reduceOverlay(sitting, { type: "ticked", now: T0, world: world() }, seededRandom(1))).toBe(sitting);
  });
});

describe("overlay cat: what an idle cat picks", () => {
  const behaviours = (mood: CatMood) => Object.keys(OVERLAY_MOOD_WEIGHTS[mood]) as OverlayBehaviour[];

  it("over many seeds never picks an excluded behaviour, and each mood's picks all happen", () => {
    const seen = new Map<CatMood, Set<OverlayBehaviour>>(MOODS.map((mood) => [mood, new Set()]));
    for (let seed = 1; seed <= 2_000; seed += 1) {
      const random = seededRandom(seed);
      const mood = MOODS[seed % MOODS.length]!;
      const stayPut = random() < 0.3;
      const playPropPlaced = random() < 0.5;
      const anchors = random() < 0.2 ? ["spot:header"] : ANCHORS;
      const previous = behaviours(mood)[Math.floor(random() * behaviours(mood).length)]!;
      const sleptAgo = random() < 0.5 ? Math.floor(random() * 2 * SLEEP_AGAIN_AFTER_MS) : null;
      const idle = cat("idle", { previous, lastSleepEndedAt: sleptAgo === null ? null : T0 - sleptAgo, endsAt: T0 });
      const scene = world(mood, { stayPut, playPropPlaced, anchors });
      const next = reduceOverlay(idle, { type: "ticked", now: T0, world: scene }, random);

      if (next.behaviour === "wander") {
        expect(mood).toBe("playful");
        expect(mayInterrupt(idle, scene, T0)).toBe(true);
        continue;
      }
      const choices = idleChoices(idle, scene, T0);
      if (choices.length === 0) {
        expect(next.behaviour).toBe("sit");
        continue;
      }
      expect(behaviours(mood)).toContain(next.behaviour);
      expect(next.behaviour).not.toBe(previous);
      if (!playPropPlaced) expect(next.behaviour).not.toBe("play");
      if (stayPut || anchors.length === 1) expect(next.behaviour).not.toBe("walk");
      if (next.behaviour === "walk") expect(["spot:header", WANDER_ANCHOR]).not.toContain(next.anchor);
      if (next.behaviour === "sleep" && mood !== "sleepy" && sleptAgo !== null) {
        expect(sleptAgo).toBeGreaterThanOrEqual(SLEEP_AGAIN_AFTER_MS);
      }
      seen.get(mood)!.add(next.behaviour);
    }
    for (const mood of MOODS) expect([...seen.get(mood)!].sort()).toEqual(behaviours(mood).sort());
  });

  it("draws by the mood's weights", () => {
    const random = seededRandom(42);
    const counts = new Map<OverlayBehaviour, number>();
    const draws = 20_000;
    // A previous behaviour outside the table, so nothing is excluded.
    const idle = cat("idle", { previous: "shoo", endsAt: T0 });
    for (let i = 0; i < draws; i += 1) {
      const next = reduceOverlay(idle, { type: "ticked", now: T0, world: world("content") }, random);
      counts.set(next.behaviour, (counts.get(next.behaviour) ?? 0) + 1);
    }
    const weights = OVERLAY_MOOD_WEIGHTS.content;
    const total = Object.values(weights).reduce((sum, weight) => sum + weight, 0);
    for (const [behaviour, weight] of Object.entries(weights)) {
      expect((counts.get(behaviour as OverlayBehaviour) ?? 0) / draws).toBeCloseTo(weight / total, 1);
    }
  });
});

/**
 * Plays the machine as the view would: a timer at every due time, walks that arrive a second
 * after they start. Records each state change with its time.
 */
function simulate(
  seed: number,
  until: number,
  worldAt: (now: number) => OverlayWorld,
  extra: (now: number) => OverlayAction[] = () => [],
): { at: number; state: OverlayState }[] {
  const random = seededRandom(seed);
  let state = reduceOverlay(initialOverlay(T0), { type: "screenEntered", now: T0, anchor: "spot:header" }, random);
  const log = [{ at: T0, state }];
  let now = T0;
  while (now < until) {
    const walking = (state.behaviour === "walk" || state.behaviour === "wander") && !state.there && state.endsAt === null;
    const due = walking ? now + 1_000 : (overlayDueAt(state) ?? now + MINUTE);
    now = Math.max(now, due);
    const actions: OverlayAction[] = [
      ...extra(now),
      walking ? { type: "arrived", now } : { type: "ticked", now, world: worldAt(now) },
    ];
    for (const action of actions) {
      const next = reduceOverlay(state, action, random);
      if (next !== state) log.push({ at: now, state: next });
      state = next;
    }
  }
  return log;
}

function interruptionsIn(log: { at: number; state: OverlayState }[]): number[] {
  return log.filter(({ state }, i) => state.behaviour === "wander" && log[i - 1]?.state.behaviour !== "wander").map(({ at }) => at);
}

describe("overlay cat: interruptions", () => {
  it("a playful cat comes over at most three times an hour, ten minutes apart", () => {
    const starts = interruptionsIn(simulate(3, T0 + 4 * HOUR, () => world("playful", { anchors: ["spot:header", "input:name"] })));
    // Without the hourly cap the cooldown alone would allow about 24 in four hours.
    expect(starts.length).toBeGreaterThanOrEqual(9);
    expect(starts.length).toBeLessThanOrEqual(4 * MAX_INTERRUPTIONS_PER_HOUR);
    for (let i = 1; i < starts.length; i += 1) {
      expect(starts[i]! - starts[i - 1]!).toBeGreaterThanOrEqual(tuning.cat.interruptionCooldownMs);
    }
    for (const start of starts) {
      const inHour = starts.filter((at) => at > start - HOUR && at <= start);
      expect(inHour.length).toBeLessThanOrEqual(MAX_INTERRUPTIONS_PER_HOUR);
    }
  });

  it("an interruption walks to the user, looks, and walks back to where the cat was", () => {
    const log = simulate(3, T0 + HOUR, () => world("playful", { anchors: ["spot:header", "input:name"] }));
    const i = log.findIndex(({ state }) => state.behaviour === "wander");
    const home = log[i - 1]!.state.anchor;
    expect(log.slice(i, i + 3).map(({ state }) => [state.behaviour, state.anchor])).toEqual([
      ["wander", WANDER_ANCHOR],
      ["look-at-user", WANDER_ANCHOR],
      ["walk", home],
    ]);
  });

  it("none during a session, none in the quiet time after a shoo, none from a cat that isn't playful", () => {
    const playful = () => world("playful", { anchors: ["spot:header", "input:name"] });
    const held = simulate(5, T0 + 2 * HOUR, playful, (now) => (now < T0 + HOUR ? [{ type: "sessionStarted", now }] : [{ type: "sessionEnded", now }]));
    expect(interruptionsIn(held).length).toBeGreaterThan(0);
    expect(interruptionsIn(held).every((at) => at >= T0 + HOUR)).toBe(true);

    let shooed = false;
    const shoo = simulate(5, T0 + HOUR, playful, (now) => {
      if (shooed) return [];
      shooed = true;
      return [{ type: "tapped", now, world: playful() }];
    });
    const shooAt = shoo.find(({ state }) => state.behaviour === "shoo")!.at;
    const quietEnds = shooAt + tuning.cat.shooQuietMs;
    expect(interruptionsIn(shoo).length).toBeGreaterThan(0);
    expect(interruptionsIn(shoo).every((at) => at >= quietEnds)).toBe(true);

    // The stored quiet time counts too, as after a shoo in an earlier run of the app.
    const stored = simulate(5, T0 + HOUR, () => world("playful", { cat: { ...CATS.playful, quietUntil: T0 + 30 * MINUTE } }));
    expect(interruptionsIn(stored).every((at) => at >= T0 + 30 * MINUTE)).toBe(true);

    for (const mood of MOODS.filter((mood) => mood !== "playful")) {
      expect(interruptionsIn(simulate(5, T0 + 2 * HOUR, () => world(mood)))).toEqual([]);
    }
  });

  it("the same seed and actions give the same run", () => {
    const scene = () => world("playful");
    expect(simulate(11, T0 + HOUR, scene)).toEqual(simulate(11, T0 + HOUR, scene));
    expect(simulate(11, T0 + HOUR, scene)).not.toEqual(simulate(12, T0 + HOUR, scene));
  });
});

describe("overlay cat: arrival after a screen change", () => {
  const delays = (viaDoor: boolean) =>
    Array.from({ length: 2_000 }, (_, seed) => {
      const random = seededRandom(seed);
      const before = viaDoor
        ? reduceOverlay(cat("sit"), { type: "doorExited", now: T0 - 300, anchor: "tab-bar" }, random)
        : cat("sit");
      const entered = reduceOverlay(before, { type: "screenEntered", now: T0, anchor: "input:name" }, random);
      return entered.endsAt! - T0;
    });

  it("is 700 ms give or take 200, every whole ms of that range possible", () => {
    const all = delays(false);
    expect(Math.min(...all)).toBeGreaterThanOrEqual(500);
    expect(Math.max(...all)).toBeLessThanOrEqual(900);
    expect(Math.min(...all)).toBeLessThan(510);
    expect(Math.max(...all)).toBeGreaterThan(890);
    expect(all.every(Number.isInteger)).toBe(true);
  });

  it("is at least 540 ms when the cat left through a door, and only for the next screen", () => {
    const door = delays(true);
    expect(Math.min(...door)).toBe(540);
    expect(Math.max(...door)).toBeLessThanOrEqual(900);

    const random = seededRandom(1);
    const left = replay(
      cat("sit"),
      [
        { type: "doorExited", now: T0, anchor: "tab-bar" },
        { type: "screenEntered", now: T0 + 100, anchor: "input:name" },
      ],
      random,
    );
    expect(left.leftByDoor).toBe(false);
    const nextDelays = Array.from({ length: 200 }, () => reduceOverlay(left, { type: "screenEntered", now: T0, anchor: "spot:header" }, random).endsAt! - T0);
    expect(Math.min(...nextDelays)).toBeLessThan(540);
  });

  it("the cat arrives at its delay and not before, also from off screen and when gone", () => {
    const random = seededRandom(9);
    for (const from of [initialOverlay(T0 - 1), replay(cat("sit"), [{ type: "doorExited", now: T0 - 500, anchor: "tab-bar" }, { type: "arrived", now: T0 - 100 }], random)]) {
      const entered = reduceOverlay(from, { type: "screenEntered", now: T0, anchor: "prop-seat:bed" }, random);
      const arriveAt = entered.endsAt!;
      expect(reduceOverlay(entered, { type: "ticked", now: arriveAt - 1, world: world() }, random)).toMatchObject({ behaviour: "walk", there: false });
      expect(reduceOverlay(entered, { type: "ticked", now: arriveAt, world: world() }, random)).toMatchObject({ behaviour: "sit-on-prop", there: true });
    }
    expect(isOverlayGone(initialOverlay(T0))).toBe(true);
  });

  it("a cat held by a session arrives on a new screen and sleeps there", () => {
    const random = seededRandom(2);
    const entered = replay(initialOverlay(T0), [{ type: "sessionStarted", now: T0 }, { type: "screenEntered", now: T0, anchor: "input:name" }], random);
    const arrived = reduceOverlay(entered, { type: "ticked", now: entered.endsAt!, world: world() }, random);
    expect(arrived).toMatchObject({ behaviour: "sleep", held: true, endsAt: null, anchor: "input:name" });
  });
});
