import { refreshRemoteSettings } from "../remoteSettings/remoteSettingsState";
import { IN_SHELL, nativeUpdateCheck, nativeUpdateDownload, nativeUpdateInstall, openExternal } from "../../features/desktop";

// New builds of the app itself: in the shell, a background check finds a newer build, downloads
// it while reporting progress, and holds it ready until the user restarts into it. One state per
// page; a restart (or reload) starts again from nothing.

/**
 * Where the native updater stands: nothing found, downloading a build, or one ready to install.
 * A ready build whose install the shell turned down carries the shell's reason (such as an
 * executable that the system's package manager owns and updates).
 */
export type NativeUpdateState =
  | { readonly kind: "none" }
  | { readonly kind: "downloading"; readonly progress: number | null }
  | { readonly kind: "ready"; readonly build: number; readonly refusal?: string };

/** The first check comes this long after `startNativeUpdates`, once the page has settled. */
export const FIRST_NATIVE_CHECK_DELAY_MS = 10_000;
/** Then one check every six hours, each after fresh remote settings. */
export const NATIVE_CHECK_INTERVAL_MS = 21_600_000;

const NONE: NativeUpdateState = Object.freeze({ kind: "none" });

/** What the updater asks of the shell and the page. */
export interface NativeUpdaterDeps {
  readonly inShell: boolean;
  readonly check: () => Promise<number | null>;
  readonly download: (onProgress: (fraction: number | null) => void) => Promise<void>;
  readonly install: () => Promise<void>;
  readonly refreshRemoteSettings: () => Promise<unknown>;
  readonly setTimeout: (run: () => void, ms: number) => unknown;
}

export interface NativeUpdater {
  state(): NativeUpdateState;
  subscribe(listener: () => void): () => void;
  /** Starts the background schedule; later calls do nothing. */
  start(): void;
  /** The check-and-download routine: joins a run in progress, does nothing once ready. */
  checkAndDownload(): Promise<void>;
  /** Installs the ready build; false when there is none or the install failed. */
  install(): Promise<boolean>;
}

export function createNativeUpdater(deps: NativeUpdaterDeps): NativeUpdater {
  let state: NativeUpdateState = NONE;
  let started = false;
  let running: Promise<void> | null = null;
  const listeners = new Set<() => void>();

  const set = (next: NativeUpdateState) => {
    state = next;
    for (const listener of [...listeners]) listener();
  };

  const checkAndDownload = (): Promise<void> => {
    if (state.kind === "ready") return Promise.resolve();
    if (running) return running;
    running = (async () => {
      try {
        const build = await deps.check();
        if (build === null) return;
        set({ kind: "downloading", progress: null });
        await deps.download((fraction) => {
          if (state.kind === "downloading") set({ kind: "downloading", progress: fraction });
        });
        set({ kind: "ready", build });
      } catch {
        // Not shown: the next check tries again.
        if (state.kind === "downloading") set(NONE);
      }
    })().finally(() => {
      running = null;
    });
    return running;
  };

  const scheduleNext = () => {
    deps.setTimeout(() => {
      void deps
        .refreshRemoteSettings()
        .catch(() => undefined)
        .then(checkAndDownload)
        .finally(scheduleNext);
    }, NATIVE_CHECK_INTERVAL_MS);
  };

  return {
    state: () => state,
    subscribe(listener) {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
    start() {
      if (!deps.inShell || started) return;
      started = true;
      deps.setTimeout(() => {
        void checkAndDownload().finally(scheduleNext);
      }, FIRST_NATIVE_CHECK_DELAY_MS);
    },
    checkAndDownload,
    async install() {
      if (state.kind !== "ready") return false;
      try {
        // On success the shell restarts into the new build and this never settles.
        await deps.install();
        return true;
      } catch (error: unknown) {
        if (state.kind === "ready") set({ kind: "ready", build: state.build, refusal: String(error) });
        return false;
      }
    },
  };
}

const pageUpdater = createNativeUpdater({
  inShell: IN_SHELL,
  check: nativeUpdateCheck,
  download: nativeUpdateDownload,
  install: nativeUpdateInstall,
  refreshRemoteSettings: () => refreshRemoteSettings(),
  setTimeout: (run, ms) => globalThis.setTimeout(run, ms),
});

/** The page's native update state. */
export function nativeUpdateState(): NativeUpdateState {
  return pageUpdater.state();
}

/** Calls `listener` after each change of the page's native update state. */
export function subscribeNativeUpdate(listener: () => void): () => void {
  return pageUpdater.subscribe(listener);
}

/**
 * Starts the background check-and-download schedule: 10 s from now, then every six hours after
 * fresh remote settings. In the shell only, once per page.
 */
export function startNativeUpdates(): void {
  pageUpdater.start();
}

/** Installs the downloaded build and restarts into it; false when that cannot happen now. */
export function installNativeUpdate(): Promise<boolean> {
  return pageUpdater.install();
}

export interface UpdateNowDeps {
  readonly inShell: boolean;
  readonly checkAndDownload: () => Promise<void>;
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
  checkAndDownload: () => pageUpdater.checkAndDownload(),
  install: installNativeUpdate,
  openExternal,
  openWindow: openInNewContext,
};

/**
 * Brings a new build of the app by any means: the native update when one can be found, downloaded
 * and installed, else the download link in the user's browser (through the shell when there is one).
 */
export async function updateNow(url: string, deps: UpdateNowDeps = appDeps): Promise<void> {
  if (!deps.inShell) {
    deps.openWindow(url);
    return;
  }
  await deps.checkAndDownload();
  if (await deps.install()) return;
  try {
    await deps.openExternal(url);
  } catch (error) {
    console.warn("[ota] opening the download link through the shell failed", error);
    deps.openWindow(url);
  }
}
