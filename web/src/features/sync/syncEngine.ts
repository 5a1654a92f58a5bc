import type { AppJotaiStore } from "../../app/store";
import { newOperationId } from "../../ids";
import { isRecord } from "../../records";
import { dayKeyOf } from "../../time";
import type { PushReply } from "../account/realtimeConnection";
import type { Habit } from "../habits/documents";
import { planResolve } from "./conflict";
import { DeviceClock, nodeOfInstallId } from "./hlc";
import { localOps } from "./localOps";
import { applyServerPatch, syncedStateAtom, watchSyncedState } from "./localState";
import { mergeState } from "./mergeState";
import { habitIdOf, habitKey, overlayKeysOf, type SyncedState } from "./model";
import { firstJoinOps, reconcile } from "./reconcile";
import { BATCHES_PER_ROUND, MAX_BATCH, QUIET_SYNC_MS, RoundScheduler, batchUnits, systemTimers, type RoundOutcome, type Timers } from "./rounds";
import {
  BatchReplySchema,
  DeltaSchema,
  NO_CONFLICT,
  StateReplySchema,
  SYNC_PROTOCOL,
  syncConflictAtom,
  syncFirstJoinDoneAtom,
  syncHlcAtom,
  syncOutboxAtom,
  syncStateAtom,
  syncSyncedIdsAtom,
  type AccountMirror,
  type BatchReply,
  type Conflict,
  type Mirror,
  type OpResult,
  type SyncOp,
  type SyncedId,
} from "./schemas";

// The habit sync of one installation. It watches the synced documents (through the one store
// hook), turns local changes into operations in a per-account outbox, sends them in rounds over
// the realtime channel, and folds the server's state and deltas back in. Everything it keeps
// lives in the store's documents, so an outbox survives a reload and the next start carries on.

/** A pull after a batch whose seq the mirror hasn't reached, if it still hasn't by then. */
export const BEHIND_PULL_MS = 3_000;
/** Direct requests (restore, delete) give up after this and report offline. */
export const DIRECT_REQUEST_MS = 8_000;
export const ARCHIVE_PAGE_LIMIT = 20;

/** The part of the realtime connection the sync uses. */
export interface SyncChannel {
  readonly status: string;
  push(event: string, payload: unknown, options?: { readonly units?: number }): Promise<PushReply>;
  onJoined(listener: (response: unknown) => void): () => void;
  on(event: string, listener: (payload: unknown) => void): () => void;
  addJoinExtras(key: string, provider: () => unknown): () => void;
}

export interface SyncSnapshot {
  readonly syncing: boolean;
  readonly paused: boolean;
  readonly heldBack: readonly string[];
  readonly conflict: Conflict;
  readonly resolveRejected: number;
}

export type RestoreOutcome = "back" | "cap" | "not_found" | "offline" | "error";
export type DeleteOutcome = "deleted" | "offline" | "error";
export type ResolveOutcome = "sent" | "refused";

export interface ArchiveItem {
  readonly habitId: string;
  readonly archivedAt: string;
  readonly reason?: string;
  readonly habit: Readonly<Record<string, unknown>>;
  readonly kept?: number;
  readonly bestStreak?: number;
  readonly progress?: { readonly from: string; readonly b: string };
  readonly fromGroup?: string | null;
}

export type ArchivePage = { readonly status: "ok"; readonly items: readonly ArchiveItem[]; readonly next: string | null } | { readonly status: "offline" | "error" };

export interface SyncEngineOptions {
  readonly store: AppJotaiStore;
  readonly channel: SyncChannel;
  /** This installation's id ("account.device"); the clock's node comes from it. */
  readonly installId: () => string;
  /** The signed-in account's id, or null. */
  readonly accountId: () => string | null;
  readonly now: () => number;
  readonly timers?: Timers;
  readonly newOpId?: () => string;
  readonly log?: (event: string, detail?: unknown) => void;
}

