import { useAtomValue, useStore } from "jotai";
import { useCallback, useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { now } from "../../../time";
import { catBedFront, catShadow } from "../art";
import { catColorAtom, catPlayAtom, catStateAtom } from "../documents";
import { ANIMATIONS, CAT_FRAME_PX, firstFrame, lastFrame, lookDirFor, stepDurationMs, type Posture, type Step, type WhisklyDirector } from "../director";
import { CAT_LINES } from "../lines";
import { petted } from "../rules";
import { CatBubble } from "./CatBubble";
import { CatCanvas, framePosition } from "./CatCanvas";
import { CatFrameSvg } from "./CatFrameSvg";
import { sayLine } from "./catLine";
import { todayProgressAtom } from "../../habits/views";
import { tuning } from "../../../tuning";
import { ROOM_PLACE, roomDirectorAtom, setCatInView } from "./catLife";
import { reducedMotionQuery } from "../../../design/motion";
import "./catView.css";

// The cat in its room: it plays the director's steps one after another through `CatCanvas`,
// cross-fading where a step asks for it (two canvases, the compositor moving their opacity), and
// passes on taps and strokes. Nothing runs while nobody can see the cat: with the page hidden or
// the room scrolled out of view there is no timer and no drawing, and the director is simply
// not asked. Coming back, the time away is played through in the director alone (no drawing),
// so a cat left for two minutes is found asleep rather than only starting to nod off.

/** Movement (CSS px) that turns a press on the cat into a stroke. */
export const PET_MOVE_PX = 6;
/** The director is caught up over at most this much of an absence: enough for the whole sleep chain. */
export const CATCH_UP_MS = 5 * 60_000;
/** A step's end noticed later than this starts the next step from now rather than from the end. */
const LATE_END_MS = 250;
/** Steps planned at most while catching up, whatever the steps' lengths. */
const CATCH_UP_STEPS = 400;

/** The cat's box is as wide as the long stretch; a square frame stands in its middle. */
const BOX_ASPECT = ANIMATIONS.stretch_side!.aspect ?? 1;

/** Where the head is in each posture, in frame units (CAT_FRAME_PX square). */
const HEAD_IN_FRAME: Readonly<Record<Posture, { x: number; y: number }>> = {
  side: { x: 148, y: 104 },
  front: { x: 128, y: 100 },
  loaf: { x: 170, y: 150 },
  sleep: { x: 162, y: 190 },
};

/** The head's place as fractions of the cat's box (from its top-left corner). */
function headInBox(posture: Posture): { x: number; y: number } {
  const head = HEAD_IN_FRAME[posture];
  return { x: ((BOX_ASPECT - 1) / 2 + head.x / CAT_FRAME_PX) / BOX_ASPECT, y: head.y / CAT_FRAME_PX };
}

/**
 * Whether a step's drawing lies in the bed, so the bed's front belongs over it: the sleep group
 * and the two transitions between resting and sleeping. The director's posture is no guide here,
 * since it turns to "side" as soon as the wake chain starts, while the cat still peeks and sits
 * up in its bed.
 */
export function drawnInBed(animation: string | undefined): boolean {
  if (animation === undefined) return false;
  return ANIMATIONS[animation]?.group === "sleep" || animation === "trans_rest_to_sleep" || animation === "trans_sleep_to_rest";
}

/** The drawing's profile faces right. */
const SIDE_FACING = 1;

type Playing = { id: number; step: Step; startedAt: number };

/**
 * When each director was last shown (on the `now()` clock), so that a room shown again, after a
 * hidden page or a visit to another screen, catches its cat up on the time in between.
 */
const lastShownAt = new WeakMap<WhisklyDirector, number>();

/** Which canvas frame `playing` shows at `at` (performance clock). */
function frameAt(playing: Playing, at: number): number {
  const info = ANIMATIONS[playing.step.animation]!;
  return framePosition(info.fps, firstFrame(playing.step), lastFrame(playing.step), false, at - playing.startedAt).frame;
}

export type RoomCatProps = { readonly className?: string };

export function RoomCat({ className }: RoomCatProps) {
  const store = useStore();
  const director = useAtomValue(roomDirectorAtom);
  const coat = useAtomValue(catColorAtom);
  const box = useRef<HTMLDivElement | null>(null);
  const [playing, setPlaying] = useState<Playing | null>(null);
  const [fading, setFading] = useState<Playing | null>(null);
  const [posture, setPosture] = useState<Posture>(() => director.snapshot(now()).posture);
  const [inView, setInView] = useState(true);
  const [pageShown, setPageShown] = useState(() => typeof document === "undefined" || document.visibilityState !== "hidden");
  const active = inView && pageShown;
  const playingRef = useRef<Playing | null>(null);
  const serial = useRef(0);
  const activeRef = useRef(active);
  activeRef.current = active;

  /** Starts `step` at `startedAt`; with a fade, the step before stays under it until it is over. */
  const play = useCallback((step: Step, startedAt: number) => {
    const before = playingRef.current;
    serial.current += 1;
    const next = { id: serial.current, step, startedAt };
    playingRef.current = next;
    setFading(step.fadeMs && before ? before : null);
    setPlaying(next);
    setPosture(director.snapshot(now()).posture);
  }, [director]);

  // The page's visibility and the room's place on screen decide whether the cat runs at all.
  useEffect(() => {
    const visibility = () => setPageShown(document.visibilityState !== "hidden");
    document.addEventListener("visibilitychange", visibility);
    const element = box.current;
    const observer =
      element && typeof IntersectionObserver === "function"
        ? new IntersectionObserver((entries) => setInView(entries.some((entry) => entry.isIntersecting)))
        : null;
    if (element) observer?.observe(element);
    return () => {
      document.removeEventListener("visibilitychange", visibility);
      observer?.disconnect();
    };
  }, []);

  useEffect(() => {
    const query = reducedMotionQuery();
    const apply = () => {
      director.reduceMotion = query?.matches ?? false;
    };
    apply();
    query?.addEventListener?.("change", apply);
    return () => query?.removeEventListener?.("change", apply);
  }, [director]);

  // Starting, stopping and resuming. While stopped nothing is asked of the director; on return
  // it plans through the time away (bounded) and the cat shows where that leads.
  useEffect(() => {
    if (!active) return;
    const wall = now();
    const since = lastShownAt.get(director);
    let step: Step;
    if (since === undefined) {
      step = director.next(wall);
    } else {
      let t = Math.max(since, wall - CATCH_UP_MS);
      step = director.next(t);
      for (let guard = 0; guard < CATCH_UP_STEPS; guard += 1) {
        const after = t + stepDurationMs(step);
        if (after > wall) break;
        t = after;
        step = director.next(t);
      }
      // The step is shown from its start: the cat's drawing doesn't jump into the middle of a loop.
      step = { ...step, fadeMs: undefined };
    }
    playingRef.current = null;
    play(step, performance.now());
    setCatInView(store, ROOM_PLACE, true);
    return () => {
      lastShownAt.set(director, now());
      setCatInView(store, ROOM_PLACE, false);
    };
  }, [active, director, play, store]);

  // A tick on Home makes the cat stand and wave; the day's last counted habit (of two or more)
  // brings a suggestion of a nap.
  useEffect(() => {
    let before = store.get(todayProgressAtom);
    return store.sub(todayProgressAtom, () => {
      const progress = store.get(todayProgressAtom);
      const ticked = progress.done > before.done && progress.counted === before.counted;
      before = progress;
      if (!ticked) return;
      const at = now();
      director.cheer(at);
      if (progress.counted >= tuning.rewards.allHabitsMinScheduled && progress.done === progress.counted) {
        sayLine(store, CAT_LINES.allDone, undefined, at);
      }
    });
  }, [director, store]);

  // "interrupt": the director wants the current step cut at the frame on screen now.
  useEffect(() => {
    if (!active) return;
    return director.subscribe((event) => {
      if (event.type === "posture") setPosture(event.posture);
      if (event.type !== "interrupt" && event.type !== "restart") return;
      const current = playingRef.current;
      const at = performance.now();
      const step = event.type === "restart" || !current ? director.next(now()) : director.next(now(), frameAt(current, at));
      play(step, at);
    });
  }, [active, director, play]);

  // The fading step leaves once its fade is over.
  useEffect(() => {
    if (!fading || !playing?.step.fadeMs) return;
    const timer = setTimeout(() => setFading(null), playing.step.fadeMs);
    return () => clearTimeout(timer);
  }, [fading, playing]);

  const ended = useCallback(() => {
    const current = playingRef.current;
    if (!current || !activeRef.current) return;
    const at = performance.now();
    const due = current.startedAt + stepDurationMs(current.step);
    // Back to back on the step's own clock, so the loops stay in step; a long-late end (a busy
    // page) starts the next step now instead of skipping into it.
    const startedAt = at - due < LATE_END_MS ? due : at;
    play(director.next(now()), startedAt);
  }, [director, play]);

  // Taps and strokes. A press that moves on the cat is a stroke: one pet per gesture.
  const gesture = useRef<{ id: number; x: number; y: number; onCat: boolean; petting: boolean } | null>(null);
  const catBox = useRef<HTMLDivElement | null>(null);
  const down = (event: ReactPointerEvent<HTMLDivElement>) => {
    const cat = catBox.current?.getBoundingClientRect();
    const onCat = !!cat && event.clientX >= cat.left && event.clientX <= cat.right && event.clientY >= cat.top && event.clientY <= cat.bottom;
    gesture.current = { id: event.pointerId, x: event.clientX, y: event.clientY, onCat, petting: false };
    if (onCat) event.currentTarget.setPointerCapture?.(event.pointerId);
  };
  const move = (event: ReactPointerEvent<HTMLDivElement>) => {
    const g = gesture.current;
    if (!g || g.id !== event.pointerId || !g.onCat || g.petting) return;
    if (Math.hypot(event.clientX - g.x, event.clientY - g.y) < PET_MOVE_PX) return;
    g.petting = true;
    const at = now();
    director.petStart(at);
    const pet = petted({ cat: store.get(catStateAtom), play: store.get(catPlayAtom) }, at);
    store.set(catStateAtom, pet.cat);
    store.set(catPlayAtom, pet.play);
    if (pet.line) sayLine(store, pet.line, undefined, at);
  };
  const up = (event: ReactPointerEvent<HTMLDivElement>) => {
    const g = gesture.current;
    if (!g || g.id !== event.pointerId) return;
    gesture.current = null;
    const at = now();
    if (g.petting) {
      director.petEnd(at);
      return;
    }
    if (event.type === "pointercancel") return;
    const cat = catBox.current?.getBoundingClientRect();
    if (!cat) return;
    const head = headInBox(director.snapshot(at).posture);
    const direction = lookDirFor(
      { x: event.clientX, y: event.clientY },
      { x: cat.left + head.x * cat.width, y: cat.top + head.y * cat.height },
      SIDE_FACING,
      cat.width,
    );
    director.tapRoom(at, direction);
  };

  const shadowColour = "var(--shadow)";
  return (
    <div
      ref={box}
      className={className ? `room-cat ${className}` : "room-cat"}
      data-posture={posture}
      data-animation={playing?.step.animation}
      onPointerDown={down}
      onPointerMove={move}
      onPointerUp={up}
      onPointerCancel={up}
    >
      <div ref={catBox} className="room-cat__cat">
        <CatFrameSvg frame={catShadow(posture, shadowColour)} className="room-cat__layer room-cat__shadow" />
        {fading ? (
          <CatCanvas
            key={`fading-${fading.id}`}
            className="room-cat__layer"
            coat={coat}
            animation={fading.step.animation}
            firstFrame={firstFrame(fading.step)}
            lastFrame={lastFrame(fading.step)}
            startedAt={fading.startedAt}
            paused
          />
        ) : null}
        {playing ? (
          <CatCanvas
            key="playing"
            className={fading ? "room-cat__layer room-cat__layer--fade-in" : "room-cat__layer"}
            style={fading ? { animationDuration: `${playing.step.fadeMs}ms` } : undefined}
            coat={coat}
            animation={playing.step.animation}
            firstFrame={firstFrame(playing.step)}
            lastFrame={lastFrame(playing.step)}
            startedAt={playing.startedAt}
            paused={!active}
            onEnd={ended}
          />
        ) : null}
        {drawnInBed(playing?.step.animation) || drawnInBed(fading?.step.animation) ? <CatFrameSvg frame={catBedFront()} className="room-cat__layer room-cat__bed" /> : null}
      </div>
      <CatBubble className="room-cat__bubble" />
    </div>
  );
}
