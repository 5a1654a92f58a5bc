import { useEffect, useState, useSyncExternalStore } from "react";
import { now } from "../../time";

// The session layer's clock: one render a second, at the moment the shown time changes, and
// none at all while the page is hidden. A countdown's text changes when the time left crosses a
// whole second, so the ticks are aligned to the moment being counted down to, not to the wall
// clock's seconds: a session that started at 09:00:00.400 shows its next second at .400.

const SECOND_MS = 1_000;

/**
 * How long after `t` the next whole second before (or after) `anchor` falls. Never zero: a tick
 * that lands exactly on its second waits a whole second for the next.
 */
export function nextTickIn(t: number, anchor: number): number {
  const offset = (((anchor - t) % SECOND_MS) + SECOND_MS) % SECOND_MS;
  return offset === 0 ? SECOND_MS : offset;
}

function subscribeVisibility(onChange: () => void): () => void {
  document.addEventListener("visibilitychange", onChange);
  return () => document.removeEventListener("visibilitychange", onChange);
}

const isVisible = (): boolean => document.visibilityState !== "hidden";

/** Whether the page can be seen: false while the window is hidden or minimised. */
export function usePageVisible(): boolean {
  return useSyncExternalStore(subscribeVisibility, isVisible, () => true);
}

/**
 * Renders the calling component every second on the seconds of `anchor` while the page is
 * visible, and returns the time of this render. With a null anchor (nothing counting down) it
 * renders again only when the page comes back into view. The time is read at each render rather
 * than kept from the last tick, so a render caused by something else (a pause just pressed)
 * shows the present too.
 */
export function useSecondClock(anchor: number | null): number {
  const visible = usePageVisible();
  const [, setTicks] = useState(0);
  useEffect(() => {
    if (!visible || anchor === null) return;
    let handle: ReturnType<typeof setTimeout>;
    const tick = () => {
      setTicks((ticks) => ticks + 1);
      handle = setTimeout(tick, nextTickIn(now(), anchor));
    };
    handle = setTimeout(tick, nextTickIn(now(), anchor));
    return () => clearTimeout(handle);
  }, [anchor, visible]);
  return now();
}
