// @vitest-environment happy-dom
import { createStore } from "jotai/vanilla";
import { createElement, Fragment } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { readSignedOutNotice } from "../features/account";
import { engineFor, render, TEST_USER, texts, waitFor, type Rendered } from "../screens/testing";
import { appStore, META_KEY, storageKeys } from "../storage";
import { entriesOf } from "../storage/testing";
import { RootHosts } from "./RootHosts";
import { AppRoutes } from "./routes/AppRoutes";

// The desktop edition built against a sync server, with every screen and the root hosts, as the
// root mounts them.
vi.mock("../platform", () => ({ IS_DESKTOP: true, CAN_LOCK_APPS: false, ONBOARDS: false }));
vi.mock("./buildSettings", () => import("./syncBuildSettings.testing"));

const PAIRING = { status: 200, body: { pairId: "pair-1", pollSecret: "secret-1", code: "Kq7_x-3ZbN8wPd2LmR5tYv9HcJ4sFg6AeU1oIiWnB0k", pollMs: 600_000 } } as const;
const COMPLETED = { completed: true, completedAt: "2026-01-02T08:00:00.000Z", coachDone: true, firstHabitTracked: true };

let screen: Rendered | null = null;

beforeEach(() => {
  localStorage.clear();
  appStore.set(META_KEY, JSON.stringify({ version: 11, updatedAt: "2026-01-02T08:00:00.000Z" }));
  appStore.set(storageKeys.onboarding, JSON.stringify(COMPLETED));
  appStore.set(storageKeys.habits, JSON.stringify([{ id: "h-1", name: "Read", icon: "book", color: "accent", schedule: { type: "daily" }, createdAt: "2026-01-02T08:00:00.000Z", archivedAt: null }]));
  appStore.set(storageKeys.wallet, JSON.stringify({ coins: 140 }));
});
afterEach(async () => {
  await screen?.unmount();
  screen = null;
});

async function openApp(options: Parameters<typeof engineFor>[1]) {
  const store = createStore();
  const account = engineFor(store, { isDesktop: true, ...options });
  screen = await render("/", {}, { store, always: createElement(Fragment, null, createElement(AppRoutes), createElement(RootHosts)) });
  return account;
}

describe("the session-ended guard", () => {
  it("wipes a desktop whose session was revoked from the phone, sets the sign-in gate and shows why at the gate", async () => {
    const { engine } = await openApp({
      signedIn: TEST_USER,
      routes: { "GET /me": { status: 401, body: { error: "SESSION_REVOKED", revokeReason: "revoked" } }, "POST /auth/pair/start": PAIRING },
    });
    expect(screen!.place().pathname).toBe("/");

    await engine.verifySession();
    await waitFor(() => expect(screen!.place().pathname).toBe("/welcome"));
    expect(Object.keys(entriesOf(appStore)).sort()).toEqual([META_KEY, storageKeys.signedOutNotice, storageKeys.onboarding].sort());
    expect(readSignedOutNotice(appStore)).toMatchObject({ reason: "revoked", wiped: true });
    expect(JSON.parse(appStore.get(storageKeys.onboarding) ?? "null")).toMatchObject({ completed: false, signInGate: true });
    await waitFor(() => expect(texts(screen!.container, "note")).toEqual(["This computer was signed out from your phone. What Whiskly kept here was cleared."]));
    // The gate pairs again.
    await waitFor(() => expect(texts(screen!.container, "status")).toContain("Open Whiskly on your phone and scan this code."));
  });

  it("does nothing more once it has acted, when the app starts again", async () => {
    const first = await openApp({ signedIn: TEST_USER, routes: { "GET /me": { status: 401, body: { error: "SESSION_REVOKED", revokeReason: "revoked" } }, "POST /auth/pair/start": PAIRING } });
    await first.engine.verifySession();
    await waitFor(() => expect(readSignedOutNotice(appStore)?.wiped).toBe(true));
    await screen!.unmount();
    first.disconnect();

    // What the user does at the gate before the next start stays.
    appStore.set(storageKeys.settings, JSON.stringify({ language: "de" }));
    const { engine } = await openApp({ routes: { "POST /auth/pair/start": PAIRING } });
    await engine.start();
    await waitFor(() => expect(screen!.place().pathname).toBe("/welcome"));
    await waitFor(() => expect(texts(screen!.container, "status")).toContain("Open Whiskly on your phone and scan this code."));
    expect(appStore.get(storageKeys.settings)).toBe(JSON.stringify({ language: "de" }));
    expect(readSignedOutNotice(appStore)).toMatchObject({ reason: "revoked", wiped: true });
  });

  it("wipes a desktop that starts signed out past first run, without a note", async () => {
    const { engine } = await openApp({ routes: { "POST /auth/pair/start": PAIRING } });
    await engine.start();
    await waitFor(() => expect(screen!.place().pathname).toBe("/welcome"));
    expect(Object.keys(entriesOf(appStore)).sort()).toEqual([META_KEY, storageKeys.onboarding].sort());
    expect(texts(screen!.container, "note")).toEqual([]);
  });

  it("leaves a signed-in desktop alone", async () => {
    // The guard runs as the screens first render, which `render` waits for.
    await openApp({ signedIn: TEST_USER });
    expect(screen!.place().pathname).toBe("/");
    expect(appStore.get(storageKeys.habits)).not.toBeNull();
  });
});
