// @vitest-environment happy-dom
import { createStore } from "jotai/vanilla";
import { createElement } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Reply } from "../../features/account/testServer";
import { appStore, bootStore, getSecureItem, META_KEY, REMOTE_SETTINGS_KEY, storageKeys } from "../../storage";
import { entriesOf } from "../../storage/testing";
import { button, buttons, click, engineFor, render, TEST_USER, texts, waitFor, type EngineOptions, type Rendered } from "../testing";
import { AccountScreen } from "./AccountScreen";

// The browser edition signed in to a sync server. (The desktop's account screen is the same;
// only its guard, tested with the root hosts, adds to what a sign-out does.)
vi.mock("../../platform", () => ({ IS_DESKTOP: false, CAN_LOCK_APPS: false, ONBOARDS: true }));
vi.mock("../../app/buildSettings", () => import("../../app/syncBuildSettings.testing"));

const THIS_DEVICE = { id: "s-1", deviceId: "install-1", platform: "web", model: "Computer", createdAt: "2026-01-02T08:00:00.000Z", lastSeenAt: "2026-03-04T18:00:00.000Z", current: true };
const LAPTOP = { id: "s-2", deviceId: "laptop-1", platform: "mac", model: "Mac", createdAt: "2026-02-01T08:00:00.000Z", lastSeenAt: "2026-03-01T09:00:00.000Z", current: false };
const sessions = (...list: object[]): Reply => ({ status: 200, body: { sessions: list } });

let screen: Rendered | null = null;

beforeEach(() => localStorage.clear());
afterEach(async () => {
  await screen?.unmount();
  screen = null;
});

async function openAccount(options: EngineOptions) {
  const store = createStore();
  const account = engineFor(store, options);
  screen = await render("/you/account", { "/you/account": createElement(AccountScreen) }, { store });
  return account;
}

/** The question the screen asks, drawn over everything at the end of the page. */
function dialog(): HTMLElement {
  const found = document.querySelector<HTMLElement>('[role="alertdialog"]');
  expect(found, "a question on screen").not.toBeNull();
  return found!;
}

function rowOf(label: string): HTMLElement {
  const row = [...screen!.container.querySelectorAll<HTMLElement>(".session-row")].find((element) => element.querySelector(".w-row__label")?.textContent === label);
  expect(row, `a session row for ${label}`).toBeDefined();
  return row!;
}

describe("the account screen", () => {
  it("shows the sign-in state of a guest without a user name", async () => {
    await openAccount({ signedIn: { ...TEST_USER, kind: "anonymous" }, routes: { "GET /me/sessions": sessions(THIS_DEVICE) } });
    const facts = [...screen!.container.querySelectorAll(".facts__item")].map((item) => [item.querySelector("dt")?.textContent, item.querySelector("dd")?.textContent]);
    expect(facts).toEqual([
      ["Status", "Signed in"],
      ["Account", "Guest"],
      ["User name", "No user name yet"],
      ["Since", "2 Jan 2026"],
    ]);
  });

  it("marks this device among the sessions and signs another out after asking", async () => {
    const { server } = await openAccount({ signedIn: TEST_USER, routes: { "GET /me/sessions": sessions(LAPTOP, THIS_DEVICE), "DELETE /me/sessions/s-2": { status: 200, body: { ok: true } } } });
    await waitFor(() => expect(screen!.container.querySelectorAll(".session-row")).toHaveLength(2));
    expect(rowOf("Computer").textContent).toContain("This device");
    expect(buttons(rowOf("Computer"), "Sign Computer out")).toEqual([]);

    await click(button(rowOf("Mac"), "Sign Mac out"));
    expect(texts(document.body, "alertdialog")[0]).toContain("Sign Mac out? It will have to sign in again to use your account.");
    expect(server.requests.some((request) => request.method === "DELETE")).toBe(false);

    server.on("GET /me/sessions", sessions(THIS_DEVICE));
    await click(button(dialog(), "Sign out"));
    await waitFor(() => expect(screen!.container.querySelectorAll(".session-row")).toHaveLength(1));
    expect(server.requests.map((request) => `${request.method} ${request.path}`)).toEqual(["GET /me/sessions", "DELETE /me/sessions/s-2", "GET /me/sessions"]);
    expect(texts(document.body, "alertdialog")).toEqual([]);
  });

  it("keeps a session when the question is cancelled", async () => {
    const { server } = await openAccount({ signedIn: TEST_USER, routes: { "GET /me/sessions": sessions(THIS_DEVICE, LAPTOP) } });
    await waitFor(() => expect(screen!.container.querySelectorAll(".session-row")).toHaveLength(2));
    await click(button(rowOf("Mac"), "Sign Mac out"));
    await click(button(dialog(), "Cancel"));
    expect(texts(document.body, "alertdialog")).toEqual([]);
    expect(server.requests.map((request) => request.method)).toEqual(["GET"]);
  });

  it("says when the sessions can't be loaded, and loads them on retry", async () => {
    const { server } = await openAccount({ signedIn: TEST_USER, routes: { "GET /me/sessions": "offline" } });
    await waitFor(() => expect(texts(screen!.container, "alert")).toEqual(["Can't reach Whiskly right now. Check your connection and try again."]));
    server.on("GET /me/sessions", sessions(THIS_DEVICE));
    await click(button(screen!.container, "Try again"));
    await waitFor(() => expect(screen!.container.querySelectorAll(".session-row")).toHaveLength(1));
    expect(texts(screen!.container, "alert")).toEqual([]);
  });
});

