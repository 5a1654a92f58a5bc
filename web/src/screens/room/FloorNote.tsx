import { useAtomValue, useStore } from "jotai";
import { useEffect, useReducer, useRef, useState, type RefObject } from "react";
import { catStateAtom } from "../../features/cat";
import { activeHabitsAtom } from "../../features/habits/views";
import {
  FLOOR_LET_GO_MS,
  FLOOR_NOTE_START,
  FLOOR_PULL_MAX,
  floorNoteText,
  milestonesAtom,
  payFloorBribe,
  reduceFloorNote,
  type FloorNote as FloorNoteState,
  type FloorNoteAction,
} from "../../features/room";
import { languageAtom } from "../../i18n";
import { useT } from "../../i18n/useT";
import { now, todayKeyAtom } from "../../time";
import { tuning } from "../../tuning";

// The note under Home's floor. Scrolling on past the end of Home (a wheel or a touchpad), or
// dragging the room's floor upwards, pulls it up; a pull far enough arms it, and letting go (no
// wheel input for a moment, or the button released) moves the note on. Touch overscroll plays no
// part here. The pull is only ever shown by moving the note, which the compositor does alone.

/** A wheel's lines and pages, in points. */
const LINE_POINTS = 16;
/** Wheel travel past the end moves the note this fraction of it, so it resists a little. */
const WHEEL_RESISTANCE = 0.5;

function wheelPoints(event: WheelEvent, page: number): number {
  if (event.deltaMode === WheelEvent.DOM_DELTA_LINE) return event.deltaY * LINE_POINTS;
  if (event.deltaMode === WheelEvent.DOM_DELTA_PAGE) return event.deltaY * page;
  return event.deltaY;
}

function atEnd(scroller: HTMLElement): boolean {
  return scroller.scrollTop + scroller.clientHeight >= scroller.scrollHeight - 2;
}

/** The floor starts below the baseboard, as a share of the room's height. */
const FLOOR_FROM = tuning.room.baseboardBottom / tuning.room.canvas.height;

type Release = Omit<Extract<FloorNoteAction, { type: "released" }>, "type" | "at">;

/**
 * Feeds the note's reducer from the wheel over `scroller` and from drags started on `floor`; pays
 * through the room feature when a release says so. Returns the note as it stands.
 */
