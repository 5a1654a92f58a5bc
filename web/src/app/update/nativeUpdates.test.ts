import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  createNativeUpdater,
  FIRST_NATIVE_CHECK_DELAY_MS,
  NATIVE_CHECK_INTERVAL_MS,
  updateNow,
  type NativeUpdateState,
  type NativeUpdaterDeps,
  type UpdateNowDeps,
} from "./nativeUpdates";

const URL = "https://get.example/whiskly";

// A stand-in for the shell: each call is recorded, and each check, download and install waits
// until the test settles it.
function fakeShell(overrides: Partial<NativeUpdaterDeps> = {}) {
  const calls: string[] = [];
  let progress: ((fraction: number | null) => void) | null = null;
  const pending: { resolve: (value: unknown) => void; reject: (error: unknown) => void }[] = [];
  const wait = <T,>(name: string) => {
    calls.push(name);
    return new Promise<T>((resolve, reject) => pending.push({ resolve: resolve as (value: unknown) => void, reject }));
  };
  const deps: NativeUpdaterDeps = {
    inShell: true,
    check: () => wait<number | null>("check"),
    download: (onProgress) => {
      progress = onProgress;
      return wait<void>("download");
    },
    install: () => wait<void>("install"),
    refreshRemoteSettings: async () => void calls.push("remote settings"),
    setTimeout: (run, ms) => setTimeout(run, ms),
    ...overrides,
  };
  const updater = createNativeUpdater(deps);
  const states: NativeUpdateState[] = [];
  updater.subscribe(() => states.push(updater.state()));
  return {
    updater,
    calls,
    states,
    report: (fraction: number | null) => progress?.(fraction),
    settle: async (value?: unknown) => {
      pending.shift()!.resolve(value);
      await vi.advanceTimersByTimeAsync(0);
    },
    fail: async (error: unknown) => {
      pending.shift()!.reject(error);
      await vi.advanceTimersByTimeAsync(0);
    },
  };
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("the native update schedule", () => {
  it("checks 10 s after the start, then every six hours after fresh remote settings", async () => {
    const shell = fakeShell();
    shell.updater.start();
    shell.updater.start();
    await vi.advanceTimersByTimeAsync(FIRST_NATIVE_CHECK_DELAY_MS - 1);
    expect(shell.calls).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(shell.calls).toEqual(["check"]);
    await shell.settle(null);

    await vi.advanceTimersByTimeAsync(NATIVE_CHECK_INTERVAL_MS - 1);
    expect(shell.calls).toEqual(["check"]);
    await vi.advanceTimersByTimeAsync(1);
    expect(shell.calls).toEqual(["check", "remote settings", "check"]);
    await shell.settle(null);
    await vi.advanceTimersByTimeAsync(NATIVE_CHECK_INTERVAL_MS);
    expect(shell.calls).toEqual(["check", "remote settings", "check", "remote settings", "check"]);
  });

  it("checks even when the remote settings can't be fetched", async () => {
    const shell = fakeShell({ refreshRemoteSettings: () => Promise.reject(new Error("offline")) });
    shell.updater.start();
    await vi.advanceTimersByTimeAsync(FIRST_NATIVE_CHECK_DELAY_MS);
    await shell.settle(null);
    await vi.advanceTimersByTimeAsync(NATIVE_CHECK_INTERVAL_MS);
    expect(shell.calls).toEqual(["check", "check"]);
  });

  it("never runs outside the shell", async () => {
    const shell = fakeShell({ inShell: false });
    shell.updater.start();
    await vi.advanceTimersByTimeAsync(NATIVE_CHECK_INTERVAL_MS * 2);
    expect(shell.calls).toEqual([]);
  });
});

describe("the check-and-download routine", () => {
  it("downloads a found build with its progress, then holds it ready", async () => {
    const shell = fakeShell();
    const run = shell.updater.checkAndDownload();
    await shell.settle(5);
    shell.report(0.25);
    shell.report(null);
    shell.report(1);
    await shell.settle();
    await run;
    expect(shell.states).toEqual([
      { kind: "downloading", progress: null },
      { kind: "downloading", progress: 0.25 },
      { kind: "downloading", progress: null },
      { kind: "downloading", progress: 1 },
      { kind: "ready", build: 5 },
    ]);
  });

  it("joins a run in progress, and does nothing once a build is ready", async () => {
    const shell = fakeShell();
    const first = shell.updater.checkAndDownload();
    const second = shell.updater.checkAndDownload();
    expect(second).toBe(first);
    await shell.settle(5);
    await shell.settle();
    await Promise.all([first, second]);
    await shell.updater.checkAndDownload();
    expect(shell.calls).toEqual(["check", "download"]);
    expect(shell.updater.state()).toEqual({ kind: "ready", build: 5 });
  });

  it.each<[string, (shell: ReturnType<typeof fakeShell>) => Promise<void>, NativeUpdateState[]]>([
    ["nothing found leaves the state alone", (s) => s.settle(null), []],
    ["a failed check goes unseen", (s) => s.fail("check failed: offline"), []],
    [
      "a failed download goes back to none",
      async (s) => {
        await s.settle(5);
        await s.fail("package signed for another version");
      },
      [{ kind: "downloading", progress: null }, { kind: "none" }],
    ],
  ])("%s", async (_, happen, states) => {
    const shell = fakeShell();
    const run = shell.updater.checkAndDownload();
    await happen(shell);
    await expect(run).resolves.toBeUndefined();
    expect(shell.states).toEqual(states);
    // A later run starts afresh.
    void shell.updater.checkAndDownload();
    expect(shell.calls.filter((call) => call === "check")).toHaveLength(2);
  });

  it("installs only a ready build, and answers false when the install fails", async () => {
    const shell = fakeShell();
    await expect(shell.updater.install()).resolves.toBe(false);
    const run = shell.updater.checkAndDownload();
    await shell.settle(5);
    await shell.settle();
    await run;
    const failing = shell.updater.install();
    await shell.fail("the package holds \"README\"");
    await expect(failing).resolves.toBe(false);
    // The shell's reason stays with the ready build, for the card to show; a later try may still work.
    expect(shell.updater.state()).toEqual({ kind: "ready", build: 5, refusal: "the package holds \"README\"" });
    const installing = shell.updater.install();
    await shell.settle();
    await expect(installing).resolves.toBe(true);
    expect(shell.calls).toEqual(["check", "download", "install", "install"]);
  });
});

describe("updateNow", () => {
  const installed = async (): Promise<boolean> => true;

  function deps(overrides: Partial<UpdateNowDeps>) {
    const calls: string[] = [];
    const all: UpdateNowDeps = {
      inShell: true,
      checkAndDownload: async () => void calls.push("check and download"),
      install: async () => {
        calls.push("install");
        return false;
      },
      openExternal: async (url) => void calls.push(`shell:${url}`),
      openWindow: (url) => void calls.push(`window:${url}`),
      ...overrides,
    };
    return { all, calls };
  }

  it.each<[string, Partial<UpdateNowDeps>, string[]]>([
    ["installs the native update when one is ready", { install: installed }, ["check and download"]],
    ["opens the link through the shell when there is nothing to install", {}, ["check and download", "install", `shell:${URL}`]],
    [
      "opens the link in a new browser context when the shell can't",
      { openExternal: () => Promise.reject(new Error("open_external: no handler")) },
      ["check and download", "install", `window:${URL}`],
    ],
    ["opens the link directly outside the shell", { inShell: false, install: installed }, [`window:${URL}`]],
  ])("%s", async (_, overrides, expected) => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const { all, calls } = deps(overrides);
    await updateNow(URL, all);
    expect(calls).toEqual(expected);
  });

  it("finds and downloads a build before installing it, joining a background run", async () => {
    const shell = fakeShell();
    const opened: string[] = [];
    const background = shell.updater.checkAndDownload();
    const pressed = updateNow(URL, {
      inShell: true,
      checkAndDownload: shell.updater.checkAndDownload,
      install: shell.updater.install,
      openExternal: async (url) => void opened.push(url),
      openWindow: (url) => void opened.push(url),
    });
    await shell.settle(5);
    await shell.settle();
    await background;
    await vi.advanceTimersByTimeAsync(0);
    expect(shell.calls).toEqual(["check", "download", "install"]);
    await shell.settle();
    await pressed;
    expect(opened).toEqual([]);
  });
});
