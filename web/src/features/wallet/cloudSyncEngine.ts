import { purchaseGatewayAtom, serverClaimsLoadedAtom, type PurchaseAnswer } from "../../app/plugs";
import type { AppJotaiStore } from "../../app/store";
import { DEFAULT_THEME_ID } from "../../design/theme";
import { newOperationId } from "../../ids";
import { isRecord } from "../../records";
import { dayKeyOf } from "../../time";
import { catStateAtom } from "../cat/documents";
import { walletAtom } from "../habits/documents";
import { catalogAtom } from "../room/builtIn";
import { inventoryAtom, milestonesAtom, roomChoicesAtom, type RoomChoices } from "../room/documents";
import { DeviceClock } from "../sync/hlc";
import { QUIET_SYNC_MS, RoundScheduler, systemTimers, type RoundOutcome, type Timers } from "../sync/rounds";
import { syncHlcAtom } from "../sync/schemas";
import type { SyncChannel } from "../sync/syncEngine";
import { bookInLedger, sameBonus, waitingBeans, type EarnedLedger, type PendingBonus, type ServerWallet } from "./model";
import { rebase, type ClaimAnswer, type LocalWallet, type SentBonus, type WalletNotice } from "./rebase";
import { planRound, type Profile } from "./roundPlan";
import {
  EMPTY_CLOUD_STATE,
  ServerWalletSchema,
  cloudBackupAtom,
  cloudBonusesAtom,
  cloudEarnedAtom,
  cloudRoomAtom,
  cloudStateAtom,
  type AccountWallet,
  type CloudState,
} from "./schemas";

// The wallet sync of one installation, on the realtime connection beside the habit sync. It sends
// what was earned here and the bonuses and pieces to claim in rounds (the habit sync's schedule),
// charges purchases on the server with a request id kept across restarts, and after every answer
// rebases the local wallet on the server's. The server holds the balance; this device shows it
// plus what is still waiting to be counted.

/** The wallet sync uses the same part of the realtime connection as the habit sync. */
export type WalletChannel = SyncChannel;

export interface CloudSyncOptions {
  readonly store: AppJotaiStore;
  readonly channel: WalletChannel;
  /** This installation's device id, as the server knows its session. */
  readonly deviceId: () => string;
  /** The habit sync's node, so room choices carry clocks of the same kind. */
  readonly node: string;
  readonly accountId: () => string | null;
  readonly now: () => number;
  readonly timers?: Timers;
  readonly newOpId?: () => string;
  readonly onNotice?: (notice: WalletNotice) => void;
  readonly log?: (event: string, detail?: unknown) => void;
}

function sameChoices(a: Readonly<Record<string, string>>, b: Readonly<Record<string, string>>): boolean {
  const keys = Object.keys(a);
  return keys.length === Object.keys(b).length && keys.every((key) => a[key] === b[key]);
}

const EMPTY_ACCOUNT: AccountWallet = { server: null, lastProfile: null, refusedItems: [] };

interface ApplyContext {
  readonly sent?: readonly SentBonus[];
  readonly imported?: { readonly earned: EarnedLedger; readonly bonuses: readonly PendingBonus[] } | null;
  readonly ownSpending?: number;
  /** An event's state: taken only when newer than the one held. */
  readonly newerOnly?: boolean;
}

export class CloudSyncEngine {
  private readonly scheduler: RoundScheduler;
  private readonly timers: Timers;
  private readonly newOpId: () => string;
  private readonly stops: (() => void)[] = [];
  private started = false;
  private suspended = false;
  private applying = false;
  private bootstrapSent: { accountId: string; earned: EarnedLedger; bonuses: PendingBonus[] } | null = null;

  constructor(private readonly options: CloudSyncOptions) {
    this.timers = options.timers ?? systemTimers;
    this.newOpId = options.newOpId ?? (() => newOperationId());
    this.scheduler = new RoundScheduler(() => this.round(), this.timers);
  }

