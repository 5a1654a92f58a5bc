import { describe, expect, it, vi } from "vitest";
import { updateNow, type UpdateNowDeps } from "./nativeUpdates";

const URL = "https://get.example/whiskly";
const installed = async (): Promise<boolean> => true;

function deps(overrides: Partial<UpdateNowDeps>) {
  const opened: string[] = [];
  const all: UpdateNowDeps = {
    inShell: true,
    install: async () => false,
    openExternal: async (url) => void opened.push(`shell:${url}`),
    openWindow: (url) => void opened.push(`window:${url}`),
    ...overrides,
  };
  return { all, opened };
}

describe("updateNow", () => {
  it.each<[string, Partial<UpdateNowDeps>, string[]]>([
    ["installs the native update when one is ready", { install: installed }, []],
    ["opens the link through the shell when there is nothing to install", {}, [`shell:${URL}`]],
    [
      "opens the link in a new browser context when the shell can't",
      { openExternal: () => Promise.reject(new Error("open_external: no handler")) },
      [`window:${URL}`],
    ],
    ["opens the link directly outside the shell", { inShell: false, install: installed }, [`window:${URL}`]],
  ])("%s", async (_, overrides, expected) => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const { all, opened } = deps(overrides);
    await updateNow(URL, all);
    expect(opened).toEqual(expected);
  });
});
