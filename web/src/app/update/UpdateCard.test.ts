// @vitest-environment happy-dom
import { createElement } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { button, buttons, click, render, waitFor, type Rendered } from "../../screens/testing";
import { appJotaiStore } from "../store";
import { toastsAtom } from "../toasts/toasts";
import type { DownloadIndicator } from "./otaDownload";
import { UpdateCardView } from "./UpdateCard";

let screen: Rendered | null = null;
afterEach(async () => {
  await screen?.unmount();
  screen = null;
  appJotaiStore.set(toastsAtom, []);
});

async function show(indicator: DownloadIndicator, restart: () => Promise<boolean> = async () => true) {
  screen = await render("/you", { "/you": createElement(UpdateCardView, { indicator, restart }) });
  return screen.container;
}

describe("UpdateCard", () => {
  it.each<[string, DownloadIndicator, string, number | null, boolean]>([
    ["nothing while there is no update", { kind: "none" }, "", null, false],
    ["the download with an unknown size", { kind: "downloading", progress: null }, "Downloading an updateA new version of Whiskly. Restart once it's ready.", null, false],
    ["the download as a whole percentage", { kind: "downloading", progress: 0.426 }, "Downloading an updateA new version of Whiskly. Restart once it's ready.", 43, false],
    ["a build ready to restart into", { kind: "ready" }, "Update readyRestart to install the new version of Whiskly.Restart", null, true],
    [
      "why the shell turned the install down, instead of the restart",
      { kind: "ready", refusal: "/usr/bin/whiskly belongs to the system and cannot replace itself: update Whiskly through your package manager (for example apt)" },
      "Update ready/usr/bin/whiskly belongs to the system and cannot replace itself: update Whiskly through your package manager (for example apt)",
      null,
      false,
    ],
  ])("shows %s", async (_, indicator, text, percent, restartable) => {
    const container = await show(indicator);
    expect(container.textContent).toBe(text);
    const bar = container.querySelector('[role="progressbar"]');
    expect(bar?.getAttribute("aria-valuenow") ?? null).toBe(percent === null ? null : String(percent));
    expect(buttons(container, "Restart")).toHaveLength(restartable ? 1 : 0);
  });

  it("stays busy while the restart starts, and says what to do when it fails", async () => {
    let answer: (started: boolean) => void = () => {};
    const restart = vi.fn(() => new Promise<boolean>((resolve) => (answer = resolve)));
    const container = await show({ kind: "ready" }, restart);
    await click(button(container, "Restart"));
    expect(button(container, "Restart").disabled).toBe(true);
    await click(button(container, "Restart"));
    expect(restart).toHaveBeenCalledTimes(1);
    answer(false);
    await waitFor(() => expect(button(container, "Restart").disabled).toBe(false));
    expect(appJotaiStore.get(toastsAtom).map((toast) => toast.text)).toEqual(["Close and reopen Whiskly to update."]);
  });

  it("shows no toast when the restart begins", async () => {
    const container = await show({ kind: "ready" }, async () => true);
    await click(button(container, "Restart"));
    await Promise.resolve();
    expect(button(container, "Restart").disabled).toBe(true);
    expect(appJotaiStore.get(toastsAtom)).toEqual([]);
  });
});