describe("leaving the account", () => {
  function fillStore() {
    appStore.set(META_KEY, JSON.stringify({ version: 11, updatedAt: "2026-01-02T08:00:00.000Z" }));
    appStore.set(storageKeys.habits, JSON.stringify([{ id: "h-1", name: "Read" }]));
    appStore.set(storageKeys.wallet, JSON.stringify({ coins: 140 }));
    appStore.set(storageKeys.onboarding, JSON.stringify({ completed: true, completedAt: "2026-01-02T08:00:00.000Z" }));
    bootStore.set(REMOTE_SETTINGS_KEY, JSON.stringify({ min_desktop_build: 3 }));
  }

  it.each<[string, string, string, unknown]>([
    ["signing out", "Sign out", "Sign out", {}],
    ["signing out everywhere", "Sign out everywhere", "Sign out everywhere", { all: true }],
    ["deleting the data", "Delete data on this device", "Delete data", {}],
  ])("%s signs out, wipes the store but its meta and the sign-in gate, and goes to the gate", async (_name, open, confirm, logoutBody) => {
    fillStore();
    const { server } = await openAccount({ signedIn: TEST_USER, routes: { "GET /me/sessions": sessions(THIS_DEVICE), "POST /auth/logout": { status: 200, body: { ok: true } } } });
    await click(button(screen!.container, open));
    await click(button(dialog(), confirm));

    await waitFor(() => expect(screen!.place().pathname).toBe("/welcome"));
    expect(server.requests.at(-1)).toMatchObject({ method: "POST", path: "/auth/logout", body: logoutBody, headers: { authorization: "Bearer session-token" } });
    expect(Object.keys(entriesOf(appStore)).sort()).toEqual([META_KEY, storageKeys.onboarding]);
    expect(JSON.parse(appStore.get(storageKeys.onboarding) ?? "null")).toMatchObject({ completed: false, signInGate: true });
    expect(getSecureItem("whiskly.session", appStore)).toBeNull();
    expect(bootStore.get(REMOTE_SETTINGS_KEY)).toBe(JSON.stringify({ min_desktop_build: 3 }));
  });

  it("tells a guest what signing out loses before it does", async () => {
    await openAccount({ signedIn: { ...TEST_USER, kind: "anonymous" }, routes: { "GET /me/sessions": sessions(THIS_DEVICE) } });
    await click(button(screen!.container, "Delete data on this device"));
    expect(texts(document.body, "alertdialog")[0]).toContain("signs out your guest account, which can't be signed in again");
  });

  it("deletes the data of a device that isn't signed in without asking the server", async () => {
    fillStore();
    const { server } = await openAccount({});
    await click(button(screen!.container, "Delete data on this device"));
    await click(button(dialog(), "Delete data"));
    await waitFor(() => expect(screen!.place().pathname).toBe("/welcome"));
    expect(Object.keys(entriesOf(appStore)).sort()).toEqual([META_KEY, storageKeys.onboarding]);
    expect(server.requests).toEqual([]);
  });
});
