// @vitest-environment happy-dom
import { createStore } from "jotai/vanilla";
import { createElement } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { accountStateAtom } from "../../features/account/accountServices";
import type { PushReply } from "../../features/account/realtimeConnection";
import { habitsAtom } from "../../features/habits/documents";
import { habit } from "../../features/habits/testing";
import { SyncEngine, type SyncChannel } from "../../features/sync/syncEngine";
import { syncEngineAtom } from "../../features/sync/syncServices";
import { button, click, render, waitFor, type Rendered } from "../testing";
import { ArchiveScreen } from "./ArchiveScreen";

// The archive with sync on: the server's pages merged with the local rows, and bringing a habit
// back or deleting it for good asked of the server.

const ACCOUNT = "u1";

function item(id: string, name: string, archivedAt: string, kept = 0) {
  return { habitId: id, archivedAt, habit: { name, icon: "book", color: "accent", schedule: { type: "daily" }, createdAt: "2025-01-01T09:00:00.000Z" }, kept };
}

/** Answers the archive's requests the way the server does: pages of two, then restore and delete. */
function archiveServer(answers: { restore: PushReply }) {
  const requests: { type: string; data: Record<string, unknown> }[] = [];
  const pages: Record<string, { items: unknown[]; next: string | null }> = {
    first: { items: [item("h-b", "Bake bread", "2026-12-20T10:00:00.000Z", 12), item("h-local", "Local name", "2026-12-19T10:00:00.000Z", 3)], next: "p2" },
    p2: { items: [item("h-c", "Cycle", "2026-11-01T10:00:00.000Z", 40)], next: null },
  };
  const channel: SyncChannel = {
    status: "joined",
    push: async (_event, payload) => {
      const { type, data } = payload as { type: string; data: Record<string, unknown> };
      requests.push({ type, data });
      if (type === "archive.list") return { status: "ok", response: pages[typeof data.cursor === "string" ? data.cursor : "first"] };
      if (type === "habit.restore") return answers.restore;
      if (type === "archive.delete") return { status: "ok", response: { status: "applied" } };
      return { status: "error", code: "BAD_REQUEST", response: {} };
    },
    onJoined: () => () => {},
    on: () => () => {},
    addJoinExtras: () => () => {},
  };
  return { channel, requests };
}

let screen: Rendered | null = null;
beforeEach(() => localStorage.clear());
afterEach(async () => {
  await screen?.unmount();
  screen = null;
});

async function open(restore: PushReply) {
  const store = createStore();
  store.set(habitsAtom, [{ ...habit("h-local"), name: "Local name", archivedAt: "2026-12-19T10:00:00.000Z" }]);
  store.set(accountStateAtom, { status: "ready", account: { userId: ACCOUNT } as never, awaitingSignIn: false });
  const server = archiveServer({ restore });
  store.set(syncEngineAtom, new SyncEngine({ store, channel: server.channel, installId: () => "install-1", accountId: () => ACCOUNT, now: () => Date.now(), log: () => {} }));
  screen = await render("/archive", { "/archive": createElement(ArchiveScreen) }, { store });
  return { store, requests: server.requests };
}

const rows = () => [...document.querySelectorAll(".archive-row .w-row__label")].map((label) => label.textContent);

describe("the archive with sync on", () => {
  it("merges the server's pages with the local rows, one row per habit, and loads more on request", async () => {
    const { requests } = await open({ status: "ok", response: { status: "applied" } });
    await waitFor(() => expect(rows()).toEqual(["Bake bread", "Local name"]));
    await click(button(document.body, "Show more"));
    await waitFor(() => expect(rows()).toEqual(["Bake bread", "Local name", "Cycle"]));
    expect(requests.map((request) => [request.type, request.data.cursor, request.data.limit])).toEqual([
      ["archive.list", null, 20],
      ["archive.list", "p2", 20],
    ]);
    expect(document.body.textContent).toContain("12 days kept");
  });

  it.each([
    ["applied: the row goes and the habit is back", { status: "ok", response: { status: "applied" } } as PushReply, ["Local name"], null],
    ["over the limit: the limit is shown and the row stays", { status: "ok", response: { status: "rejected", reason: "over_limit" } } as PushReply, ["Bake bread", "Local name"], "alert"],
  ])("bringing a server habit back, %s", async (_name, restore, left, alert) => {
    const { requests } = await open(restore);
    await waitFor(() => expect(rows()).toHaveLength(2));
    await click(button(document.body, "Bring Bake bread back"));
    await waitFor(() => expect(rows()).toEqual(left));
    expect(requests.at(-1)).toMatchObject({ type: "habit.restore", data: { habitId: "h-b" } });
    expect(document.querySelector('[role="alert"]') !== null).toBe(alert !== null);
  });

  it("deleting asks the server and removes the local habit", async () => {
    const { store, requests } = await open({ status: "ok", response: { status: "applied" } });
    await waitFor(() => expect(rows()).toHaveLength(2));
    await click(button(document.body, "Delete Local name for good"));
    await click(button(document.body, "Delete for good"));
    await waitFor(() => expect(rows()).toEqual(["Bake bread"]));
    expect(requests.at(-1)).toMatchObject({ type: "archive.delete", data: { habitId: "h-local" } });
    expect(store.get(habitsAtom)).toEqual([]);
  });
});