interface Awaiting {
  readonly key: string;
  readonly seq: number;
}

export class SyncEngine {
  private readonly clock: DeviceClock;
  private readonly scheduler: RoundScheduler;
  private readonly timers: Timers;
  private readonly newOpId: () => string;
  private readonly stops: (() => void)[] = [];
  private readonly listeners = new Set<(snapshot: SyncSnapshot) => void>();
  private started = false;
  private paused = false;
  private syncing = false;
  private resolveRejected = 0;
  private awaiting: Awaiting[] = [];
  /** Habits the server refused for the limit, held back until the mirror passes the seq. */
  private heldUntil = new Map<string, number>();
  private heldBack: readonly string[] = [];
  /** Habits whose creation the server refused (a bad request, a rejection other than the limit). */
  private readonly refusedCreates = new Set<string>();
  /** Habits archived here for a resolution under way, to bring back should the server refuse it. */
  private resolutionArchived: string[] = [];
  private behindTimer: unknown = null;
  private behindSeq = 0;

  constructor(private readonly options: SyncEngineOptions) {
    this.timers = options.timers ?? systemTimers;
    this.newOpId = options.newOpId ?? (() => newOperationId());
    const store = options.store;
    this.clock = new DeviceClock(
      nodeOfInstallId(options.installId()),
      { load: () => store.get(syncHlcAtom), save: (text) => store.set(syncHlcAtom, text) },
      options.now,
    );
    this.scheduler = new RoundScheduler(() => this.round(), this.timers);
  }

  // ---- the calls ----

  start(): void {
    if (this.started) return;
    this.started = true;
    const { channel, store } = this.options;
    this.stops.push(
      channel.addJoinExtras("sync", () => ({ protocol: SYNC_PROTOCOL, sinceSeq: this.mirror()?.seq ?? null, hlc: this.clock.current() })),
      channel.onJoined((response) => this.joined(response)),
      channel.on("delta", (payload) => this.delta(payload)),
      watchSyncedState(store, (before, after) => this.localChanged(before, after)),
    );
  }

  stop(): void {
    for (const stop of this.stops.splice(0)) stop();
    this.scheduler.stop();
    if (this.behindTimer !== null) this.timers.clearTimeout(this.behindTimer);
    this.started = false;
  }

  snapshot(): SyncSnapshot {
    const account = this.options.accountId();
    return {
      syncing: this.syncing,
      paused: this.paused,
      heldBack: this.heldBack,
      conflict: account === null ? NO_CONFLICT : (this.options.store.get(syncConflictAtom)[account] ?? NO_CONFLICT),
      resolveRejected: this.resolveRejected,
    };
  }

