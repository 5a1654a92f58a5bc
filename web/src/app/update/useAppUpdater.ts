import { useEffect, useState } from "react";
import { IN_SHELL, otaApply, otaBootOk, otaCheck, otaDownload } from "../../features/desktop";
import { isUpdateFinished, runStartupUpdate, type UpdatePhase, type UpdateShell } from "./appUpdater";
import { startNativeUpdates } from "./nativeUpdates";

const shell: UpdateShell = { inShell: IN_SHELL, otaBootOk, otaCheck, otaDownload, otaApply, startNativeUpdates };

export interface AppUpdater {
  readonly phase: UpdatePhase;
  readonly error: Error | null;
  readonly isComplete: boolean;
}

/**
 * The start-up bundle flow for the root layout. It runs whenever `enabled` becomes true, which
 * is at once unless the remote settings require a newer build of the app: then no boot is
 * confirmed and no bundle is fetched, because the notice asks for a whole new app instead.
 */
export function useAppUpdater({ enabled }: { readonly enabled: boolean }): AppUpdater {
  const [state, setState] = useState<{ phase: UpdatePhase; error: Error | null }>(() => ({
    // Outside the shell there is nothing to update, so the flow is over before it starts.
    phase: IN_SHELL ? "idle" : "complete",
    error: null,
  }));

  useEffect(() => {
    if (!enabled) return;
    let current = true;
    void runStartupUpdate(shell, (phase, error) => setState({ phase, error: error ?? null }), () => current);
    return () => {
      current = false;
    };
  }, [enabled]);

  return { ...state, isComplete: isUpdateFinished(state.phase) };
}
