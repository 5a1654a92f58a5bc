import { MOTION } from "../../design/tokens";

// The launch screen is the static cover in index.html: it is painted with the page itself, before
// any script has run, and stands in for the app until React has drawn something. It goes away
// two animation frames after the first render (by then the first frame is on screen), again after
// the routes mount (should the first attempt have found nothing drawn), and in any case a few
// seconds after start, so that nothing the start-up waits for can keep it up.

export const LAUNCH_SCREEN_ID = "launch-screen";

/** The launch screen never stays longer than this after start. */
export const LAUNCH_SCREEN_MAX_MS = 6_000;

/** Frames between the first render and hiding, so the first frame is really on screen. */
const FRAMES_AFTER_RENDER = 2;

/** Removes the launch screen; does nothing when it is already gone. */
export function hideLaunchScreen(): void {
  const cover = document.getElementById(LAUNCH_SCREEN_ID);
  if (!cover || cover.dataset.hiding === "true") return;
  cover.dataset.hiding = "true";
  // The stylesheet fades it out over the same time; a timer rather than the transition's end
  // event, which never comes when the page isn't being painted (a hidden window).
  setTimeout(() => cover.remove(), MOTION.enter);
}

/** Hides the launch screen after `frames` animation frames. */
export function hideLaunchScreenAfterFrames(frames: number = FRAMES_AFTER_RENDER): void {
  if (frames <= 0) return hideLaunchScreen();
  requestAnimationFrame(() => hideLaunchScreenAfterFrames(frames - 1));
}

/** Called once at start: the time limit on the launch screen runs from here. */
export function limitLaunchScreen(): void {
  setTimeout(hideLaunchScreen, LAUNCH_SCREEN_MAX_MS);
}
