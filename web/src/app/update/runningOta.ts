import { useEffect, useState } from "react";
import { IN_SHELL, otaRunning, type RunningOta } from "../../features/desktop";
import { APP_VERSION } from "../buildSettings";
import { currentBuild } from "./build";

// Which web bundle the shell serves this page: an over-the-air bundle ({id, number}) or the one
// compiled into the shell (null). Asked once when this module loads, for the reports to our own
// servers, and again by each screen that shows it.

/** The running OTA bundle's id is cut to this many characters in reports. */
export const OTA_ID_MAX_LENGTH = 64;

let cached: RunningOta | null = null;

/** Asks the shell again and keeps the answer for `clientBuild`. */
export async function refreshRunningOta(ask: () => Promise<RunningOta | null> = otaRunning): Promise<RunningOta | null> {
  cached = await ask();
  return cached;
}

if (IN_SHELL) void refreshRunningOta();

/** The last answer of the shell: null for the embedded bundle, or before the first answer. */
export function runningOta(): RunningOta | null {
  return cached;
}

export interface ClientBuild {
  readonly build: string;
  readonly otaNumber?: string;
  readonly otaId?: string;
}

/** The build fields the app adds to its reports to its own servers. */
export function clientBuild(running: RunningOta | null = cached, build: number = currentBuild()): ClientBuild {
  return {
    build: String(build),
    ...(running && typeof running.number === "number" ? { otaNumber: String(running.number) } : {}),
    ...(running ? { otaId: running.id.slice(0, OTA_ID_MAX_LENGTH) } : {}),
  };
}

/** The running OTA bundle, asked for again each time a component using it mounts. */
export function useRunningOta(): RunningOta | null {
  const [running, setRunning] = useState<RunningOta | null>(cached);
  useEffect(() => {
    if (!IN_SHELL) return;
    let live = true;
    void refreshRunningOta().then((answer) => {
      if (live) setRunning(answer);
    });
    return () => {
      live = false;
    };
  }, []);
  return running;
}

/**
 * The About sheet's line: "Whiskly 1.0.2 (4) · OTA #17". The build appears in the shell only; the
 * OTA part only when the running bundle has a number.
 */
export function aboutLine(productName: string, running: RunningOta | null, inShell: boolean, build: number = currentBuild(), version: string = APP_VERSION): string {
  const parts = [inShell ? `${productName} ${version} (${build})` : `${productName} ${version}`];
  if (running && typeof running.number === "number") parts.push(`OTA #${running.number}`);
  return parts.join(" · ");
}
