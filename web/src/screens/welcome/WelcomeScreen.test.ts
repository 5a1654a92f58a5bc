// @vitest-environment happy-dom
import { createStore } from "jotai/vanilla";
import { createElement } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Reply } from "../../features/account/testServer";
import { DEFAULT_ONBOARDING, onboardingSchema } from "../../features/onboarding";
import { appStore, readDocument, storageKeys } from "../../storage";
import { button, deferred, engineFor, render, TEST_USER, texts, waitFor, click, type Rendered } from "../testing";
import { OnboardingScreen, WelcomeScreen } from "./WelcomeScreen";

// The browser edition's gates, built against a sync server: the way in is a guest account.
vi.mock("../../platform", () => ({ IS_DESKTOP: false, CAN_LOCK_APPS: false, ONBOARDS: true }));
vi.mock("../../app/buildSettings", () => import("../../app/syncBuildSettings.testing"));

const GUEST = { ...TEST_USER, kind: "anonymous" } as const;
const SIGNED_IN: Reply = { status: 200, body: { token: "guest-token", sessionId: "s-1", account: GUEST } };

let screen: Rendered | null = null;

beforeEach(() => localStorage.clear());
afterEach(async () => {
  await screen?.unmount();
  screen = null;
});

function firstRun() {
  return readDocument(appStore, storageKeys.onboarding, onboardingSchema, DEFAULT_ONBOARDING);
}

async function openGate(entry: "/welcome" | "/onboarding", options: Parameters<typeof engineFor>[1] = {}) {
  const store = createStore();
  const account = engineFor(store, options);
  screen = await render(entry, { "/welcome": createElement(WelcomeScreen), "/onboarding": createElement(OnboardingScreen) }, { store });
  return account;
}

describe("starting as a guest", () => {
  it.each(["/welcome", "/onboarding"] as const)("on %s shows progress, then completes first run and goes home", async (entry) => {
    const reply = deferred();
    const { server } = await openGate(entry, { routes: { "POST /auth/anonymous": SIGNED_IN }, hold: { path: "/auth/anonymous", until: reply.promise } });
    const start = button(screen!.container, "Start as a guest");
    await click(start);
    expect(texts(screen!.container, "status")).toEqual(["Making a place for your cat…"]);
    expect(start.disabled).toBe(true);

    reply.resolve();
    await waitFor(() => expect(screen!.place().pathname).toBe("/"));
    expect(firstRun()).toMatchObject({ completed: true, signInGate: false });
    expect(server.requests).toEqual([expect.objectContaining({ path: "/auth/anonymous", body: expect.objectContaining({ deviceId: "install-1", platform: "web" }) })]);
  });

  it.each<[string, Reply, string]>([
    ["no connection", "offline", "Can't reach Whiskly right now. Check your connection and try again."],
    ["a refused signature", { status: 401, body: { error: "BAD_SIGNATURE", message: "bad signature" } }, "Whiskly didn't accept the request from this device. If it keeps happening, update Whiskly."],
    ["too many tries", { status: 429, body: { error: "RATE_LIMITED", message: "slow down" } }, "That's a lot of tries in a short time. Wait a minute, then try again."],
  ])("tells of %s, stays at the gate with nothing lost, and tries again", async (_name, failure, message) => {
    const before = { ...DEFAULT_ONBOARDING, draftName: "Miso", signInGate: true };
    appStore.set(storageKeys.onboarding, JSON.stringify(before));
    const { server } = await openGate("/welcome", { routes: { "POST /auth/anonymous": failure } });
    await click(button(screen!.container, "Start as a guest"));
    await waitFor(() => expect(texts(screen!.container, "alert")).toEqual([message]));
    expect(screen!.place().pathname).toBe("/welcome");
    expect(firstRun()).toEqual(before);

    server.on("POST /auth/anonymous", SIGNED_IN);
    await click(button(screen!.container, "Try again"));
    await waitFor(() => expect(screen!.place().pathname).toBe("/"));
    expect(firstRun()).toMatchObject({ completed: true, signInGate: false, draftName: "Miso" });
  });

  it("lets a browser that is signed in already straight through the gate", async () => {
    const { server } = await openGate("/welcome", { signedIn: GUEST });
    await waitFor(() => expect(screen!.place().pathname).toBe("/"));
    expect(firstRun()).toMatchObject({ completed: true, signInGate: false });
    expect(server.requests).toEqual([]);
  });
});
