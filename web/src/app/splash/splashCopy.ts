import type { TextKey } from "../../i18n";
import type { UpdatePhase } from "../update/appUpdater";

// What the splash says, the first rule that applies winning: a download the user asked for with
// the update button; the update notice; else the start-up phase, with a hint while a new bundle
// is coming.

/** One character of the label appears per step. */
export const TYPEWRITER_STEP_MS = 45;
/** Once typed, the block cursor blinks at this pace. */
export const CURSOR_BLINK_MS = 500;
export const CURSOR = "▍";

export interface SplashCopy {
  readonly label: TextKey;
  readonly hint: TextKey | null;
}

export function splashCopy(phase: UpdatePhase, forceUpdateUrl: string | null, downloadingAfterPress: boolean): SplashCopy {
  if (downloadingAfterPress) return { label: "ui.splash.phase.downloading", hint: "ui.splash.downloadingHint" };
  if (forceUpdateUrl !== null) return { label: "ui.splash.forceUpdate", hint: "ui.splash.forceUpdateHint" };
  // The splash may still be up when the flow has completed (the fonts are late): it still reads
  // as waking up.
  const shown = phase === "complete" ? "idle" : phase;
  const hint = shown === "downloading" ? "ui.splash.downloadingHint" : shown === "reloading" ? "ui.splash.reloadingHint" : null;
  return { label: `ui.splash.phase.${shown}`, hint };
}

/** The screen reader's description: the product, the label and, unless it's the notice, the hint. */
export function splashDescription(appName: string, label: string, hint: string | null, forceUpdateUrl: string | null): string {
  const parts = [appName, label];
  if (hint !== null && forceUpdateUrl === null) parts.push(hint);
  return parts.join(". ");
}
