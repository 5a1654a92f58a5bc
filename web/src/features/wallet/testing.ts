import type { PushReply } from "../account/realtimeConnection";
import type { WalletChannel } from "./cloudSyncEngine";
import type { ServerEconomy, ServerWallet } from "./model";

const TODAY = "2026-12-21";

// A server wallet in a line, and a wallet server and channel in memory, for the wallet tests.

export function serverWallet(parts: Partial<Omit<ServerWallet, "economy">> & { economy?: Partial<ServerEconomy> } = {}): ServerWallet {
  const { economy, ...rest } = parts;
  return {
    userId: "u1",
    rev: 1,
    devices: {},
    inventory: {},
    room: {},
    ...rest,
    economy: {
      balance: 0,
      dailyEarned: {},
      archivedEarned: 0,
      bonusEarned: 0,
      granted: 0,
      totalSpent: 0,
      bonusesClaimed: { milestones: {}, floorBribes: [] },
      ...economy,
    },
  };
}

// A wallet server in memory with the rules the engine leans on: a day's cap over devices, a bonus
// paid once, a purchase charged once per request id.
export class FakeWalletServer {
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

export class FakeChannel implements WalletChannel {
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
  /** What the last join offered the server beside its own fields. */
  lastJoinExtras: Record<string, unknown> = {};

  join(): void {
    this.status = "joined";
    const payload = Object.fromEntries([...this.extras].map(([key, provider]) => [key, provider()]));
    this.lastJoinExtras = payload;
    for (const listener of this.joinedListeners) listener({ state: structuredClone(this.server.wallet), ...(payload.bootstrap ? { bootstrap: { applied: false } } : {}) });
  }
}

