import { afterEach, describe, expect, it, vi } from "vitest";
import type { OtaCheckAnswer } from "../../features/desktop";
import { OTA_STEP_TIMEOUT_MS, runStartupUpdate, type UpdatePhase, type UpdateShell } from "./appUpdater";

interface Answers {
  readonly check?: () => Promise<OtaCheckAnswer>;
  readonly download?: () => Promise<void>;
  readonly apply?: () => Promise<void>;
}

// A shell that records the calls the flow makes and answers as the case says.
function recordingShell(answers: Answers, inShell = true) {
  const calls: string[] = [];
  const shell: UpdateShell = {
    inShell,
    otaBootOk: () => void calls.push("ota_boot_ok"),
    startNativeUpdates: () => void calls.push("native updates"),
    otaCheck: () => (calls.push("ota_check"), answers.check?.() ?? Promise.resolve("no-update")),
    otaDownload: () => (calls.push("ota_download"), answers.download?.() ?? Promise.resolve()),
    otaApply: () => (calls.push("ota_apply"), answers.apply?.() ?? Promise.resolve()),
  };
  return { shell, calls };
}

async function run(shell: UpdateShell, isCurrent: () => boolean = () => true) {
  const phases: UpdatePhase[] = [];
  let error: Error | undefined;
  await runStartupUpdate(
    shell,
    (phase, failure) => {
      phases.push(phase);
      error = failure;
    },
    isCurrent,
  );
  return { phases, error };
}

const never = (): Promise<never> => new Promise<never>(() => {});
const updateOffered = async (): Promise<OtaCheckAnswer> => "update";
const rollbackOffered = async (): Promise<OtaCheckAnswer> => "rollback";

describe("runStartupUpdate", () => {
  afterEach(() => vi.useRealTimers());

  it("is complete at once outside the shell, without asking it anything", async () => {
    const { shell, calls } = recordingShell({}, false);
    expect(await run(shell)).toEqual({ phases: ["complete"], error: undefined });
    expect(calls).toEqual([]);
  });

  it.each<[string, OtaCheckAnswer, UpdatePhase[], string[]]>([
    ["no update", "no-update", ["checking", "complete"], ["ota_boot_ok", "native updates", "ota_check"]],
    ["updates switched off", "disabled", ["checking", "disabled"], ["ota_boot_ok", "native updates", "ota_check"]],
    ["an update", "update", ["checking", "downloading", "reloading"], ["ota_boot_ok", "native updates", "ota_check", "ota_download", "ota_apply"]],
    ["a rollback", "rollback", ["checking", "reloading"], ["ota_boot_ok", "native updates", "ota_check", "ota_apply"]],
  ])("%s: confirms the boot first, then goes through %j", async (_, answer, phases, calls) => {
    const recorded = recordingShell({ check: async () => answer });
    expect(await run(recorded.shell)).toEqual({ phases, error: undefined });
    expect(recorded.calls).toEqual(calls);
  });

  it.each<[string, Answers, UpdatePhase[], string]>([
    ["the check fails", { check: () => Promise.reject(new Error("manifest request: timeout")) }, ["checking", "error"], "manifest request: timeout"],
    ["the check fails with a bare text", { check: () => Promise.reject("poisoned lock: another task failed inside") }, ["checking", "error"], "poisoned lock: another task failed inside"],
    ["the download fails", { check: updateOffered, download: () => Promise.reject(new Error("asset hash mismatch")) }, ["checking", "downloading", "error"], "asset hash mismatch"],
    ["the apply fails", { check: rollbackOffered, apply: () => Promise.reject(new Error("apply: no pending update")) }, ["checking", "reloading", "error"], "apply: no pending update"],
  ])("ends in error when %s, keeping the error", async (_, answers, phases, message) => {
    const { shell } = recordingShell(answers);
    const outcome = await run(shell);
    expect(outcome.phases).toEqual(phases);
    expect(outcome.error).toBeInstanceOf(Error);
    expect(outcome.error?.message).toBe(message);
  });

  it.each<[string, Answers, UpdatePhase[], string]>([
    ["check", { check: never }, ["checking", "error"], "ota_check timed out after 8000ms"],
    ["download", { check: updateOffered, download: never }, ["checking", "downloading", "error"], "ota_download timed out after 8000ms"],
  ])("stops waiting for a %s that outlasts its time-out, and applies nothing", async (_, answers, phases, message) => {
    vi.useFakeTimers();
    const { shell, calls } = recordingShell(answers);
    const outcome = run(shell);
    await vi.advanceTimersByTimeAsync(OTA_STEP_TIMEOUT_MS);
    expect(await outcome).toEqual({ phases, error: new Error(message) });
    expect(calls).not.toContain("ota_apply");
  });

  it("is abandoned when the root goes away during a step: no later phase, no apply", async () => {
    let finishDownload!: () => void;
    const { shell, calls } = recordingShell({
      check: updateOffered,
      download: () => new Promise<void>((resolve) => (finishDownload = resolve)),
    });
    let current = true;
    const outcome = run(shell, () => current);
    await vi.waitFor(() => expect(calls).toContain("ota_download"));
    current = false;
    finishDownload();
    expect((await outcome).phases).toEqual(["checking", "downloading"]);
    expect(calls).not.toContain("ota_apply");
  });
});
