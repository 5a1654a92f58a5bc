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
import { serverWallet } from "./testing";

const NOW = Date.parse("2026-12-21T12:00:00");
const TODAY = "2026-12-21";

// A wallet server in memory with the rules the engine leans on: a day's cap over devices, a bonus
// paid once, a purchase charged once per request id.
class FakeWalletServer {
  wallet: ServerWallet = serverWallet({ economy: { balance: 500 } });
  readonly answers = new Map<string, PushReply>();
  readonly purchases: string[] = [];
  charge = 0;

  handle(op: { opId: string; type: string; data: Record<string, unknown> }, device: string): PushReply {
    const economy = this.wallet.economy;
    if (op.type === "snapshot") return { status: "ok", response: { state: structuredClone(this.wallet) } };
    if (op.type === "earn") {
      const daily = { ...economy.dailyEarned };
      const byDevice: Record<string, Record<string, number>> = structuredClone({ ...economy.dailyByDevice });
      let added = 0;
      for (const [day, total] of Object.entries(op.data.days as Record<string, number>)) {
        const mine = byDevice[day]?.[device] ?? 0;
        const add = Math.max(0, Math.min(350 - (daily[day] ?? 0), Math.min(total, 350) - mine));
        daily[day] = (daily[day] ?? 0) + add;
        byDevice[day] = { ...byDevice[day], [device]: mine + add };
        added += add;
      }
      this.bump({ ...economy, dailyEarned: daily, dailyByDevice: byDevice, balance: economy.balance + added }, { [device]: { lastSyncDate: TODAY } });
      return { status: "ok", response: { status: "ok" } };
    }
    if (op.type === "purchase") {
      const known = this.answers.get(op.opId);
      if (known) return known;
      this.purchases.push(op.opId);
      const price = op.data.expectedPrice as number;
      const item = op.data.itemId as string;
      let reply: PushReply;
      if ((this.wallet.inventory[item]?.count ?? 0) > 0) reply = { status: "error", code: "ALREADY_OWNED", response: {} };
      else if (economy.balance < price) reply = { status: "error", code: "INSUFFICIENT_BALANCE", response: { shortBy: price - economy.balance } };
      else {
        this.wallet = { ...this.wallet, inventory: { ...this.wallet.inventory, [item]: { count: 1, acquiredAt: "2026-12-21T11:00:00.000Z" } } };
        this.bump({ ...economy, balance: economy.balance - price, totalSpent: economy.totalSpent + price });
        reply = { status: "ok", response: { status: "ok", charged: price } };
      }
      this.answers.set(op.opId, reply);
      return reply;
    }
    return { status: "ok", response: { status: "ok" } };
  }

  private bump(economy: ServerWallet["economy"], devices: ServerWallet["devices"] = {}): void {
    this.wallet = { ...this.wallet, rev: this.wallet.rev + 1, economy, devices: { ...this.wallet.devices, ...devices } };
  }
}

class FakeChannel implements WalletChannel {
  status = "joined";
  /** When set, the next push of this type reaches the server but its answer is lost. */
  dropAnswerOf: string | null = null;
  readonly sent: { opId: string; type: string }[] = [];
  private joinedListeners: ((response: unknown) => void)[] = [];
  private extras = new Map<string, () => unknown>();

  constructor(private readonly server: FakeWalletServer, private readonly device: string) {}

  async push(_event: string, payload: unknown): Promise<PushReply> {
    if (this.status !== "joined") return { status: "offline" };
    const op = payload as { opId: string; type: string; data: Record<string, unknown> };
    this.sent.push({ opId: op.opId, type: op.type });
    const reply = this.server.handle(op, this.device);
    if (this.dropAnswerOf === op.type) {
      this.dropAnswerOf = null;
      this.status = "closed";
      return { status: "offline" };
    }
    return reply;
  }
  onJoined(listener: (response: unknown) => void) {
    this.joinedListeners.push(listener);
    return () => {
      this.joinedListeners = this.joinedListeners.filter((held) => held !== listener);
    };
  }
  on() {
    return () => {};
  }
  addJoinExtras(key: string, provider: () => unknown) {
    this.extras.set(key, provider);
    return () => {};
  }
  join(): void {
    this.status = "joined";
    const payload = Object.fromEntries([...this.extras].map(([key, provider]) => [key, provider()]));
    for (const listener of this.joinedListeners) listener({ state: structuredClone(this.server.wallet), ...(payload.bootstrap ? { bootstrap: { applied: false } } : {}) });
  }
}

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
