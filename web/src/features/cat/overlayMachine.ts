import { tuning } from "../../tuning";
import { randomInt } from "./director";
import type { CatState } from "./documents";
import { isQuiet, moodOf, shooed, type CatMood } from "./rules";

// The overlay cat's behaviour machine: what the cat does on the screens other than the room.
// It is a reducer over past-tense actions. The clock comes in on every action and the random
// source is an argument, so the machine keeps no timers: the view arms one timer for
// `overlayDueAt(state)` and dispatches "ticked" when it fires, and reports "arrived" when a
// walk it animates reaches its anchor. A timer that fires early or twice changes nothing, and a
// view that was stopped while hidden simply ticks late and carries on from then.
//
// Anchors are the places the cat can go on a screen, named by id. The id's kind (the text before
// the first ":") says what the cat does on arrival: "wander" is the spot by the user that an
// interruption walks to; "prop-seat:…" is a room item to sit on; "input:…", "empty:…",
// "top-edge:…", "tab-bar" and "editor:…" are parts of the interface to sit in; anything else is
// a plain spot to sit.

export type OverlayBehaviour =
  | "idle"
  | "walk"
  | "sit"
  | "sleep"
  | "stretch"
  | "groom"
  | "play"
  | "sit-on-prop"
  | "sit-in-ui-container"
  | "look-at-user"
  | "shoo"
  | "wander"
  | "exit";

type Range = readonly [number, number];

/**
 * How long each behaviour lasts, in ms: a fixed time or a range drawn uniformly with both ends
 * included. Walking, wandering and leaving have none: they last until the cat arrives.
 */
export const OVERLAY_DURATIONS: Readonly<Partial<Record<OverlayBehaviour, number | Range>>> = Object.freeze({
  idle: [2_000, 6_000],
  sit: [4_000, 15_000],
  sleep: [30_000, 180_000],
  stretch: 1_200,
  groom: [3_000, 5_000],
  play: [3_000, 8_000],
  "sit-on-prop": [10_000, 40_000],
  "sit-in-ui-container": [8_000, 20_000],
  "look-at-user": 2_000,
  shoo: 600,
} as const);

/** What an idle cat does next, by mood: weights of a draw. */
export const OVERLAY_MOOD_WEIGHTS: Readonly<Record<CatMood, Readonly<Partial<Record<OverlayBehaviour, number>>>>> =
  Object.freeze({
    content: { walk: 3, sit: 3, groom: 2, stretch: 1, "look-at-user": 1 },
    sleepy: { walk: 2, sit: 3, sleep: 5, groom: 1 },
    curious: { walk: 5, sit: 2, "look-at-user": 3 },
    playful: { walk: 3, play: 4, stretch: 1, sit: 1, "look-at-user": 1 },
    lonely: { "look-at-user": 5, sit: 2, walk: 1, groom: 1 },
  });

/** A playful cat comes over to the user at most this many times in any hour. */
export const MAX_INTERRUPTIONS_PER_HOUR = 3;
/** The chance that an idle playful cat, free to interrupt, does so instead of its usual pick. */
export const INTERRUPTION_CHANCE = 0.25;
/** After a sleep the cat doesn't choose to sleep again for this long, unless it is sleepy. */
export const SLEEP_AGAIN_AFTER_MS = 600_000;
/** A pet while the cat looks at the user makes it look this much longer. */
export const PET_LOOK_MORE_MS = 2_000;
/** A cat that left through a door never arrives on the next screen sooner than this. */
export const DOOR_ARRIVE_MIN_MS = 540;
/** The anchor by the user that an interruption walks to. */
export const WANDER_ANCHOR = "wander";

const HOUR_MS = 3_600_000;
/** When a cat done sitting is sleepy, these shares of the draw go to sleeping and grooming. */
const SIT_SLEEP_SHARE_SLEEPY = 0.6;
const SIT_GROOM_SHARE = 0.3;

const UI_CONTAINER_KINDS: ReadonlySet<string> = new Set(["input", "empty", "top-edge", "tab-bar", "editor"]);

