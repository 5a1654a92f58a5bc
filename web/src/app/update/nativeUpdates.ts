import { IN_SHELL, openExternal } from "../../features/desktop";

// New builds of the app itself. The native updater (a background check, download and restart
// through the shell) plugs in through the hooks below; until it does, nothing is ever downloaded
// and a new build is always fetched through the download link.

/** Where the native updater stands: nothing found, downloading a build, or one ready to install. */
export type NativeUpdateState =
  | { readonly kind: "none" }
  | { readonly kind: "downloading"; readonly progress: number | null }
  | { readonly kind: "ready"; readonly build: number };

const NO_NATIVE_UPDATE: NativeUpdateState = Object.freeze({ kind: "none" });

/** Hook for the native updater: its current state. */
export function nativeUpdateState(): NativeUpdateState {
  return NO_NATIVE_UPDATE;
}

/** Hook for the native updater: calls `listener` after each change of its state. */
export function subscribeNativeUpdate(listener: () => void): () => void {
  void listener;
  return () => {};
}

/**
 * Hook for the native updater: starts its background check-and-download schedule. Called once
 * by the start-up flow after the boot is confirmed. Does nothing until the native updater lands.
 */
export function startNativeUpdates(): void {}

/**
 * Hook for the native updater: installs a downloaded build and restarts into it, answering
 * whether the install started. Without the native updater nothing is ever downloaded, so the
 * answer is always false and callers fall back to the download link.
 */
export async function installNativeUpdate(): Promise<boolean> {
  return false;
}

export interface UpdateNowDeps {
  readonly inShell: boolean;
  readonly install: () => Promise<boolean>;
  readonly openExternal: (url: string) => Promise<void>;
  readonly openWindow: (url: string) => void;
}

/** Opens `url` in a new browser context that cannot reach back into this page. */
function openInNewContext(url: string): void {
  window.open(url, "_blank", "noopener,noreferrer");
}

const appDeps: UpdateNowDeps = {
  inShell: IN_SHELL,
  install: installNativeUpdate,
  openExternal,
  openWindow: openInNewContext,
};

/**
 * Brings a new build of the app by any means: the native update when one can be installed, else
 * the download link in the user's browser (through the shell when there is one).
 */
export async function updateNow(url: string, deps: UpdateNowDeps = appDeps): Promise<void> {
  if (!deps.inShell) {
    deps.openWindow(url);
    return;
  }
  if (await deps.install()) return;
  try {
    await deps.openExternal(url);
  } catch (error) {
    console.warn("[ota] opening the download link through the shell failed", error);
    deps.openWindow(url);
  }
}