  // ---- the calls ----

  start(): void {
    if (this.started) return;
    this.started = true;
    const { channel, store } = this.options;
    this.stops.push(
      channel.addJoinExtras("bootstrap", () => this.bootstrapExtra()),
      channel.onJoined((response) => this.joined(response)),
      channel.on("snapshot", (payload) => {
        if (isRecord(payload)) this.applyServer(payload.state, { newerOnly: true });
      }),
      channel.on("patch", (payload) => this.patched(payload)),
    );
    store.set(purchaseGatewayAtom, { purchase: (itemId, price) => this.purchase(itemId, price) });
    if (channel.status === "joined") this.scheduler.request(0);
  }

  stop(): void {
    this.started = false;
    this.scheduler.stop();
    for (const stop of this.stops.splice(0)) stop();
    this.options.store.set(purchaseGatewayAtom, null);
  }

  /** Holds rounds back (while the sign-in screen shows) until `resume`. */
  suspend(): void {
    this.suspended = true;
  }

  resume(): void {
    if (!this.suspended) return;
    this.suspended = false;
    this.scheduler.request(0);
  }

  /** After pairing: this device's wallet gives way to the account's at the next state. */
  adopt(accountId: string): void {
    this.updateState((state) => ({ ...state, pendingAdoption: accountId }));
    this.scheduler.request(0);
  }

  /** Books a regular reward (or a refund's negative beans) for the server to count. */
  bookEarning(source: string, coins: number, at: number): void {
    const { store } = this.options;
    store.set(cloudEarnedAtom, (ledger) => bookInLedger(ledger, dayKeyOf(at), source, coins));
    this.scheduler.request(QUIET_SYNC_MS);
  }

  /** Keeps a keepsake's or the floor note's beans as a bonus to claim, once. */
  bookBonus(bonus: PendingBonus): void {
    const { store } = this.options;
    store.set(cloudBonusesAtom, (bonuses) => (bonuses.some((held) => sameBonus(bonus, held)) ? bonuses : [...bonuses, bonus]));
    this.scheduler.request(QUIET_SYNC_MS);
  }

  /** Stamps a room choice made here with a clock, so the newer choice wins on every device. */
  stampRoom(keys: readonly string[]): void {
    if (keys.length === 0) return;
    const { store } = this.options;
    const clock = new DeviceClock(this.options.node, { load: () => store.get(syncHlcAtom), save: (text) => store.set(syncHlcAtom, text) }, this.options.now);
    store.set(cloudRoomAtom, (clocks) => {
      const next = { ...clocks };
      for (const key of keys) next[key] = clock.now();
      return next;
    });
    this.scheduler.request(QUIET_SYNC_MS);
  }

  /** True while a server state is being written into the local documents. */
  get applyingServer(): boolean {
    return this.applying;
  }

  /** What waits to be counted or claimed, beside the balance. */
  waiting(): number {
    const account = this.options.accountId();
    const { store } = this.options;
    const server = account === null ? null : this.account(account).server;
    return waitingBeans(store.get(cloudEarnedAtom), store.get(cloudBonusesAtom), server, this.options.deviceId(), dayKeyOf(this.options.now()));
  }

  requestRound(delayMs = 0): void {
    this.scheduler.request(delayMs);
  }

  runRound(): Promise<void> {
    return this.scheduler.runNow();
  }

  idle(): Promise<void> {
    return this.scheduler.idle();
  }

  /** Charges an item on the server, once however often the request has to go out. */
  async purchase(itemId: string, expectedPrice: number): Promise<PurchaseAnswer> {
    const account = this.options.accountId();
    if (account === null || this.options.channel.status !== "joined") return { status: "offline" };
    await this.scheduler.idle();
    const held = this.options.store.get(cloudStateAtom).pendingPurchase;
    const requestId = held !== null && held.accountId === account && held.itemId === itemId ? held.requestId : this.newOpId();
    // Stored before it goes out: after a restart the same id goes again, and the server answers it
    // as it did the first time instead of charging twice.
    this.updateState((state) => ({ ...state, pendingPurchase: { accountId: account, itemId, requestId, expectedPrice } }));
    return this.sendPurchase(account, itemId, requestId, expectedPrice);
  }