export type OverlayState = {
  readonly behaviour: OverlayBehaviour;
  /** When the current behaviour began. */
  readonly since: number;
  /** When it ends; null while it lasts until an arrival or, for a held sleep, until the session ends. */
  readonly endsAt: number | null;
  /** The behaviour before this one: an idle cat doesn't go straight back to it. */
  readonly previous: OverlayBehaviour | null;
  /** The anchor the cat is at or on its way to; null while it is off the screen. */
  readonly anchor: string | null;
  /** Whether the cat has reached `anchor` (false while a walk is under way). */
  readonly there: boolean;
  /** The anchor an interruption started from, to walk back to afterwards. */
  readonly homeAnchor: string | null;
  /** The current wander or look belongs to an interruption. */
  readonly interrupting: boolean;
  /** A focus session or app lock runs: the cat sleeps through it. */
  readonly held: boolean;
  /** When the cat last stopped sleeping; null when it hasn't slept yet. */
  readonly lastSleepEndedAt: number | null;
  /** When interruptions started, the last hour's only. */
  readonly interruptions: readonly number[];
  /** When the cat was last shooed; the view stores `shooed(cat, shooedAt)` when this changes. */
  readonly shooedAt: number | null;
  /** The cat's last exit was through a door, so the next arrival takes at least the door's time. */
  readonly leftByDoor: boolean;
};

/** What the screen tells the machine when it decides: the cat's stored state and the screen's anchors. */
export type OverlayWorld = {
  readonly cat: CatState;
  /** The current screen's anchors, where a walk may go. */
  readonly anchors: readonly string[];
  /** A play item is placed in the room, so the cat may play. */
  readonly playPropPlaced: boolean;
  /** The screen wants the cat to stay where it is (no walking off, no running away from a tap). */
  readonly stayPut: boolean;
};

export type OverlayAction =
  /** A screen opened: walk to its anchor, arriving after the screen-change delay. */
  | { type: "screenEntered"; now: number; anchor: string }
  /** The cat's anchor on this screen changed or moved: walk to it. */
  | { type: "retargeted"; now: number; anchor: string }
  /** The user left through a door: the cat leaves by it. */
  | { type: "doorExited"; now: number; anchor: string }
  /** The walk the view animates reached its anchor. */
  | { type: "arrived"; now: number }
  /** The view's timer for `overlayDueAt` fired. */
  | { type: "ticked"; now: number; world: OverlayWorld }
  | { type: "tapped"; now: number; world: OverlayWorld }
  | { type: "petted"; now: number }
  /** A focus session or app lock began (or was already running when the overlay came up). */
  | { type: "sessionStarted"; now: number }
  | { type: "sessionEnded"; now: number };

/** The cat before any screen let it in: off screen, nothing due. */
export function initialOverlay(now: number): OverlayState {
  return Object.freeze({
    behaviour: "exit",
    since: now,
    endsAt: null,
    previous: null,
    anchor: null,
    there: true,
    homeAnchor: null,
    interrupting: false,
    held: false,
    lastSleepEndedAt: null,
    interruptions: [],
    shooedAt: null,
    leftByDoor: false,
  });
}

/** When the view should tick next; null when nothing is due (a walk in progress, a held sleep, gone). */
export function overlayDueAt(state: OverlayState): number | null {
  return state.endsAt;
}

/** The cat has left the screen and waits for the next one. */
export function isOverlayGone(state: OverlayState): boolean {
  return state.behaviour === "exit" && state.there;
}

/**
 * How long after a screen change the cat arrives: 700 ms give or take up to 200, and never
 * sooner than the door's minimum when it left through one, so its walk out has time to show.
 */
export function arrivalDelayMs(random: () => number, leftByDoor: boolean): number {
  const { arriveDelayMs, arriveDelayJitterMs } = tuning.cat;
  const delay = arriveDelayMs + randomInt(random, -arriveDelayJitterMs, arriveDelayJitterMs);
  return leftByDoor ? Math.max(DOOR_ARRIVE_MIN_MS, delay) : delay;
}

/** What the cat does when it reaches an anchor, by the anchor's kind. */
export function behaviourAtAnchor(anchor: string): OverlayBehaviour {
  if (anchor === WANDER_ANCHOR) return "look-at-user";
  if (anchor.startsWith("prop-seat:")) return "sit-on-prop";
  if (UI_CONTAINER_KINDS.has(anchor.split(":", 1)[0]!)) return "sit-in-ui-container";
  return "sit";
}

function durationOf(behaviour: OverlayBehaviour, random: () => number): number | null {
  const duration = OVERLAY_DURATIONS[behaviour];
  if (duration === undefined) return null;
  return typeof duration === "number" ? duration : randomInt(random, duration[0], duration[1]);
}

const MOVING: ReadonlySet<OverlayBehaviour> = new Set(["walk", "wander", "exit", "shoo"]);

/** Starts `behaviour` at `now`, for a time drawn from its table. */
function begin(
  state: OverlayState,
  behaviour: OverlayBehaviour,
  now: number,
  random: () => number,
  changes: Partial<OverlayState> = {},
): OverlayState {
  const held = changes.held ?? state.held;
  // A sleep while a session runs lasts until the session ends, not for a drawn time.
  const duration = behaviour === "sleep" && held ? null : durationOf(behaviour, random);
  return Object.freeze({
    ...state,
    behaviour,
    since: now,
    endsAt: duration === null ? null : now + duration,
    previous: state.behaviour,
    lastSleepEndedAt: state.behaviour === "sleep" && behaviour !== "sleep" ? now : state.lastSleepEndedAt,
    ...changes,
  });
}