  subscribe(listener: (snapshot: SyncSnapshot) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  /** Called with the synced state before and after each local change. */
  localChanged(before: SyncedState, after: SyncedState): void {
    const account = this.options.accountId();
    if (account === null) return;
    const entry = this.accountMirror(account);
    // A habit whose creation is still on its way counts as known: its later ticks and edits go out
    // behind the creation, instead of being left out and then taken for unticks by the next merge.
    const creating = this.outbox(account).flatMap((op) => (op.type === "habit.create" && typeof op.data.habitId === "string" ? [op.data.habitId] : []));
    const { ops, stamps } = localOps(before, after, {
      known: new Set([...this.syncedIds(account).map((synced) => synced.id), ...creating]),
      today: this.today(),
      mirror: entry.mirror,
      outbox: this.outbox(account),
      stamps: entry.stamps,
      nextHlc: () => this.clock.now(),
      newOpId: this.newOpId,
    });
    if (stamps !== entry.stamps) this.setAccountMirror(account, { ...entry, stamps });
    if (ops.length > 0) this.appendOps(account, ops);
    if (ops.length === 0 && stamps === entry.stamps && before.habits === after.habits) return;
    this.reconcileNow();
    this.scheduler.request(QUIET_SYNC_MS);
  }

  /** One round now; resolves once it is over. */
  syncNow(): Promise<void> {
    return this.scheduler.runNow();
  }

  /** Resolves once no round is running. */
  idle(): Promise<void> {
    return this.scheduler.idle();
  }

  /** Settles an over-limit conflict by keeping `keep`; "refused" for a choice that can't be. */
  resolve(keep: readonly string[]): ResolveOutcome {
    const account = this.options.accountId();
    if (account === null) return "refused";
    const conflict = this.conflict(account);
    const state = this.options.store.get(syncedStateAtom);
    const plan = planResolve(keep, conflict, state.habits, state.logs, this.today(), this.options.now(), this.clock.now());
    if (plan === null) return "refused";
    this.resolutionArchived = [...plan.archivedHere];
    applyServerPatch(this.options.store, { habits: plan.habits });
    this.appendOps(account, [{ opId: this.newOpId(), ...plan.op }]);
    this.setConflict(account, plan.conflict);
    this.heldBack = [];
    this.publish();
    this.scheduler.request(0);
    return "sent";
  }

  async archivePage(cursor: string | null, limit = ARCHIVE_PAGE_LIMIT): Promise<ArchivePage> {
    const reply = await this.single("archive.list", { cursor, limit });
    if (reply.status === "offline") return { status: "offline" };
    if (reply.status !== "ok" || !isRecord(reply.response) || !Array.isArray(reply.response.items)) return { status: "error" };
    const items = reply.response.items.filter(
      (item): item is ArchiveItem => isRecord(item) && typeof item.habitId === "string" && isRecord(item.habit),
    );
    const next = typeof reply.response.next === "string" ? reply.response.next : null;
    return { status: "ok", items, next };
  }

  async restoreArchived(habitId: string): Promise<RestoreOutcome> {
    const reply = await this.single("habit.restore", { habitId, hlc: this.clock.now() }, DIRECT_REQUEST_MS);
    if (reply.status === "offline") return "offline";
    if (reply.status === "error") return reply.code === "NOT_FOUND" ? "not_found" : "error";
    const result = isRecord(reply.response) ? reply.response : {};
    if (result.status === "rejected") return result.reason === "over_limit" ? "cap" : result.reason === "not_found" ? "not_found" : "error";
    const account = this.options.accountId();
    if (account !== null) this.markSynced(account, habitId, typeof result.seq === "number" ? result.seq : (this.mirror()?.seq ?? 0));
    const habits = this.options.store.get(syncedStateAtom).habits;
    if (habits.some((habit) => habit.id === habitId && habit.archivedAt !== null)) {
      applyServerPatch(this.options.store, { habits: habits.map((habit) => (habit.id === habitId ? { ...habit, archivedAt: null } : habit)) });
    }
    this.requestPull();
    return "back";
  }

  async deleteArchived(habitId: string): Promise<DeleteOutcome> {
    const account = this.options.accountId();
    if (account !== null) {
      // The server can only delete what it holds archived: a pending archive goes first.
      const pendingArchive = this.outbox(account).filter((op) => op.type === "habit.archive" && op.data.habitId === habitId);
      if (pendingArchive.length > 0) {
        const sent = await this.sendBatch(account, pendingArchive);
        if (sent !== "ok") return sent === "offline" ? "offline" : "error";
      }
    }
    const reply = await this.single("archive.delete", { habitId }, DIRECT_REQUEST_MS);
    if (reply.status === "offline") return "offline";
    const result = isRecord(reply.response) ? reply.response : {};
    const fine =
      (reply.status === "ok" && (result.status !== "rejected" || result.reason === "not_found")) ||
      (reply.status === "error" && reply.code === "NOT_FOUND");
    if (!fine) return "error";
    const state = this.options.store.get(syncedStateAtom);
    if (state.habits.some((habit) => habit.id === habitId)) {
      applyServerPatch(this.options.store, { habits: state.habits.filter((habit) => habit.id !== habitId) });
    }
    return "deleted";
  }

  // ---- what the server sends ----

  private joined(response: unknown): void {
    const account = this.options.accountId();
    const parsed = StateReplySchema.safeParse(isRecord(response) ? response.sync : undefined);
    if (account === null || !parsed.success) {
      this.paused = true;
      this.log("join-not-v3");
      this.publish();
      return;
    }
    this.paused = false;
    this.scheduler.resetFailures();
    this.clock.observe(parsed.data.hlc);
    const entry = this.accountMirror(account);
    this.setAccountMirror(account, { ...entry, mirror: mergeState(entry.mirror, parsed.data) });
    this.firstJoin(account);
    this.reconcileNow();
    this.scheduler.request(0);
  }

  private delta(payload: unknown): void {
    const account = this.options.accountId();
    const parsed = DeltaSchema.safeParse(payload);
    if (account === null || !parsed.success) return;
    const entry = this.accountMirror(account);
    if (entry.mirror === null) return;
    const delta = parsed.data;
    if (delta.seq <= entry.mirror.seq) return;
    if (delta.fromSeq !== entry.mirror.seq) {
      void this.pull();
      return;
    }
    this.clock.observe(delta.hlc);
    this.setAccountMirror(account, { ...entry, mirror: mergeState(entry.mirror, delta) });
    this.reconcileNow();
    if (this.outbox(account).length > 0) this.scheduler.request(QUIET_SYNC_MS);
  }

  private async pull(): Promise<void> {
    const account = this.options.accountId();
    if (account === null) return;
    const reply = await this.single("sync.pull", { sinceSeq: this.mirror()?.seq ?? null });
    if (reply.status !== "ok") return;
    const parsed = StateReplySchema.safeParse(reply.response);
    if (!parsed.success || account !== this.options.accountId()) return;
    this.clock.observe(parsed.data.hlc);
    const entry = this.accountMirror(account);
    this.setAccountMirror(account, { ...entry, mirror: mergeState(entry.mirror, parsed.data) });
    this.reconcileNow();
  }

  /**
   * Pulls in 3 s unless the mirror has reached `seq` by then: the server's delta after a reply
   * usually arrives first, and then nothing needs asking.
   */
  private requestPull(seq = Number.POSITIVE_INFINITY): void {
    this.behindSeq = Math.max(this.behindSeq, seq);
    if (this.behindTimer !== null) return;
    this.behindTimer = this.timers.setTimeout(() => {
      this.behindTimer = null;
      const target = this.behindSeq;
      this.behindSeq = 0;
      if ((this.mirror()?.seq ?? -1) < target) void this.pull();
    }, BEHIND_PULL_MS);
  }

  private firstJoin(account: string): void {
    const done = this.options.store.get(syncFirstJoinDoneAtom);
    const mirror = this.accountMirror(account).mirror;
    if (done.includes(account) || mirror === null) return;
    const ops = firstJoinOps({
      local: this.options.store.get(syncedStateAtom),
      mirror,
      overlay: this.overlay(account, mirror),
      outbox: this.outbox(account),
      today: this.today(),
      nextHlc: () => this.clock.now(),
      newOpId: this.newOpId,
    });
    if (ops.length > 0) this.appendOps(account, ops);
    this.options.store.set(syncFirstJoinDoneAtom, [...done, account]);
    this.log("first-join", { ops: ops.length });
  }

  // ---- reconciling ----

  private overlay(account: string, mirror: Mirror): Set<string> {
    const keys = new Set<string>();
    for (const op of this.outbox(account)) for (const key of overlayKeysOf(op)) keys.add(key);
    this.awaiting = this.awaiting.filter((entry) => entry.seq > mirror.seq);
    for (const entry of this.awaiting) keys.add(entry.key);
    const conflict = this.conflict(account);
    if (conflict.kind === "resolving") for (const id of [...conflict.archived, ...this.resolutionArchived]) keys.add(habitKey(id));
    return keys;
  }

  private reconcileNow(): void {
    const account = this.options.accountId();
    if (account === null) return;
    const entry = this.accountMirror(account);
    const mirror = entry.mirror;
    if (mirror === null) return;
    for (const [id, until] of this.heldUntil) if (mirror.seq > until) this.heldUntil.delete(id);
    const result = reconcile({
      local: this.options.store.get(syncedStateAtom),
      mirror,
      syncedIds: this.syncedIds(account),
      outbox: this.outbox(account),
      overlay: this.overlay(account, mirror),
      today: this.today(),
      now: this.options.now(),
      stamps: entry.stamps,
      heldBack: new Set(this.heldUntil.keys()),
      refused: this.refusedCreates,
      conflict: this.conflict(account),
      nextHlc: () => this.clock.now(),
      newOpId: this.newOpId,
    });
    for (const event of result.events) this.log(event);
    if (Object.keys(result.patch).length > 0) applyServerPatch(this.options.store, result.patch);
    this.setSyncedIds(account, result.syncedIds);
    if (result.dropOpsOf.size > 0) this.dropOps(account, (op) => result.dropOpsOf.has(habitIdOf(op) ?? ""));
    if (result.ops.length > 0) {
      this.appendOps(account, result.ops);
      this.scheduler.request(QUIET_SYNC_MS);
    }
    if (result.conflict !== this.conflict(account)) this.setConflict(account, result.conflict);
    this.heldBack = result.heldBack;
    this.publish();
  }

  // ---- rounds ----

  private async round(): Promise<RoundOutcome> {
    const account = this.options.accountId();
    if (account === null || this.options.channel.status !== "joined" || this.paused || this.mirror() === null) return "skipped";
    if (this.outbox(account).length === 0) return "done";
    this.syncing = true;
    this.publish();
    try {
      for (let batch = 0; batch < BATCHES_PER_ROUND; batch++) {
        const ops = this.outbox(account).slice(0, MAX_BATCH);
        if (ops.length === 0) return "done";
        const sent = await this.sendBatch(account, ops);
        if (sent !== "ok" && sent !== "dropped") return "failed";
      }
      return this.outbox(account).length > 0 ? "more" : "done";
    } finally {
      this.syncing = false;
      this.publish();
    }
  }

  /** Sends one batch and handles its reply: ok, dropped (one bad op left out), offline or failed. */
  private async sendBatch(account: string, ops: readonly SyncOp[]): Promise<"ok" | "dropped" | "offline" | "failed"> {
    const reply = await this.options.channel.push("ops", { ops }, { units: batchUnits(ops.length) });
    if (reply.status === "offline") return "offline";
    if (reply.status === "error") {
      if (reply.code === "BAD_REQUEST") {
        const opId = badOpIdOf(reply.response, ops);
        const bad = ops.find((op) => op.opId === opId);
        if (opId !== null && bad !== undefined) {
          this.log("op-bad-request", opId);
          if (bad.type === "habit.create" && typeof bad.data.habitId === "string") this.refusedCreates.add(bad.data.habitId);
          this.dropOps(account, (op) => op.opId === opId);
          return "dropped";
        }
      }
      this.log("batch-failed", reply.code);
      return "failed";
    }
    const parsed = BatchReplySchema.safeParse(reply.response);
    if (!parsed.success) {
      this.log("batch-unreadable");
      return "failed";
    }
    if (account === this.options.accountId()) this.handleBatchReply(account, ops, parsed.data);
    return "ok";
  }

  private handleBatchReply(account: string, sent: readonly SyncOp[], reply: BatchReply): void {
    this.clock.observe(reply.hlc);
    const byId = new Map(sent.map((op) => [op.opId, op]));
    const answered = new Set<string>();
    const dropHabits = new Set<string>();
    const archiveHere = new Set<string>();
    let resolveOutcome: "applied" | "rejected" | null = null;
    let resolveOp: SyncOp | null = null;
    for (const result of reply.results) {
      const op = byId.get(result.opId);
      if (op === undefined) continue;
      answered.add(op.opId);
      for (const key of overlayKeysOf(op)) this.awaiting.push({ key, seq: reply.seq });
      if (result.status === "rejected") this.log("op-rejected", { type: op.type, reason: result.reason });
      this.handleResult(account, op, result, reply, { dropHabits, archiveHere });
      if (op.type === "habits.resolve") {
        resolveOutcome = result.status === "rejected" ? "rejected" : "applied";
        resolveOp = op;
      }
    }
    this.dropOps(account, (op) => answered.has(op.opId) || dropHabits.has(habitIdOf(op) ?? ""));
    if (archiveHere.size > 0) {
      const at = new Date(this.options.now()).toISOString();
      const habits = this.options.store.get(syncedStateAtom).habits;
      applyServerPatch(this.options.store, {
        habits: habits.map((habit): Habit => (archiveHere.has(habit.id) && habit.archivedAt === null ? { ...habit, archivedAt: at } : habit)),
      });
    }
    if (resolveOutcome !== null && resolveOp !== null) this.finishResolve(account, resolveOp, resolveOutcome, reply.seq);
    if (reply.conflict) {
      const conflict = reply.conflict;
      const held = [...this.heldUntil.keys()];
      if (held.length > 0) {
        const serverIds = conflict.active.map((entry) => entry.id);
        this.setConflict(account, { kind: "over_limit", conflictId: conflict.conflictId, serverIds, localIds: held, detectedAt: this.options.now() });
      }
    }
    this.reconcileNow();
    if ((this.mirror()?.seq ?? 0) < reply.seq) this.requestPull(reply.seq);
  }

  private handleResult(
    account: string,
    op: SyncOp,
    result: OpResult,
    reply: BatchReply,
    out: { dropHabits: Set<string>; archiveHere: Set<string> },
  ): void {
    const habitId = habitIdOf(op);
    if (habitId === null) return;
    const rejected = result.status === "rejected";
    switch (op.type) {
      case "habit.create":
        if (result.status === "applied") this.markSynced(account, habitId, reply.seq);
        else if (rejected && result.reason === "over_limit") {
          this.heldUntil.set(habitId, Math.max(reply.seq, reply.conflict?.seq ?? 0) + 1);
          out.dropHabits.add(habitId);
        } else if (rejected && result.reason === "archived") {
          out.archiveHere.add(habitId);
          out.dropHabits.add(habitId);
        } else if (rejected) {
          this.refusedCreates.add(habitId);
          out.dropHabits.add(habitId);
        }
        return;
      case "habit.restore":
        if (result.status === "applied") this.markSynced(account, habitId, reply.seq);
        else if (rejected && result.reason === "over_limit") out.archiveHere.add(habitId);
        return;
      case "habit.archive":
        this.setSyncedIds(account, this.syncedIds(account).filter((entry) => entry.id !== habitId));
        return;
      default:
        if (rejected && result.reason === "not_active") out.dropHabits.add(habitId);
    }
  }

  private finishResolve(account: string, op: SyncOp, outcome: "applied" | "rejected", seq: number): void {
    const conflict = this.conflict(account);
    const archived = conflict.kind === "resolving" ? conflict.archived : [];
    if (outcome === "applied") {
      const created = Array.isArray(op.data.create) ? op.data.create.flatMap((entry) => (isRecord(entry) && typeof entry.habitId === "string" ? [entry.habitId] : [])) : [];
      const gone = new Set(archived);
      const ids = this.syncedIds(account).filter((entry) => !gone.has(entry.id));
      for (const id of created) if (!ids.some((entry) => entry.id === id)) ids.push({ id, seq });
      this.setSyncedIds(account, ids.sort((a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0)));
    } else {
      const restore = new Set(this.resolutionArchived);
      const habits = this.options.store.get(syncedStateAtom).habits;
      applyServerPatch(this.options.store, { habits: habits.map((habit) => (restore.has(habit.id) ? { ...habit, archivedAt: null } : habit)) });
      this.resolveRejected++;
      void this.pull();
    }
    this.resolutionArchived = [];
    this.setConflict(account, NO_CONFLICT);
  }

  // ---- direct requests ----

  private async single(type: string, data: Record<string, unknown>, limitMs?: number): Promise<PushReply> {
    const request = this.options.channel.push("op", { opId: this.newOpId(), type, data });
    if (limitMs === undefined) return request;
    let timer: unknown = null;
    const limit = new Promise<PushReply>((resolve) => {
      timer = this.timers.setTimeout(() => resolve({ status: "offline" }), limitMs);
    });
    try {
      return await Promise.race([request, limit]);
    } finally {
      this.timers.clearTimeout(timer);
    }
  }

  // ---- documents ----

  private today(): string {
    return dayKeyOf(this.options.now());
  }

  private mirror(): Mirror | null {
    const account = this.options.accountId();
    return account === null ? null : this.accountMirror(account).mirror;
  }

  private accountMirror(account: string): AccountMirror {
    return this.options.store.get(syncStateAtom)[account] ?? { mirror: null, stamps: {} };
  }

  private setAccountMirror(account: string, entry: AccountMirror): void {
    this.options.store.set(syncStateAtom, (all) => ({ ...all, [account]: entry }));
  }

  private outbox(account: string): readonly SyncOp[] {
    return this.options.store.get(syncOutboxAtom)[account] ?? [];
  }

  private appendOps(account: string, ops: readonly SyncOp[]): void {
    this.options.store.set(syncOutboxAtom, (all) => ({ ...all, [account]: [...(all[account] ?? []), ...ops] }));
  }

  private dropOps(account: string, drop: (op: SyncOp) => boolean): void {
    this.options.store.set(syncOutboxAtom, (all) => ({ ...all, [account]: (all[account] ?? []).filter((op) => !drop(op)) }));
  }

  private syncedIds(account: string): readonly SyncedId[] {
    return this.options.store.get(syncSyncedIdsAtom)[account] ?? [];
  }

  private setSyncedIds(account: string, ids: readonly SyncedId[]): void {
    const current = this.syncedIds(account);
    if (current.length === ids.length && current.every((entry, i) => entry.id === ids[i]?.id && entry.seq === ids[i]?.seq)) return;
    this.options.store.set(syncSyncedIdsAtom, (all) => ({ ...all, [account]: ids }));
  }

  private markSynced(account: string, id: string, seq: number): void {
    const ids = this.syncedIds(account);
    if (ids.some((entry) => entry.id === id)) return;
    this.setSyncedIds(account, [...ids, { id, seq }].sort((a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0)));
  }

  private conflict(account: string): Conflict {
    return this.options.store.get(syncConflictAtom)[account] ?? NO_CONFLICT;
  }

  private setConflict(account: string, conflict: Conflict): void {
    this.options.store.set(syncConflictAtom, (all) => ({ ...all, [account]: conflict }));
    this.publish();
  }

  private publish(): void {
    const snapshot = this.snapshot();
    for (const listener of this.listeners) listener(snapshot);
  }

  private log(event: string, detail?: unknown): void {
    if (this.options.log) this.options.log(event, detail);
    else console.info(`[sync] ${event}`, detail ?? "");
  }
}

/** The operation a BAD_REQUEST names: its opId in the body, or in the message. */
function badOpIdOf(response: unknown, ops: readonly SyncOp[]): string | null {
  if (isRecord(response)) {
    if (typeof response.opId === "string" && ops.some((op) => op.opId === response.opId)) return response.opId;
    const message = typeof response.message === "string" ? response.message : "";
    const named = ops.find((op) => message.includes(op.opId));
    if (named !== undefined) return named.opId;
  }
  return null;
}