  // ---- what the server sends ----

  private bootstrapExtra(): unknown {
    const account = this.options.accountId();
    const state = this.options.store.get(cloudStateAtom);
    if (account === null || state.bootstrapped.includes(account) || state.pendingAdoption === account) {
      this.bootstrapSent = null;
      return undefined;
    }
    const { store } = this.options;
    const earned = store.get(cloudEarnedAtom);
    const bonuses = store.get(cloudBonusesAtom);
    this.bootstrapSent = { accountId: account, earned, bonuses: [...bonuses] };
    return {
      wallet: { coins: store.get(walletAtom).coins },
      earned,
      bonuses,
      inventory: { items: store.get(inventoryAtom).items },
      room: store.get(roomChoicesAtom),
    };
  }

  private joined(response: unknown): void {
    const account = this.options.accountId();
    if (account === null || !isRecord(response)) return;
    this.scheduler.resetFailures();
    const sent = this.bootstrapSent?.accountId === account ? this.bootstrapSent : null;
    this.bootstrapSent = null;
    const answer = isRecord(response.bootstrap) ? response.bootstrap : null;
    const applied = sent !== null && answer?.applied === true;
    if (sent !== null && answer !== null) {
      this.updateState((state) => ({ ...state, bootstrapped: [...state.bootstrapped.filter((id) => id !== account), account] }));
    }
    if (response.state !== undefined) this.applyServer(response.state, { imported: applied ? { earned: sent.earned, bonuses: sent.bonuses } : null });
    const pending = this.options.store.get(cloudStateAtom).pendingPurchase;
    if (pending !== null && pending.accountId === account) {
      void this.sendPurchase(account, pending.itemId, pending.requestId, pending.expectedPrice).then((answer) => {
        if (answer.status === "ok") this.addItem(pending.itemId);
      });
    }
    this.scheduler.request(0);
  }

  private patched(payload: unknown): void {
    if (!isRecord(payload) || typeof payload.rev !== "number" || !isRecord(payload.sections)) return;
    const account = this.options.accountId();
    const held = account === null ? null : this.account(account).server;
    if (held === null) {
      this.scheduler.request(0);
      return;
    }
    if (payload.rev <= held.rev) return;
    this.applyServer({ ...held, ...payload.sections, rev: payload.rev }, { newerOnly: true });
  }

  // ---- rounds ----

