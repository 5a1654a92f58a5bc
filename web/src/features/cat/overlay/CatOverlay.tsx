import { useAtomValue, useStore } from "jotai";
import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { useLocation } from "react-router";
import type { AppJotaiStore } from "../../../app/store";
import { now } from "../../../time";
import { focusCurrentAtom, focusResultAtom, focusRunAtom, sessionLayerOpenAtom } from "../../focus";
import { catShadow } from "../art";
import { ANIMATIONS, seededRandom, type Posture } from "../director";
import { catColorAtom, catPlayAtom, catStateAtom } from "../documents";
import { CAT_LINES } from "../lines";
import { isOverlayGone, type OverlayState } from "../overlayMachine";
import { moodOf, petted, shooed } from "../rules";
import { CatBubble, CatCanvas, CatFrameSvg, PET_MOVE_PX, catLineAtom, focusRuns, lineShownAt, sayLine, setCatInView } from "../view";
import { readSpots, scopeRoot, windowSize, type Spots } from "./anchors";
import { pageTimerHost, startOverlayHost, type OverlayHost } from "./host";
import { NO_LINES_YET, overlayLineFor, type LineMemory } from "./lines";
import { overlayLook, SHOO_STARTLE_MS, type OverlayLook } from "./look";
import { EDGE_LEFT, EDGE_RIGHT, OVERLAY_CAT_PX, boxAt, edgeSpot, feetOf, nearestEdge, walkMs, type Edge, type Size, type Spot } from "./place";
import { overlayScopeFor, type OverlayScope } from "./scope";
import { Stage } from "./stage";
import { reducedMotionQuery } from "../../../design/motion";
import "./overlay.css";

// The cat on the screens other than Home: it walks in when a screen opens, sits on the spots the
// screen marks (a field, a card's top edge, the tab bar), naps, grooms, comes over to the user
// now and then, and runs off when tapped. The behaviour machine decides; this draws it. The cat
// moves by transform alone, its canvas draws only when a frame changes, and one timer (the
// host's) waits for the end of what it is doing, so a sitting or sleeping cat costs no more than
// its canvas's few frames a second. Nothing runs while the page is hidden.
//
// The layer lets every pointer through except on the cat itself.

const CAT: Size = { width: OVERLAY_CAT_PX, height: OVERLAY_CAT_PX };
/** The stretch is drawn wider than the other frames; the canvas is that wide, centred on the cat. */
const CANVAS_ASPECT = ANIMATIONS.stretch_side?.aspect ?? 1;
/** Where the overlay cat is counted among the places the cat can be seen (for the greeting). */
const IN_VIEW_PLACE = "overlay";

type Drawn = {
  readonly state: OverlayState;
  readonly look: OverlayLook;
  /** Tells one playing of an animation from the next, so the canvas starts afresh only then. */
  readonly key: string;
  readonly startedAt: number;
};

function postureOf(animation: string): Posture {
  if (animation.startsWith("sleep")) return "sleep";
  if (animation.startsWith("loaf")) return "loaf";
  if (animation.startsWith("sit")) return "front";
  return "side";
}

const MOVING = new Set(["walk", "wander", "exit"]);

/** The session layer shows over the screens: a session or set under way, or the result after one. */
function useSessionLayerShown(): boolean {
  const open = useAtomValue(sessionLayerOpenAtom);
  const session = useAtomValue(focusCurrentAtom);
  const run = useAtomValue(focusRunAtom);
  const result = useAtomValue(focusResultAtom);
  return open && (result !== null || session !== null || run !== null);
}

type Controller = {
  readonly host: OverlayHost;
  /** The middle of the cat's box where it stands or is heading, in window pixels; null when gone. */
  centre(): number | null;
  /** The screen (or the layer over it) changed. */
  screenChanged(scope: OverlayScope): void;
  /** An animation that plays once has played out (the startle of a shoo, a stretch). */
  played(animation: string): void;
  tapped(): void;
  petted(): void;
  stop(): void;
};