function walkTargets(world: OverlayWorld, current: string | null): string[] {
  return world.anchors.filter((anchor) => anchor !== current && anchor !== WANDER_ANCHOR);
}

function pickOne<T>(random: () => number, items: readonly T[]): T {
  return items[Math.min(items.length - 1, Math.floor(random() * items.length))]!;
}

function quietAt(state: OverlayState, world: OverlayWorld, now: number): boolean {
  // The store may not hold this machine's own shoo yet; the quiet time counts from either.
  return isQuiet(world.cat, now) || (state.shooedAt !== null && isQuiet(shooed(world.cat, state.shooedAt), now));
}

/** Interruptions of the last hour, as counted at `now`. */
function recentInterruptions(state: OverlayState, now: number): number[] {
  return state.interruptions.filter((at) => now - at < HOUR_MS);
}

/**
 * A playful cat may come over to the user only while nothing holds it, its quiet time after a
 * shoo is over, the last interruption is long enough ago, and the hour's few are not used up.
 */
export function mayInterrupt(state: OverlayState, world: OverlayWorld, now: number): boolean {
  if (state.held || world.stayPut || quietAt(state, world, now)) return false;
  const recent = recentInterruptions(state, now);
  const last = recent.length > 0 ? recent[recent.length - 1]! : null;
  if (last !== null && now - last < tuning.cat.interruptionCooldownMs) return false;
  return recent.length < MAX_INTERRUPTIONS_PER_HOUR;
}

/** The behaviours an idle cat may choose from now, with their weights. */
export function idleChoices(
  state: OverlayState,
  world: OverlayWorld,
  now: number,
): { behaviour: OverlayBehaviour; weight: number }[] {
  const mood = moodOf(world.cat, now);
  const canWalk = !world.stayPut && walkTargets(world, state.anchor).length > 0;
  const restedEnough =
    mood === "sleepy" || state.lastSleepEndedAt === null || now - state.lastSleepEndedAt >= SLEEP_AGAIN_AFTER_MS;
  return Object.entries(OVERLAY_MOOD_WEIGHTS[mood])
    .map(([behaviour, weight]) => ({ behaviour: behaviour as OverlayBehaviour, weight: weight ?? 0 }))
    .filter(
      ({ behaviour, weight }) =>
        weight > 0 &&
        behaviour !== state.previous &&
        (behaviour !== "play" || world.playPropPlaced) &&
        (behaviour !== "walk" || canWalk) &&
        (behaviour !== "sleep" || restedEnough),
    );
}

function afterIdle(state: OverlayState, world: OverlayWorld, now: number, random: () => number): OverlayState {
  if (moodOf(world.cat, now) === "playful" && mayInterrupt(state, world, now) && random() < INTERRUPTION_CHANCE) {
    return begin(state, "wander", now, random, {
      anchor: WANDER_ANCHOR,
      there: false,
      homeAnchor: state.anchor,
      interrupting: true,
      interruptions: [...recentInterruptions(state, now), now],
    });
  }
  const choices = idleChoices(state, world, now);
  if (choices.length === 0) return begin(state, "sit", now, random);
  const total = choices.reduce((sum, choice) => sum + choice.weight, 0);
  let draw = random() * total;
  let chosen = choices[choices.length - 1]!.behaviour;
  for (const choice of choices) {
    draw -= choice.weight;
    if (draw < 0) {
      chosen = choice.behaviour;
      break;
    }
  }
  if (chosen === "walk") {
    return begin(state, "walk", now, random, { anchor: pickOne(random, walkTargets(world, state.anchor)), there: false });
  }
  return begin(state, chosen, now, random);
}

/** The walk (or dash) reached its anchor. */
function arrive(state: OverlayState, now: number, random: () => number): OverlayState {
  if (state.behaviour === "exit") return Object.freeze({ ...state, there: true, endsAt: null });
  const there = { there: true };
  if (state.behaviour === "shoo") return begin(state, "idle", now, random, there);
  if (state.held) return begin(state, "sleep", now, random, there);
  return begin(state, behaviourAtAnchor(state.anchor ?? ""), now, random, there);
}