  private async round(): Promise<RoundOutcome> {
    const account = this.options.accountId();
    const { store, channel } = this.options;
    if (account === null || this.suspended || channel.status !== "joined") return "skipped";
    const entry = this.account(account);
    const catalog = store.get(catalogAtom);
    const today = dayKeyOf(this.options.now());
    const choices = store.get(roomChoicesAtom);
    const profile: Profile = { catName: store.get(catStateAtom).name, theme: choices.theme ?? DEFAULT_THEME_ID };
    const owned: Record<string, number> = {};
    for (const [id, item] of Object.entries(store.get(inventoryAtom).items)) owned[id] = item.count;
    const plan = planRound({
      userId: account,
      deviceId: this.options.deviceId(),
      today,
      server: entry.server,
      ledger: store.get(cloudEarnedAtom),
      bonuses: store.get(cloudBonusesAtom),
      owned,
      unlockedByKeepsake: (id) => {
        const option = catalog.optionsById.get(id);
        return option !== undefined && option.keepsakeId !== null;
      },
      refusedItems: new Set(entry.refusedItems),
      room: choices as Record<string, string>,
      roomClocks: store.get(cloudRoomAtom),
      profile,
      lastProfile: entry.lastProfile,
      profileAt: this.options.now(),
    });
    const sent: SentBonus[] = [];
    let lost = false;
    for (const request of plan.requests) {
      const opId = "opId" in request ? request.opId : this.newOpId();
      const reply = await channel.push("op", { opId, type: request.type, data: request.data });
      if (reply.status === "offline") lost = true;
      else if (reply.status === "error") this.log("refused", { type: request.type, code: reply.code });
      const answer: ClaimAnswer =
        reply.status === "offline"
          ? "offline"
          : reply.status === "error"
            ? reply.code === "CLAIM_REFUSED"
              ? "CLAIM_REFUSED"
              : "error"
            : isRecord(reply.response) && reply.response.status === "already_done"
              ? "already_done"
              : "ok";
      if ("bonus" in request) sent.push({ bonus: request.bonus, answer });
      if ("item" in request && answer === "CLAIM_REFUSED") {
        this.updateAccount(account, (held) => ({ ...held, refusedItems: [...held.refusedItems, request.item] }));
      }
      if (request.type === "profile.set" && reply.status === "ok") this.updateAccount(account, (held) => ({ ...held, lastProfile: profile }));
    }
    const snapshot = await channel.push("op", { opId: this.newOpId(), type: "snapshot", data: {} });
    if (snapshot.status === "ok" && isRecord(snapshot.response)) this.applyServer(snapshot.response.state, { sent });
    else lost = true;
    if (lost) return "failed";
    return plan.leftover ? "more" : "done";
  }

  private async sendPurchase(account: string, itemId: string, requestId: string, expectedPrice: number): Promise<PurchaseAnswer> {
    const { channel } = this.options;
    const reply = await channel.push("op", { opId: requestId, type: "purchase", data: { itemId, expectedPrice } });
    if (reply.status === "offline") return { status: "offline" };
    this.updateState((state) => ({ ...state, pendingPurchase: state.pendingPurchase?.requestId === requestId ? null : state.pendingPurchase }));
    let answer: PurchaseAnswer;
    let charged = 0;
    if (reply.status === "ok") {
      const result = isRecord(reply.response) ? reply.response : {};
      charged = typeof result.charged === "number" && result.status === "ok" ? result.charged : 0;
      answer = { status: "ok" };
    } else {
      answer = purchaseRefusal(reply.code, reply.response);
    }
    const snapshot = await channel.push("op", { opId: this.newOpId(), type: "snapshot", data: {} });
    if (snapshot.status === "ok" && isRecord(snapshot.response) && this.options.accountId() === account) {
      if (answer.status === "ok") this.addItem(itemId);
      this.applyServer(snapshot.response.state, { ownSpending: charged });
    }
    return answer;
  }

  private addItem(itemId: string): void {
    const { store } = this.options;
    store.set(inventoryAtom, (inventory) =>
      (inventory.items[itemId]?.count ?? 0) > 0
        ? inventory
        : { ...inventory, items: { ...inventory.items, [itemId]: { count: 1, acquiredAt: new Date(this.options.now()).toISOString() } } },
    );
  }

  // ---- the rebase ----

