// @vitest-environment happy-dom
import { createStore } from "jotai/vanilla";
import { createElement } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { pairingQrImage } from "../../features/account";
import type { Reply } from "../../features/account/testServer";
import { button, click, engineFor, render, texts, waitFor, type Rendered } from "../testing";
import { WelcomeScreen } from "./WelcomeScreen";

// The desktop edition's sign-in gate, built against a sync server: the pairing QR code and its
// link to copy for a phone that can't scan it.
vi.mock("../../platform", () => ({ IS_DESKTOP: true, CAN_LOCK_APPS: false, ONBOARDS: false }));
vi.mock("../../app/buildSettings", () => import("../../app/syncBuildSettings.testing"));

const LINK = "http://sync.test/you/pair";
const CODES = ["Kq7_x-3ZbN8wPd2LmR5tYv9HcJ4sFg6AeU1oIiWnB0k", "Zt4-Hq8_mW2cLx9RbV5nJd7KsP3gFy6AuE1oTiMr0Qe"] as const;
const SCAN = "Open Whiskly on your phone and scan this code.";
const COPIED = "Link copied";
const REFUSED = "Couldn't copy the link here. Select it and copy it yourself.";

let screen: Rendered | null = null;

beforeEach(() => localStorage.clear());
afterEach(async () => {
  await screen?.unmount();
  screen = null;
  delete (navigator as { clipboard?: unknown }).clipboard;
});

/** Puts a clipboard in place of the page's: one that keeps what it is given, one that refuses, or none. */
function useClipboard(kind: "accepting" | "refusing" | "missing") {
  const written: string[] = [];
  const clipboard = {
    writeText: async (text: string) => {
      if (kind === "refusing") throw new DOMException("Write permission denied.", "NotAllowedError");
      written.push(text);
    },
  };
  Object.defineProperty(navigator, "clipboard", { configurable: true, value: kind === "missing" ? undefined : clipboard });
  return written;
}

/**
 * Opens the gate. Each pairing the server hands out carries the next code; `polls` answers the
 * computer's polls in turn, "pending" once they run out.
 */
async function openGate(polls: Reply[] = [], pollMs = 600_000) {
  let started = 0;
  const pending: Reply = { status: 200, body: { status: "pending" } };
  const store = createStore();
  const account = engineFor(store, {
    isDesktop: true,
    routes: {
      "POST /auth/pair/start": () => ({ status: 200, body: { pairId: `pair-${started}`, pollSecret: "secret", code: CODES[started++], pollMs } }),
      "POST /auth/pair/poll": () => polls.shift() ?? pending,
    },
  });
  screen = await render("/welcome", { "/welcome": createElement(WelcomeScreen) }, { store });
  await waitFor(() => expect(texts(screen!.container, "status")).toContain(SCAN));
  return account;
}

function qrImage(): string | null {
  return screen!.container.querySelector("img")?.getAttribute("src") ?? null;
}

/** Waits until the QR code on screen is the one of `code`. */
async function untilShowing(code: string): Promise<void> {
  const image = await pairingQrImage(`${LINK}#${code}`);
  await waitFor(() => expect(qrImage()).toBe(image));
}

/** The paragraphs that read exactly `text`. */
function paragraphs(text: string): HTMLParagraphElement[] {
  return [...screen!.container.querySelectorAll("p")].filter((paragraph) => paragraph.textContent === text);
}

describe("copying the pairing link", () => {
  it("puts exactly the QR code's text on the clipboard and says so for a moment", async () => {
    const written = useClipboard("accepting");
    await openGate();
    await untilShowing(CODES[0]);

    await click(button(screen!.container, "Copy link"));
    await waitFor(() => expect(texts(screen!.container, "status")).toContain(COPIED));
    expect(written).toEqual([`${LINK}#${CODES[0]}`]);
    // What was copied is what the QR code holds.
    expect(qrImage()).toBe(await pairingQrImage(written[0]!));
    expect(paragraphs(written[0]!)).toEqual([]);

    await waitFor(() => expect(texts(screen!.container, "status")).not.toContain(COPIED));
    expect(texts(screen!.container, "status")).toContain(SCAN);
  });

  it.each(["refusing", "missing"] as const)("shows the link itself, selected, when the clipboard is %s", async (kind) => {
    useClipboard(kind);
    await openGate();

    await click(button(screen!.container, "Copy link"));
    await waitFor(() => expect(texts(screen!.container, "status")).toContain(REFUSED));
    const link = `${LINK}#${CODES[0]}`;
    expect(paragraphs(link)).toHaveLength(1);
    await waitFor(() => expect(window.getSelection()?.toString()).toBe(link));
    expect(texts(screen!.container, "status")).not.toContain(COPIED);
  });

  it.each(["expired", "rejected"])("copies the fresh code once the one before has %s", async (status) => {
    const written = useClipboard("accepting");
    const polls: Reply[] = [];
    await openGate(polls, 20);
    await click(button(screen!.container, "Copy link"));
    await waitFor(() => expect(written).toEqual([`${LINK}#${CODES[0]}`]));

    polls.push({ status: 200, body: { status } });
    await untilShowing(CODES[1]);
    // The confirmation was for the old code's link.
    expect(texts(screen!.container, "status")).not.toContain(COPIED);

    await click(button(screen!.container, "Copy link"));
    await waitFor(() => expect(written).toEqual([`${LINK}#${CODES[0]}`, `${LINK}#${CODES[1]}`]));
    await waitFor(() => expect(texts(screen!.container, "status")).toContain(COPIED));
  });

  it("shows the fresh code's link to copy by hand once the one before was declined", async () => {
    useClipboard("refusing");
    const polls: Reply[] = [];
    await openGate(polls, 20);
    await click(button(screen!.container, "Copy link"));
    await waitFor(() => expect(paragraphs(`${LINK}#${CODES[0]}`)).toHaveLength(1));

    polls.push({ status: 200, body: { status: "rejected" } });
    await waitFor(() => expect(paragraphs(`${LINK}#${CODES[1]}`)).toHaveLength(1));
    expect(paragraphs(`${LINK}#${CODES[0]}`)).toEqual([]);
  });
});