/** The current behaviour's time is up. */
function ended(state: OverlayState, world: OverlayWorld, now: number, random: () => number): OverlayState {
  const { behaviour } = state;
  // A walk stopped by a look carries on to where it was going.
  if (behaviour === "look-at-user" && !state.there) return begin(state, "walk", now, random);
  if (MOVING.has(behaviour)) return arrive(state, now, random);
  // While a session runs every pause in the sleep (a stretch after a tap, a look) ends in sleep.
  if (state.held) return begin(state, "sleep", now, random);
  const sleepy = moodOf(world.cat, now) === "sleepy";
  switch (behaviour) {
    case "idle":
      return afterIdle(state, world, now, random);
    case "sit": {
      const draw = random();
      const sleepShare = sleepy ? SIT_SLEEP_SHARE_SLEEPY : 0;
      if (draw < sleepShare) return begin(state, "sleep", now, random);
      if (draw < sleepShare + SIT_GROOM_SHARE) return begin(state, "groom", now, random);
      return begin(state, "idle", now, random);
    }
    case "sleep":
      return begin(state, "stretch", now, random);
    case "sit-on-prop":
      return begin(state, sleepy ? "sleep" : "idle", now, random);
    case "look-at-user":
      if (state.interrupting && state.homeAnchor !== null) {
        return begin(state, "walk", now, random, {
          anchor: state.homeAnchor,
          there: false,
          homeAnchor: null,
          interrupting: false,
        });
      }
      return begin(state, "idle", now, random, { interrupting: false, homeAnchor: null });
    default:
      return begin(state, "idle", now, random);
  }
}

function tapped(state: OverlayState, world: OverlayWorld, now: number, random: () => number): OverlayState {
  // A cat on its way out (or gone) has already left the user alone.
  if (state.behaviour === "exit") return state;
  if (state.behaviour === "sleep") return begin(state, "stretch", now, random);
  if (world.stayPut || state.held) {
    return begin(state, "look-at-user", now, random, state.behaviour === "wander" ? { there: true } : {});
  }
  const away = walkTargets(world, state.anchor);
  return begin(state, "shoo", now, random, {
    anchor: away.length > 0 ? pickOne(random, away) : state.anchor,
    there: false,
    shooedAt: now,
    interrupting: false,
    homeAnchor: null,
  });
}

function petted(state: OverlayState, now: number, random: () => number): OverlayState {
  switch (state.behaviour) {
    case "sleep":
    case "exit":
    case "shoo":
      return state;
    case "look-at-user":
      return Object.freeze({ ...state, endsAt: (state.endsAt ?? now) + PET_LOOK_MORE_MS });
    case "wander":
      // Stroked on its way over, the interruption has reached the user.
      return begin(state, "look-at-user", now, random, { there: true });
    default:
      return begin(state, "look-at-user", now, random);
  }
}

/**
 * The next state after `action`. Pure: the time is the action's, and the only other input is
 * `random`, a generator of numbers in [0, 1) such as `seededRandom(seed)`.
 */
export function reduceOverlay(state: OverlayState, action: OverlayAction, random: () => number): OverlayState {
  const { now } = action;
  switch (action.type) {
    case "screenEntered":
      return begin(state, "walk", now, random, {
        anchor: action.anchor,
        there: false,
        endsAt: now + arrivalDelayMs(random, state.leftByDoor),
        leftByDoor: false,
        interrupting: false,
        homeAnchor: null,
      });
    case "retargeted":
      if (state.behaviour === "exit") return state;
      return begin(state, "walk", now, random, {
        anchor: action.anchor,
        there: false,
        interrupting: false,
        homeAnchor: null,
      });
    case "doorExited":
      if (isOverlayGone(state)) return Object.freeze({ ...state, leftByDoor: true });
      return begin(state, "exit", now, random, {
        anchor: action.anchor,
        there: false,
        leftByDoor: true,
        interrupting: false,
        homeAnchor: null,
      });
    case "arrived":
      if (!MOVING.has(state.behaviour) || state.there) return state;
      return arrive(state, now, random);
    case "ticked":
      if (state.endsAt === null || now < state.endsAt) return state;
      return ended(state, action.world, now, random);
    case "tapped":
      return tapped(state, action.world, now, random);
    case "petted":
      return petted(state, now, random);
    case "sessionStarted": {
      if (state.held) return state;
      const holding = { held: true, interrupting: false, homeAnchor: null };
      // On the move, the cat lies down where it arrives.
      if (MOVING.has(state.behaviour)) return Object.freeze({ ...state, ...holding });
      if (state.behaviour === "sleep") return Object.freeze({ ...state, ...holding, endsAt: null });
      return begin(state, "sleep", now, random, holding);
    }
    case "sessionEnded":
      if (!state.held) return state;
      if (state.behaviour === "sleep") return begin(state, "stretch", now, random, { held: false });
      return Object.freeze({ ...state, held: false });
  }
}