  private applyServer(raw: unknown, context: ApplyContext): void {
    const account = this.options.accountId();
    const parsed = ServerWalletSchema.safeParse(raw);
    if (account === null || !parsed.success || parsed.data.userId !== account) {
      if (!parsed.success && raw !== undefined) this.log("bad-state");
      return;
    }
    const server = parsed.data;
    const { store } = this.options;
    const entry = this.account(account);
    if (context.newerOnly && entry.server !== null && server.rev <= entry.server.rev) return;
    const state = store.get(cloudStateAtom);
    const adopting = state.pendingAdoption === account;
    if (store.get(cloudBackupAtom) === null) {
      store.set(cloudBackupAtom, {
        at: new Date(this.options.now()).toISOString(),
        accountId: account,
        wallet: store.get(walletAtom),
        inventory: store.get(inventoryAtom),
        room: store.get(roomChoicesAtom),
        ledger: store.get(cloudEarnedAtom),
        bonuses: store.get(cloudBonusesAtom),
      });
    }
    const milestones = store.get(milestonesAtom);
    const choices = store.get(roomChoicesAtom) as Record<string, string>;
    const local: LocalWallet = adopting
      ? { ledger: {}, bonuses: [], room: {}, roomClocks: {}, wallet: store.get(walletAtom), inventory: {}, claimed: {}, floorBribes: [] }
      : {
          ledger: store.get(cloudEarnedAtom),
          bonuses: store.get(cloudBonusesAtom),
          room: choices,
          roomClocks: store.get(cloudRoomAtom),
          wallet: store.get(walletAtom),
          inventory: store.get(inventoryAtom).items,
          claimed: milestones.claimed,
          floorBribes: milestones.floorBribes,
        };
    const result = rebase({
      local,
      server,
      deviceId: this.options.deviceId(),
      today: dayKeyOf(this.options.now()),
      sent: context.sent ?? [],
      imported: context.imported ?? null,
      adopting,
      totalSpentBefore: entry.server?.economy.totalSpent ?? null,
      ownSpending: context.ownSpending ?? 0,
    }, new Date(this.options.now()).toISOString());
    const next = result.local;
    this.applying = true;
    try {
      this.write(next);
    } finally {
      this.applying = false;
    }
    this.updateAccount(account, (held) => ({ ...held, server }));
    if (adopting) this.updateState((held) => ({ ...held, pendingAdoption: null }));
    store.set(serverClaimsLoadedAtom, true);
    if (result.notice !== null) this.options.onNotice?.(result.notice);
  }

  private write(next: LocalWallet): void {
    const { store } = this.options;
    const choices = store.get(roomChoicesAtom) as Record<string, string>;
    store.set(cloudEarnedAtom, next.ledger);
    store.set(cloudBonusesAtom, [...next.bonuses]);
    store.set(cloudRoomAtom, next.roomClocks);
    const room: Record<string, string> = {};
    for (const [key, value] of Object.entries(next.room)) if (value !== null) room[key] = value;
    if (!sameChoices(room, choices)) store.set(roomChoicesAtom, room as RoomChoices);
    store.set(walletAtom, next.wallet);
    store.set(inventoryAtom, (inventory) => ({ ...inventory, items: next.inventory }));
    store.set(milestonesAtom, (held) => ({ ...held, claimed: next.claimed, floorBribes: next.floorBribes }));
  }

  // ---- stored state ----

  private account(accountId: string): AccountWallet {
    return this.options.store.get(cloudStateAtom).accounts[accountId] ?? EMPTY_ACCOUNT;
  }

  private updateAccount(accountId: string, change: (entry: AccountWallet) => AccountWallet): void {
    this.updateState((state) => ({ ...state, accounts: { ...state.accounts, [accountId]: change(state.accounts[accountId] ?? EMPTY_ACCOUNT) } }));
  }

  private updateState(change: (state: CloudState) => CloudState): void {
    this.options.store.set(cloudStateAtom, (state) => change(state ?? EMPTY_CLOUD_STATE));
  }

  private log(event: string, detail?: unknown): void {
    (this.options.log ?? ((name, more) => console.info(`[wallet] ${name}`, more ?? "")))(event, detail);
  }
}

/** The room's outcome for a purchase the server refused. */
export function purchaseRefusal(code: string, response: unknown): PurchaseAnswer {
  switch (code) {
    case "INSUFFICIENT_BALANCE": {
      const shortBy = isRecord(response) && typeof response.shortBy === "number" ? Math.max(0, response.shortBy) : 0;
      return { status: "short", shortBy };
    }
    case "ALREADY_OWNED":
      return { status: "owned" };
    case "PRICE_CHANGED":
      return { status: "price-changed" };
    case "ITEM_NOT_FOUND":
    case "ITEM_UNAVAILABLE":
      return { status: "unavailable" };
    default:
      return { status: "failed" };
  }
}