function startController(store: AppJotaiStore, element: HTMLElement, redraw: (drawn: Drawn | null) => void): Controller {
  const stage = new Stage(element);
  const random = seededRandom(now());
  const motion = reducedMotionQuery();
  let scope: OverlayScope = "none";
  let spots: Spots = readSpots(null, scope, CAT);
  let memory: LineMemory = NO_LINES_YET;
  let dashing = false;
  let relayoutFrame: number | null = null;
  let watched: Element[] = [];

  const reduced = (): boolean => motion?.matches === true;
  const measure = (): Spots => (spots = readSpots(scopeRoot(scope), scope, CAT));
  const feetNow = (): Spot | null => {
    const box = stage.current();
    return box === null ? null : feetOf(box, CAT);
  };
  const edgeNear = (): Edge => nearestEdge(feetNow()?.x ?? windowSize().width, windowSize());

  // A canvas keeps its start while the look stays the same, so a change the drawing doesn't
  // show (a session beginning under a sleeping cat) doesn't restart its animation. A stretch is
  // longer drawn than the machine lets it last: it plays out into the rest that follows it, so
  // the cat rises from its bow to its feet instead of jumping out of it.
  let shown: { key: string; look: OverlayLook; startedAt: number } | null = null;
  let stretching = false;
  const draw = (state: OverlayState) => {
    // Without motion the cat is never seen on its way: it vanishes and appears at its spot.
    const unseen = isOverlayGone(state) || (reduced() && !state.there && (MOVING.has(state.behaviour) || state.behaviour === "shoo"));
    if (unseen) {
      shown = null;
      stretching = false;
      redraw(null);
      return;
    }
    const look = overlayLook(state, dashing);
    const stillStretching = stretching && shown !== null && state.there && (state.behaviour === "idle" || state.behaviour === "sleep");
    if (!stillStretching) {
      const key = `${state.since}:${look.animation}`;
      if (shown?.key !== key) shown = { key, look, startedAt: performance.now() };
      stretching = look.animation === "stretch_side";
    }
    redraw({ state, look: shown!.look, key: shown!.key, startedAt: shown!.startedAt });
  };

  /** Faces the way from `from` to `to`; the drawing itself looks to the right. */
  const face = (from: Spot, to: Spot) => {
    if (Math.abs(to.x - from.x) < 1) return;
    element.style.setProperty("--cat-facing", to.x < from.x ? "-1" : "1");
  };

  const spotFor = (state: OverlayState): Spot | null => {
    if (state.anchor === null) return null;
    // Off the side, level with where it walks now.
    if (state.anchor === EDGE_LEFT || state.anchor === EDGE_RIGHT) {
      const feet = feetNow();
      return feet === null ? null : edgeSpot(state.anchor, feet.y, CAT, windowSize());
    }
    return spots.spotOf(state.anchor);
  };

  /** Sends the cat off to `state`'s spot: walking at its pace, or over the time the machine gave. */
  const walk = (state: OverlayState) => {
    const target = spotFor(state);
    if (target === null) {
      // Nowhere to go (its spot went as it set off): it is simply there.
      queueMicrotask(() => host.arrived());
      return;
    }
    const size = windowSize();
    const to = boxAt(target, CAT, size);
    const here = stage.current();
    if (reduced()) {
      // Without motion the cat is simply there: it appears at its spot when it arrives.
      stage.place(to);
      if (state.endsAt === null) queueMicrotask(() => host.arrived());
      return;
    }
    // A cat coming onto a screen walks in from the nearer side unless it is already in view.
    const from = here ?? boxAt(edgeSpot(nearestEdge(target.x, size), target.y, CAT, size), CAT, size);
    face(feetOf(from, CAT), target);
    const ms = state.endsAt !== null ? Math.max(0, state.endsAt - now()) : walkMs(feetOf(from, CAT), target);
    stage.walkTowards(to, ms, () => host.arrived(), { from });
  };

  /** A shoo: the startle where it stands, then a dash off the nearer side in the shoo's time. */
  const dashOff = (state: OverlayState) => {
    const here = stage.current();
    if (here === null || reduced()) {
      stage.clear();
      return;
    }
    const feet = feetOf(here, CAT);
    const size = windowSize();
    const away = boxAt(edgeSpot(nearestEdge(feet.x, size), feet.y, CAT, size), CAT, size);
    const ms = Math.max(0, (state.endsAt ?? now()) - now());
    face(feet, feetOf(away, CAT));
    stage.walkTowards(away, ms, () => undefined, { holdMs: SHOO_STARTLE_MS });
  };

  /** Moves the drawing along with a new state of the machine. */
  const follow = (state: OverlayState, previous: OverlayState) => {
    const fresh = state.since !== previous.since || state.anchor !== previous.anchor || state.there !== previous.there;
    if (isOverlayGone(state)) {
      stage.clear();
      return;
    }
    if (!fresh) return;
    // The layout may have moved since the spots were last read (a layer sliding in, a scroll).
    measure();
    if (state.behaviour === "shoo" && !state.there) {
      dashing = false;
      dashOff(state);
    } else if (MOVING.has(state.behaviour) && !state.there) {
      walk(state);
    } else if (!state.there) {
      // Stopped on its way (a look at the user): it stands where it got to.
      stage.halt();
    } else if (stage.heading() === null) {
      const spot = spotFor(state);
      if (spot !== null) stage.place(boxAt(spot, CAT, windowSize()));
    }
    watch(state);
  };

  const speak = (state: OverlayState, previous: OverlayState) => {
    const at = now();
    if (state.shooedAt !== null && state.shooedAt !== previous.shooedAt) {
      store.set(catStateAtom, shooed(store.get(catStateAtom), state.shooedAt));
    }
    const still = !isOverlayGone(state) && state.there && state.behaviour !== "shoo";
    // Seen sitting somewhere, the cat may greet first; its own remarks never talk over a line.
    setCatInView(store, IN_VIEW_PLACE, still, state.behaviour === "sleep");
    const { line, memory: next } = overlayLineFor(previous, state, moodOf(store.get(catStateAtom), at), memory, at);
    memory = next;
    if (line === null) return;
    if (line === CAT_LINES.shooed || lineShownAt(store.get(catLineAtom), at) === null) sayLine(store, line, undefined, at);
  };

  const host = startOverlayHost({
    timers: pageTimerHost(),
    now,
    random,
    world: () => ({ cat: store.get(catStateAtom), anchors: measure().ids, playPropPlaced: false, stayPut: false }),
    entryAnchor: () => {
      if (scope === "none") return null;
      const { ids } = measure();
      // A new screen is a reason to move: somewhere other than the spot it had, if there is one.
      const current = host.state().anchor;
      const choices = ids.length > 1 ? ids.filter((id) => id !== current) : ids;
      return choices[Math.min(choices.length - 1, Math.floor(random() * choices.length))] ?? null;
    },
    exitAnchor: (): Edge => edgeNear(),
    onChange: (state, previous) => {
      follow(state, previous);
      draw(state);
      speak(state, previous);
    },
  });

  /** The layout moved (a scroll, a resize, a sheet done sliding in): the cat keeps to its spot. */
  const relayout = () => {
    relayoutFrame = null;
    const state = host.state();
    if (scope === "none") return;
    measure();
    // A spot came into sight on a screen the cat had to leave for want of one.
    if (isOverlayGone(state)) {
      if (spots.ids.length > 0) host.screenChanged();
      return;
    }
    if (state.anchor === null || state.behaviour === "shoo" || state.behaviour === "exit") return;
    const spot = spots.spotOf(state.anchor);
    if (spot === null) {
      // Its spot went away or out of sight: off to another one, or off the screen.
      const others = spots.ids.filter((id) => id !== state.anchor);
      const next = others[Math.min(others.length - 1, Math.floor(random() * others.length))];
      if (next !== undefined) host.retargeted(next);
      else host.walkedOff();
      return;
    }
    const to = boxAt(spot, CAT, windowSize());
    const heading = stage.heading();
    if (heading !== null) {
      if (Math.abs(heading.x - to.x) > 0.5 || Math.abs(heading.y - to.y) > 0.5) walk(state);
    } else if (state.there) {
      stage.place(to);
    }
  };
  const scheduleRelayout = () => {
    if (relayoutFrame === null) relayoutFrame = requestAnimationFrame(relayout);
  };

  // The spot's own element and the screen's content are watched for size changes; scrolling and
  // the end of a sheet's slide come as events.
  const resizes = typeof ResizeObserver === "function" ? new ResizeObserver(scheduleRelayout) : null;
  const watch = (state: OverlayState) => {
    if (resizes === null) return;
    const root = scopeRoot(scope);
    const next = [
      ...(root ? [...root.querySelectorAll(".w-screen__column, .focus-session, .focus-result")] : []),
      ...(state.anchor !== null && spots.elementOf(state.anchor) ? [spots.elementOf(state.anchor)!] : []),
    ];
    if (next.length === watched.length && next.every((element, i) => element === watched[i])) return;
    resizes.disconnect();
    for (const element of next) resizes.observe(element);
    watched = next;
  };
  document.addEventListener("scroll", scheduleRelayout, { capture: true, passive: true });
  document.addEventListener("animationend", scheduleRelayout, { capture: true });
  window.addEventListener("resize", scheduleRelayout);

  const session = () => focusRuns(store.get(focusCurrentAtom), store.get(focusRunAtom));
  let running = session();
  if (running) host.sessionRunning(true);
  const sessionChanged = () => {
    if (session() === running) return;
    running = session();
    host.sessionRunning(running);
  };
  const unsubscribe = [store.sub(focusCurrentAtom, sessionChanged), store.sub(focusRunAtom, sessionChanged)];

  return {
    host,
    centre: () => {
      // A line said on the way to a spot is for the cat arriving there; one said as it dashes
      // off (the ellipsis) is said where it stands.
      const box = (host.state().behaviour === "shoo" ? null : stage.heading()) ?? stage.current();
      return box === null ? null : box.x + CAT.width / 2;
    },
    screenChanged: (next) => {
      scope = next;
      watched = [];
      resizes?.disconnect();
      host.screenChanged();
    },
    played: (animation) => {
      if (animation === "startle") dashing = true;
      else if (animation === "stretch_side") stretching = false;
      else return;
      draw(host.state());
    },
    tapped: () => host.tapped(),
    petted: () => {
      const at = now();
      const pet = petted({ cat: store.get(catStateAtom), play: store.get(catPlayAtom) }, at);
      store.set(catStateAtom, pet.cat);
      store.set(catPlayAtom, pet.play);
      host.petted();
      if (pet.line) sayLine(store, pet.line, undefined, at);
    },
    stop: () => {
      host.stop();
      for (const stop of unsubscribe) stop();
      resizes?.disconnect();
      if (relayoutFrame !== null) cancelAnimationFrame(relayoutFrame);
      document.removeEventListener("scroll", scheduleRelayout, { capture: true });
      document.removeEventListener("animationend", scheduleRelayout, { capture: true });
      window.removeEventListener("resize", scheduleRelayout);
      setCatInView(store, IN_VIEW_PLACE, false);
    },
  };
}