export function useFloorNote(
  anchor: RefObject<HTMLElement | null>,
  floor: RefObject<HTMLElement | null>,
  release: () => Release,
): { readonly note: FloorNoteState; readonly releases: number } {
  const [note, dispatch] = useReducer((state: FloorNoteState, action: FloorNoteState) => action, FLOOR_NOTE_START);
  const [releases, setReleases] = useState(0);
  const current = useRef(note);
  const releaseRef = useRef(release);
  releaseRef.current = release;

  useEffect(() => {
    const set = (next: FloorNoteState) => {
      current.current = next;
      dispatch(next);
    };
    const pull = (by: number) => set(reduceFloorNote(current.current, { type: "pulled", by }).note);
    const letGo = () => {
      if (current.current.pull === 0 && !current.current.armed) return;
      const step = reduceFloorNote(current.current, { type: "released", at: now(), ...releaseRef.current() });
      let note = step.note;
      if (step.pay) {
        // The feature checks the day's rule again as it pays; a refused payment shows no beans.
        const paid = payFloorBribe();
        if (paid === null && note.shown) note = { ...note, shown: { ...note.shown, coins: 0 } };
      }
      set(note);
      setReleases((count) => count + 1);
    };

    // The screen's own scroller, the one that reaches its end.
    const scroller = anchor.current?.closest<HTMLElement>(".w-screen__scroll") ?? null;
    let wheelTimer: ReturnType<typeof setTimeout> | undefined;
    const onWheel = (event: WheelEvent) => {
      const target = scroller;
      if (!target) return;
      const by = wheelPoints(event, target.clientHeight);
      if (by <= 0 || !atEnd(target)) {
        if (current.current.pull > 0 && by < 0) pull(Math.max(0, current.current.pull + by * WHEEL_RESISTANCE));
        return;
      }
      pull(Math.min(FLOOR_PULL_MAX, current.current.pull + by * WHEEL_RESISTANCE));
      if (wheelTimer !== undefined) clearTimeout(wheelTimer);
      wheelTimer = setTimeout(() => {
        wheelTimer = undefined;
        letGo();
      }, FLOOR_LET_GO_MS);
    };

    let dragFrom: { id: number; y: number } | null = null;
    const onDown = (event: PointerEvent) => {
      if (event.button !== 0 || event.pointerType === "touch") return;
      const room = floor.current;
      if (!room) return;
      // Only the floor itself: below the baseboard, and not the cat, which has strokes of its own.
      const box = room.getBoundingClientRect();
      if (event.clientY - box.top < box.height * FLOOR_FROM) return;
      if (event.target instanceof Element && event.target.closest(".room-cat__cat")) return;
      dragFrom = { id: event.pointerId, y: event.clientY };
    };
    const onMove = (event: PointerEvent) => {
      if (!dragFrom || event.pointerId !== dragFrom.id) return;
      const up = dragFrom.y - event.clientY;
      if (up > 0 || current.current.pull > 0) pull(up);
    };
    const onUp = (event: PointerEvent) => {
      if (!dragFrom || event.pointerId !== dragFrom.id) return;
      dragFrom = null;
      letGo();
    };

    const wheelTarget = scroller;
    const floorTarget = floor.current;
    wheelTarget?.addEventListener("wheel", onWheel, { passive: true });
    floorTarget?.addEventListener("pointerdown", onDown);
    window.addEventListener("pointermove", onMove);
    window.addEventListener("pointerup", onUp);
    window.addEventListener("pointercancel", onUp);
    return () => {
      if (wheelTimer !== undefined) clearTimeout(wheelTimer);
      wheelTarget?.removeEventListener("wheel", onWheel);
      floorTarget?.removeEventListener("pointerdown", onDown);
      window.removeEventListener("pointermove", onMove);
      window.removeEventListener("pointerup", onUp);
      window.removeEventListener("pointercancel", onUp);
    };
  }, [anchor, floor]);

  // A note comes down again once its time is up; no timer runs while none is shown.
  useEffect(() => {
    const shown = note.shown;
    if (!shown) return;
    const timer = setTimeout(() => {
      if (current.current.shown === shown) {
        current.current = { ...current.current, shown: null };
        dispatch(current.current);
      }
    }, Math.max(0, shown.until - now()));
    return () => clearTimeout(timer);
  }, [note.shown]);

  return { note, releases };
}

/** The note itself, under the end of Home, risen by the pull. */
export function FloorNote({ floor }: { readonly floor: RefObject<HTMLElement | null> }) {
  const t = useT();
  const anchor = useRef<HTMLDivElement | null>(null);
  const store = useStore();
  const catName = useAtomValue(catStateAtom).name;
  const language = useAtomValue(languageAtom);
  const { note, releases } = useFloorNote(anchor, floor, () => ({
    today: store.get(todayKeyAtom),
    paidDays: store.get(milestonesAtom).floorBribes,
    hasHabits: store.get(activeHabitsAtom).length > 0,
  }));
  const lines = note.shown ? floorNoteText(note.shown, t, catName, language) : null;
  const rise = note.pull;
  const visible = lines !== null || rise > 0;
  return (
    <div ref={anchor} className="floor-note" aria-live="polite">
      <div
        className="floor-note__card"
        data-testid="floor-note"
        data-armed={note.armed}
        data-releases={releases}
        style={{ transform: `translateY(${-rise}px)`, opacity: visible ? 1 : 0 }}
      >
        {lines ? (
          <>
            <p>{lines[0]}</p>
            <p>{lines[1]}</p>
          </>
        ) : null}
      </div>
    </div>
  );
}
