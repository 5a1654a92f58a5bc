import { useSyncExternalStore } from "react";
import { installNativeUpdate, nativeUpdateState, subscribeNativeUpdate, type NativeUpdateState } from "./nativeUpdates";

// What the screens show of the native update: a build on its way (with its progress when known)
// or one ready to restart into, with the shell's reason when it turned the install down.

export type DownloadIndicator =
  | { readonly kind: "none" }
  | { readonly kind: "downloading"; readonly progress: number | null }
  | { readonly kind: "ready"; readonly refusal?: string };

const NONE: DownloadIndicator = Object.freeze({ kind: "none" });
const READY: DownloadIndicator = Object.freeze({ kind: "ready" });

export function indicatorOf(state: NativeUpdateState): DownloadIndicator {
  if (state.kind === "downloading") return state;
  if (state.kind !== "ready") return NONE;
  return state.refusal === undefined ? READY : { kind: "ready", refusal: state.refusal };
}

/** The download indicator, following the page's native update state. */
export function useOtaDownload(): DownloadIndicator {
  return indicatorOf(useSyncExternalStore(subscribeNativeUpdate, nativeUpdateState));
}

/** Installs the ready build and restarts into it; false when that cannot happen now. */
export function restartIntoUpdate(): Promise<boolean> {
  return installNativeUpdate();
}

/** A fraction as the whole percentage a bar shows. */
export function wholePercent(fraction: number): number {
  return Math.round(Math.min(1, Math.max(0, fraction)) * 100);
}
