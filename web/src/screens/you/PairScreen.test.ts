// @vitest-environment happy-dom
import { createStore } from "jotai/vanilla";
import { createElement } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { NOT_A_PAIRING_CODE } from "../../features/account";
import type { Reply } from "../../features/account/testServer";
import { setLanguage } from "../../i18n";
import { button, deferred, engineFor, field, render, TEST_USER, texts, type, waitFor, click, speak, type Rendered } from "../testing";
import { PairScreen } from "./PairScreen";

// The browser edition, built against a sync server whose pairing link opens this screen.
vi.mock("../../platform", () => ({ IS_DESKTOP: false, CAN_LOCK_APPS: false, ONBOARDS: true }));
vi.mock("../../app/buildSettings", () => import("../../app/syncBuildSettings.testing"));

const CODE = "Kq7_x-3ZbN8wPd2LmR5tYv9HcJ4sFg6AeU1oIiWnB0k";
const LOOKUP = { status: 200, body: { model: "Windows PC", platform: "windows", country: "DE", expiresAt: "2026-03-04T18:35:00.000Z" } } as const;
const GUEST_START = { status: 200, body: { token: "guest-token", account: { ...TEST_USER, kind: "anonymous" } } } as const;
const WARNING = "Only continue if this code is on your own computer, right in front of you. Whoever uses that computer can use your account.";

let screen: Rendered | null = null;

beforeEach(() => localStorage.clear());
afterEach(async () => {
  await screen?.unmount();
  screen = null;
  setLanguage("en");
});

async function openPair(options: { entry?: string; routes?: Record<string, Reply>; signedIn?: boolean; hold?: { path: string; until: Promise<void> } } = {}) {
  const store = createStore();
  const { server } = engineFor(store, { routes: options.routes, signedIn: options.signedIn === false ? undefined : TEST_USER, hold: options.hold });
  screen = await render(options.entry ?? "/you/pair", { "/you/pair": createElement(PairScreen) }, { store });
  return { server, code: field(screen.container, "Sign-in code") };
}

async function lookUp(text: string) {
  const { container } = screen!;
  await type(field(container, "Sign-in code"), text);
  await click(button(container, "Look up"));
}

describe("the pairing code field", () => {
  it.each([
    ["the raw code", CODE],
    ["the raw code with blanks around it", `  ${CODE}\n`],
    ["the pairing link", `http://sync.test/you/pair#${CODE}`],
    ["the pairing text", `whiskly-pair:1:${CODE}`],
  ])("looks up %s", async (_name, text) => {
    const { server } = await openPair({ routes: { "POST /auth/pair/lookup": LOOKUP } });
    await lookUp(text);
    await waitFor(() => expect(texts(screen!.container, "note")).toContain(WARNING));
    expect(server.requests).toEqual([expect.objectContaining({ method: "POST", path: "/auth/pair/lookup", body: { code: CODE } })]);
  });

  it.each([
    ["a code one character short", CODE.slice(1)],
    ["a code one character long", `${CODE}A`],
    ["a code with a character outside the alphabet", `${CODE.slice(1)}+`],
    ["the link of another site", `https://elsewhere.example/you/pair#${CODE}`],
    ["another version of the pairing text", `whiskly-pair:2:${CODE}`],
    ["a link without a code", "http://sync.test/you/pair#"],
  ])("refuses %s without asking the server, and keeps the text", async (_name, text) => {
    const { server, code } = await openPair();
    await lookUp(text);
    expect(texts(screen!.container, "alert")).toEqual([NOT_A_PAIRING_CODE]);
    expect(code.value).toBe(text);
    expect(server.requests).toEqual([]);
  });

  it("fills in the code from the link that opened it, clears it from the address and looks it up", async () => {
    const { code, server } = await openPair({ entry: `/you/pair#${CODE}`, routes: { "POST /auth/pair/lookup": LOOKUP } });
    expect(code.value).toBe(CODE);
    await waitFor(() => expect(texts(screen!.container, "note")).toEqual([WARNING]));
    expect(screen!.place()).toEqual({ pathname: "/you/pair", hash: "" });
    expect(code.value).toBe(CODE);
    expect(server.requests).toEqual([expect.objectContaining({ path: "/auth/pair/lookup", body: { code: CODE } })]);
  });
});

