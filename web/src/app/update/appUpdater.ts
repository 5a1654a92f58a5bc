import type { OtaCheckAnswer } from "../../features/desktop";

// The start-up bundle flow. At every page start the page confirms to the shell that its bundle
// booted, then asks once for a newer over-the-air bundle and, when there is one, downloads and
// applies it before the screens appear. Every shell call that touches the network is bounded in
// time, so a slow network never keeps the user out: a check or download that takes too long
// ends the flow with "error", the screens mount, and a download still running in the shell
// stages its bundle for the next launch.

export const UPDATE_PHASES = ["idle", "checking", "downloading", "reloading", "complete", "disabled", "error"] as const;
export type UpdatePhase = (typeof UPDATE_PHASES)[number];

/** How long `otaCheck` and `otaDownload` are each waited for. */
export const OTA_STEP_TIMEOUT_MS = 8_000;

/** The flow is over, and the screens may mount, in these phases. */
export function isUpdateFinished(phase: UpdatePhase): boolean {
  return phase === "complete" || phase === "disabled" || phase === "error";
}

/**
 * Settles with `operation`, or rejects with an error named after it once `ms` have passed. The
 * operation itself goes on: the shell cannot be told to stop it, and its result still counts
 * there (a late download is staged for the next launch).
 */
export function withTimeout<T>(operation: Promise<T>, ms: number, name: string): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${name} timed out after ${ms}ms`)), ms);
    operation.then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      (error: unknown) => {
        clearTimeout(timer);
        reject(error);
      },
    );
  });
}

/** What the flow needs from the shell; the desktop bridge in the app, a recording fake in tests. */
export interface UpdateShell {
  readonly inShell: boolean;
  otaBootOk(): void;
  otaCheck(): Promise<OtaCheckAnswer>;
  otaDownload(): Promise<void>;
  otaApply(): Promise<void>;
  startNativeUpdates(): void;
}

export type PhaseReport = (phase: UpdatePhase, error?: Error) => void;

function asError(reason: unknown): Error {
  return reason instanceof Error ? reason : new Error(String(reason));
}

/**
 * Runs the flow once, reporting each phase. `isCurrent` turning false (the root went away, or the
 * flow was switched off) abandons it: nothing more is reported and nothing is applied.
 */
export async function runStartupUpdate(shell: UpdateShell, report: PhaseReport, isCurrent: () => boolean): Promise<void> {
  if (!shell.inShell) {
    report("complete");
    return;
  }
  // Before any network activity, so that even a page that goes on to apply an update has
  // confirmed the bundle it booted with.
  shell.otaBootOk();
  shell.startNativeUpdates();
  report("checking");
  try {
    const answer = await withTimeout(shell.otaCheck(), OTA_STEP_TIMEOUT_MS, "ota_check");
    if (!isCurrent()) return;
    if (answer === "disabled") return report("disabled");
    if (answer === "no-update") return report("complete");
    if (answer === "update") {
      report("downloading");
      await withTimeout(shell.otaDownload(), OTA_STEP_TIMEOUT_MS, "ota_download");
      if (!isCurrent()) return;
    }
    // A downloaded update, or a "rollback" to the embedded bundle: either way the shell serves
    // another bundle from now on, and the page reloads onto it.
    report("reloading");
    await shell.otaApply();
  } catch (error) {
    if (isCurrent()) report("error", asError(error));
  }
}
