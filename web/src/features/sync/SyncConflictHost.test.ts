// @vitest-environment happy-dom
import { createStore } from "jotai/vanilla";
import { createElement } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { accountStateAtom } from "../account/accountServices";
import { habitsAtom } from "../habits/documents";
import { habit } from "../habits/testing";
import { button, click, render, waitFor, type Rendered } from "../../screens/testing";
import { setNow } from "../../time";
import { conflictIdOf } from "./conflictId";
import { syncConflictAtom, syncOutboxAtom, syncStateAtom, type Conflict } from "./schemas";
import { SyncConflictHost } from "./SyncConflictHost";
import { SyncEngine, type SyncChannel } from "./syncEngine";
import { syncEngineAtom, syncSnapshotAtom, IDLE_SNAPSHOT } from "./syncServices";
import { mirrorOf } from "./testing";

// The over-limit choice as the user meets it: both lists, the preselection, the count, and the
// choice reaching the engine.

const ACCOUNT = "u1";
const server = Array.from({ length: 7 }, (_, i) => habit(`h-s${i}`));
const local = [habit("h-n1"), habit("h-n2")];
const conflict: Extract<Conflict, { kind: "over_limit" }> = { kind: "over_limit", conflictId: conflictIdOf(server.map((h) => h.id)), serverIds: server.map((h) => h.id), localIds: local.map((h) => h.id), detectedAt: 0 };

// Offline: the choice is queued and nothing is sent.
const offline: SyncChannel = {
  status: "off",
  push: async () => ({ status: "offline" }),
  onJoined: () => () => {},
  on: () => () => {},
  addJoinExtras: () => () => {},
};

let screen: Rendered | null = null;

beforeEach(() => {
  localStorage.clear();
  setNow(new Date(2026, 11, 21, 12).getTime());
});
afterEach(async () => {
  await screen?.unmount();
  screen = null;
  setNow(null);
});

async function open() {
  const store = createStore();
  store.set(habitsAtom, [...server, ...local]);
  store.set(accountStateAtom, { status: "ready", account: { userId: ACCOUNT } as never, awaitingSignIn: false });
  store.set(syncStateAtom, { [ACCOUNT]: { mirror: mirrorOf(server.map((h) => [h] as const)), stamps: {} } });
  store.set(syncConflictAtom, { [ACCOUNT]: conflict });
  const engine = new SyncEngine({ store, channel: offline, installId: () => "install-1", accountId: () => ACCOUNT, now: () => Date.now(), log: () => {} });
  store.set(syncEngineAtom, engine);
  store.set(syncSnapshotAtom, { ...IDLE_SNAPSHOT, conflict, heldBack: conflict.localIds });
  screen = await render("/", { "/": createElement("div") }, { store, always: createElement(SyncConflictHost) });
  return store;
}

const boxes = () => [...document.querySelectorAll<HTMLInputElement>(".sync-conflict input[type=checkbox]")];
const count = () => document.querySelector(".sync-conflict__count")?.textContent;

describe("the sync conflict host", () => {
  it("shows both lists with eight preselected", async () => {
    await open();
    await waitFor(() => expect(boxes()).toHaveLength(9));
    const sections = [...document.querySelectorAll(".sync-conflict__section")].map((section) => [
      section.getAttribute("aria-label"),
      [...section.querySelectorAll(".sync-conflict__name")].map((name) => name.textContent),
    ]);
    expect(sections).toEqual([
      ["On your account", server.map((h) => h.name)],
      ["New on this device", local.map((h) => h.name)],
    ]);
    expect(boxes().filter((box) => box.checked)).toHaveLength(8);
    expect(count()).toBe("8 of 8 chosen");
  });

  it("refuses nine, and sends the user's eight", async () => {
    const store = await open();
    await waitFor(() => expect(boxes()).toHaveLength(9));
    const unchecked = boxes().find((box) => !box.checked);
    await click(unchecked!);
    expect(count()).toBe("9 of 8 chosen");
    expect(button(document.body, "Keep these").disabled).toBe(true);
    await click(boxes()[0]!);
    expect(button(document.body, "Keep these").disabled).toBe(false);
    await click(button(document.body, "Keep these"));
    const sent = store.get(syncOutboxAtom)[ACCOUNT]?.find((op) => op.type === "habits.resolve");
    expect((sent?.data.keep as string[]).includes("h-s0")).toBe(false);
    expect((sent?.data.keep as string[])).toHaveLength(8);
    expect(store.get(syncConflictAtom)[ACCOUNT]).toMatchObject({ kind: "resolving" });
  });
});