describe("answering a computer's sign-in", () => {
  it("shows the computer and its country in the interface language, then approves it once", async () => {
    const approval = deferred();
    const { server } = await openPair({
      routes: { "POST /auth/pair/lookup": LOOKUP, "POST /auth/pair/approve": { status: 200, body: { status: "approved" } } },
      hold: { path: "/auth/pair/approve", until: approval.promise },
    });
    await lookUp(CODE);
    await waitFor(() => expect(screen!.container.textContent).toContain("Windows PC"));
    expect(screen!.container.textContent).toContain("Germany");
    await speak("fr");
    expect(screen!.container.textContent).toContain("Allemagne");
    await speak("en");
    expect(texts(screen!.container, "note")).toEqual([WARNING]);

    const approve = button(screen!.container, "Approve");
    await click(approve);
    await click(approve);
    expect(approve.disabled).toBe(true);
    expect(button(screen!.container, "Reject").disabled).toBe(true);
    approval.resolve();

    await waitFor(() => expect(texts(screen!.container, "status")).toEqual(["Approved: your computer is signing in."]));
    expect(server.requests.filter((request) => request.path === "/auth/pair/approve")).toEqual([expect.objectContaining({ body: { code: CODE } })]);
    expect(screen!.container.querySelector(".pair__request")).toBeNull();
  });

  it("rejects it and says so", async () => {
    const { server } = await openPair({
      routes: { "POST /auth/pair/lookup": { status: 200, body: { ...LOOKUP.body, country: "unknown" } }, "POST /auth/pair/reject": { status: 200, body: { status: "rejected" } } },
    });
    await lookUp(CODE);
    await waitFor(() => expect(screen!.container.textContent).toContain("Unknown"));
    await click(button(screen!.container, "Reject"));
    await waitFor(() => expect(texts(screen!.container, "status")).toEqual(["Declined. That computer won't be signed in."]));
    expect(server.requests.map((request) => request.path)).toEqual(["/auth/pair/lookup", "/auth/pair/reject"]);
  });
});

describe("pairing problems", () => {
  it.each<[string, Reply, string]>([
    ["a used code", { status: 404, body: { error: "NOT_FOUND", message: "no such pairing", reason: "used" } }, "This code has been used already. Open Whiskly on your computer for a new one."],
    ["an expired code", { status: 404, body: { error: "NOT_FOUND", message: "no such pairing", reason: "expired" } }, "This code has run out. Your computer shows a fresh one by itself."],
    ["too many tries", { status: 429, body: { error: "RATE_LIMITED", message: "slow down" } }, "That's a lot of tries in a short time. Wait a minute, then try again."],
    ["no connection", "offline", "Can't reach Whiskly right now. Check your connection and try again."],
  ])("tells of %s and keeps the field's text", async (_name, reply, message) => {
    const { code } = await openPair({ routes: { "POST /auth/pair/lookup": reply } });
    await lookUp(`whiskly-pair:1:${CODE}`);
    await waitFor(() => expect(texts(screen!.container, "alert")).toEqual([message]));
    expect(code.value).toBe(`whiskly-pair:1:${CODE}`);
    expect(button(screen!.container, "Look up").disabled).toBe(false);
  });

  it("tells of a code that expired before the answer, and shows the computer no more", async () => {
    await openPair({
      routes: { "POST /auth/pair/lookup": LOOKUP, "POST /auth/pair/approve": { status: 404, body: { error: "NOT_FOUND", reason: "expired" } } },
    });
    await lookUp(CODE);
    await waitFor(() => expect(button(screen!.container, "Approve").disabled).toBe(false));
    await click(button(screen!.container, "Approve"));
    await waitFor(() => expect(texts(screen!.container, "alert")).toEqual(["This code has run out. Your computer shows a fresh one by itself."]));
    expect(texts(screen!.container, "note")).toEqual([]);
  });

  it("asks a browser that isn't signed in to start as a guest, then looks the code up", async () => {
    const { server, code } = await openPair({ signedIn: false, routes: { "POST /auth/anonymous": GUEST_START, "POST /auth/pair/lookup": LOOKUP } });
    await lookUp(CODE);
    expect(texts(screen!.container, "alert")).toEqual(["Sign in on this phone first, then you can let your computer in."]);
    expect(server.requests).toEqual([]);

    await click(button(screen!.container, "Start as a guest"));
    await waitFor(() => expect(texts(screen!.container, "alert")).toEqual([]));
    expect(code.value).toBe(CODE);
    await click(button(screen!.container, "Look up"));
    await waitFor(() => expect(texts(screen!.container, "note")).toEqual([WARNING]));
    expect(server.requests.at(-1)).toMatchObject({ path: "/auth/pair/lookup", headers: { authorization: "Bearer guest-token" } });
  });

  it("looks up a link opened before signing in once the browser has started as a guest", async () => {
    const { server } = await openPair({ entry: `/you/pair#${CODE}`, signedIn: false, routes: { "POST /auth/anonymous": GUEST_START, "POST /auth/pair/lookup": LOOKUP } });
    expect(texts(screen!.container, "alert")).toEqual(["Sign in on this phone first, then you can let your computer in."]);
    await click(button(screen!.container, "Start as a guest"));
    await waitFor(() => expect(texts(screen!.container, "note")).toEqual([WARNING]));
    expect(server.requests.map((request) => request.path)).toEqual(["/auth/anonymous", "/auth/pair/lookup"]);
  });
});
