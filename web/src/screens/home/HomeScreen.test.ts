// @vitest-environment happy-dom
import { createElement } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { DownloadIndicator } from "../../app/update/otaDownload";
import { render, type Rendered } from "../testing";

const indicator = vi.hoisted(() => ({ current: { kind: "none" } as DownloadIndicator }));
vi.mock("../../app/update/otaDownload", () => ({ useOtaDownload: () => indicator.current }));

const { YouButton } = await import("./HomeScreen");

let screen: Rendered | null = null;
afterEach(async () => {
  await screen?.unmount();
  screen = null;
});

describe("the You button", () => {
  it.each<[DownloadIndicator, string, string | null, boolean]>([
    [{ kind: "none" }, "You", null, false],
    [{ kind: "downloading", progress: null }, "You", "unknown", false],
    [{ kind: "downloading", progress: 0.5 }, "You", "0.5", false],
    [{ kind: "ready" }, "You, update ready", null, true],
  ])("%j", async (update, label, ring, badge) => {
    indicator.current = update;
    screen = await render("/", { "/": createElement(YouButton) });
    const link = screen.container.querySelector("a")!;
    expect(link.getAttribute("aria-label")).toBe(label);
    expect(link.querySelector(".home__you-ring")?.getAttribute("data-progress") ?? null).toBe(ring);
    expect(link.querySelector(".home__you-badge") !== null).toBe(badge);
  });
});