/** Space kept between the line bubble and the window's sides. */
const BUBBLE_MARGIN_PX = 8;

/**
 * Keeps the bubble inside the window: it shifts sideways and its tail keeps pointing at the cat.
 * Worked out from where the cat stands (or is heading), not from where a walk happens to have
 * carried it this frame.
 */
function keepBubbleInside(element: HTMLElement | null, centre: number | null) {
  const bubble = element?.querySelector<HTMLElement>(".cat-bubble");
  if (!element || !bubble || centre === null) return;
  const half = bubble.offsetWidth / 2;
  const lowest = BUBBLE_MARGIN_PX + half;
  const highest = window.innerWidth - BUBBLE_MARGIN_PX - half;
  const middle = lowest > highest ? window.innerWidth / 2 : Math.min(highest, Math.max(lowest, centre));
  element.style.setProperty("--bubble-nudge", `${(middle - centre).toFixed(1)}px`);
}

export function CatOverlay() {
  const store = useStore();
  const { pathname } = useLocation();
  const sessionShown = useSessionLayerShown();
  const scope = overlayScopeFor(pathname, sessionShown);
  const coat = useAtomValue(catColorAtom);
  const line = useAtomValue(catLineAtom);
  const catRef = useRef<HTMLDivElement | null>(null);
  const controller = useRef<Controller | null>(null);
  const [drawn, setDrawn] = useState<Drawn | null>(null);

  useEffect(() => {
    const element = catRef.current;
    if (!element) return;
    const started = startController(store, element, setDrawn);
    controller.current = started;
    return () => {
      started.stop();
      controller.current = null;
    };
  }, [store]);

  useEffect(() => {
    controller.current?.screenChanged(scope);
  }, [scope, pathname]);

  useEffect(() => keepBubbleInside(catRef.current, controller.current?.centre() ?? null), [line, drawn]);

  // A press that moves on the cat is a stroke, one pet per gesture; one that doesn't is a tap.
  const gesture = useRef<{ id: number; x: number; y: number; petting: boolean } | null>(null);
  const down = (event: ReactPointerEvent<HTMLDivElement>) => {
    gesture.current = { id: event.pointerId, x: event.clientX, y: event.clientY, petting: false };
    event.currentTarget.setPointerCapture?.(event.pointerId);
  };
  const move = (event: ReactPointerEvent<HTMLDivElement>) => {
    const g = gesture.current;
    if (!g || g.id !== event.pointerId || g.petting) return;
    if (Math.hypot(event.clientX - g.x, event.clientY - g.y) < PET_MOVE_PX) return;
    g.petting = true;
    controller.current?.petted();
  };
  const up = (event: ReactPointerEvent<HTMLDivElement>) => {
    const g = gesture.current;
    if (!g || g.id !== event.pointerId) return;
    gesture.current = null;
    if (!g.petting && event.type === "pointerup") controller.current?.tapped();
  };

  const look = drawn?.look ?? null;
  return (
    <div className="cat-overlay" data-scope={scope} aria-hidden={drawn ? undefined : true}>
      <div
        ref={catRef}
        className={drawn ? "cat-overlay__cat" : "cat-overlay__cat cat-overlay__cat--gone"}
        style={{ width: CAT.width, height: CAT.height }}
        data-behaviour={drawn?.state.behaviour ?? "gone"}
        data-anchor={drawn?.state.anchor ?? undefined}
        data-there={drawn ? String(drawn.state.there) : undefined}
        data-animation={look?.animation}
        onPointerDown={down}
        onPointerMove={move}
        onPointerUp={up}
        onPointerCancel={up}
      >
        {look && drawn ? (
          <div className="cat-overlay__figure" style={{ width: `${CANVAS_ASPECT * 100}%` }}>
            {look.moving ? null : <CatFrameSvg frame={catShadow(postureOf(look.animation), "var(--shadow)")} className="cat-overlay__layer" />}
            <CatCanvas
              key={drawn.key}
              className="cat-overlay__layer"
              coat={coat}
              animation={look.animation}
              lastFrame={look.lastFrame}
              loop={look.loop}
              startedAt={drawn.startedAt}
              onEnd={look.loop ? undefined : () => controller.current?.played(look.animation)}
            />
          </div>
        ) : null}
        {/* Only a cat in sight speaks: a line said while it is away is for the screen's own bubble
            (the cat's portrait on its screen), and is not announced twice. */}
        {drawn ? <CatBubble className="cat-overlay__bubble" /> : null}
      </div>
    </div>
  );
}
