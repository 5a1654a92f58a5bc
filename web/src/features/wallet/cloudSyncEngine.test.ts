import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { PushReply } from "../account/realtimeConnection";
import type { AppJotaiStore } from "../../app/store";
import { purchaseGatewayAtom } from "../../app/plugs";
import { walletAtom } from "../habits/documents";
import { freshStores } from "../habits/testing";
import { inventoryAtom } from "../room/documents";
import type { Timers } from "../sync/rounds";
import { CloudSyncEngine, purchaseRefusal, type WalletChannel } from "./cloudSyncEngine";
import type { ServerWallet } from "./model";
import { cloudBonusesAtom, cloudStateAtom } from "./schemas";
import { FakeChannel, FakeWalletServer, serverWallet } from "./testing";

const NOW = Date.parse("2026-12-21T12:00:00");
const TODAY = "2026-12-21";

const idleTimers: Timers = { setTimeout: () => 0, clearTimeout: () => {} };

let store: AppJotaiStore;
let ids = 0;

function engineOn(channel: FakeChannel, device = "d1") {
  return new CloudSyncEngine({
    store,
    channel,
    deviceId: () => device,
    node: "abcdef",
    accountId: () => "u1",
    now: () => NOW,
    timers: idleTimers,
    newOpId: () => `o${++ids}`,
    log: () => {},
  });
}

beforeEach(() => {
  store = freshStores();
  ids = 0;
});

afterEach(() => vi.restoreAllMocks());

describe("the wallet sync", () => {
  it("a purchase whose answer is lost goes again with the same id after a restart, and is charged once", async () => {
    const server = new FakeWalletServer();
    const channel = new FakeChannel(server, "d1");
    const first = engineOn(channel);
    first.start();
    channel.join();
    await first.idle();
    channel.dropAnswerOf = "purchase";
    expect(await first.purchase("wall@moss", 120)).toEqual({ status: "offline" });
    const pending = store.get(cloudStateAtom).pendingPurchase;
    expect(pending).toMatchObject({ accountId: "u1", itemId: "wall@moss" });
    first.stop();

    const second = engineOn(channel);
    second.start();
    channel.join();
    await vi.waitFor(() => expect(store.get(cloudStateAtom).pendingPurchase).toBeNull());
    await second.idle();
    expect(channel.sent.filter((op) => op.type === "purchase").map((op) => op.opId)).toEqual([pending!.requestId, pending!.requestId]);
    expect(server.purchases).toHaveLength(1);
    expect(server.wallet.economy.totalSpent).toBe(120);
    await vi.waitFor(() => expect(store.get(inventoryAtom).items["wall@moss"]?.count).toBe(1));
    expect(store.get(walletAtom).coins).toBe(380);
  });

  it("installs the purchase gateway and maps a short balance", async () => {
    const server = new FakeWalletServer();
    const channel = new FakeChannel(server, "d1");
    const engine = engineOn(channel);
    engine.start();
    channel.join();
    expect(await store.get(purchaseGatewayAtom)!.purchase("wall@moss", 900)).toEqual({ status: "short", shortBy: 400 });
    engine.stop();
    expect(store.get(purchaseGatewayAtom)).toBeNull();
  });

  it("counts 400 beans earned here as 350, and keeps an unanswered claim for the next round", async () => {
    const server = new FakeWalletServer();
    server.wallet = serverWallet({ economy: { balance: 0 } });
    const channel = new FakeChannel(server, "d1");
    const engine = engineOn(channel);
    engine.start();
    channel.join();
    await engine.idle();
    engine.bookEarning("habit", 400, NOW);
    engine.bookBonus({ type: "milestone", id: "first_week", day: TODAY, coins: 25 });
    channel.dropAnswerOf = "claim";
    await engine.runRound();
    expect(store.get(cloudBonusesAtom)).toHaveLength(1);
    channel.status = "joined";
    await engine.runRound();
    expect(server.wallet.economy.dailyEarned[TODAY]).toBe(350);
    expect(store.get(walletAtom).coins).toBe(350);
    expect(store.get(cloudBonusesAtom)).toEqual([]);
  });
});

describe("purchase refusals", () => {
  it.each([
    ["INSUFFICIENT_BALANCE", { shortBy: 12 }, { status: "short", shortBy: 12 }],
    ["INSUFFICIENT_BALANCE", {}, { status: "short", shortBy: 0 }],
    ["ALREADY_OWNED", {}, { status: "owned" }],
    ["PRICE_CHANGED", {}, { status: "price-changed" }],
    ["ITEM_NOT_FOUND", {}, { status: "unavailable" }],
    ["ITEM_UNAVAILABLE", {}, { status: "unavailable" }],
    ["RATE_LIMITED", {}, { status: "failed" }],
  ])("%s %j", (code, response, expected) => {
    expect(purchaseRefusal(code, response)).toEqual(expected);
  });
});
