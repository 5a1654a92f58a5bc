import { now as clockNow } from "../../time";
import { RATE_LIMITS, RateBudget, type RateLane } from "./rateBudget";

// The realtime channel to the sync server: one socket per signed-in account and one channel on
// it, "user:{userId}". The connection is held only while it is wanted (sync active, a server
// configured, the app in the foreground, someone signed in); a short trip to the background keeps
// it, a longer one closes it. Retries follow fixed schedules so that a server coming back is not
// met by every client at once at full speed. The socket itself comes from a factory: the
// production one wraps the phoenix client, tests use a fake.

export const BACKGROUND_GRACE_MS = 5_000;
export const HEARTBEAT_INTERVAL_MS = 30_000;
export const PUSH_TIMEOUT_MS = 10_000;
export const RECONNECT_SCHEDULE_MS = [1_000, 2_000, 5_000, 10_000, 30_000] as const;
export const REJOIN_SCHEDULE_MS = [1_000, 2_000, 5_000, 10_000] as const;
export const CLEAN_CLOSE_SCHEDULE_MS = [1_000, 2_000, 5_000, 10_000] as const;
/** A clean close, after which the server expects the client back later. */
export const CLEAN_CLOSE_CODE = 1000;
/** Refusals that say "not now" rather than "not you". */
const TRANSIENT_REFUSALS: ReadonlySet<string> = new Set(["unavailable", "too_many_sockets"]);

/** The delay before the `attempt`-th retry (1-based), the last entry repeating. */
export function scheduleDelay(schedule: readonly number[], attempt: number): number {
  return schedule[Math.min(attempt, schedule.length) - 1] ?? schedule[schedule.length - 1] ?? 0;
}

export type ConnectionStatus = "off" | "connecting" | "joined" | "refused";

export type PushReply =
  | { readonly status: "ok"; readonly response: unknown }
  | { readonly status: "error"; readonly code: string; readonly response: unknown }
  | { readonly status: "offline" };

export interface SocketHandlers {
  onOpen(): void;
  onClose(code: number): void;
}

export interface ChannelHandlers {
  onJoined(response: unknown): void;
  /** The join was refused with this reason (or timed out: "timeout"). */
  onRefused(reason: string): void;
  onEvent(event: string, payload: unknown): void;
}

export interface RealtimeChannel {
  push(event: string, payload: unknown, timeoutMs: number, onReply: (reply: PushReply) => void): void;
  leave(): void;
}

export interface RealtimeSocket {
  join(topic: string, payload: unknown, handlers: ChannelHandlers): RealtimeChannel;
  close(): void;
}

export type SocketFactory = (url: string, params: { readonly token: string }, handlers: SocketHandlers) => RealtimeSocket;

/** "https://host/v1" → "wss://host/socket" (and http → ws). */
export function socketUrlOf(baseUrl: string): string {
  return `${baseUrl.replace(/\/+$/, "").replace(/\/v1$/, "").replace(/^https:\/\//, "wss://").replace(/^http:\/\//, "ws://")}/socket`;
}

export interface ConnectionConditions {
  readonly syncActive: boolean;
  readonly baseUrl: string;
  readonly foreground: boolean;
  /** The signed-in session, or null. */
  readonly session: { readonly token: string; readonly userId: string } | null;
}

export interface RealtimeConnectionOptions {
  readonly factory: SocketFactory;
  /** The join payload, made afresh for every join (the clock and sinceSeq move on). */
  readonly joinPayload: () => unknown;
  /** Asks the account engine to check the session (it limits how often). */
  readonly verifySession: () => void;
  /** The server ended the session. */
  readonly onSessionTerminated: (reason: string) => void;
  readonly now?: () => number;
}

type EventListener = (payload: unknown) => void;

/** What a socket was opened for: a change of any part needs a new socket. */
function socketKeyOf(baseUrl: string, session: NonNullable<ConnectionConditions["session"]>): string {
  return `${baseUrl}\n${session.token}\n${session.userId}`;
}

export class RealtimeConnection {
  private conditions: ConnectionConditions = { syncActive: false, baseUrl: "", foreground: true, session: null };
  private statusValue: ConnectionStatus = "off";
  private socket: RealtimeSocket | null = null;
  private channel: RealtimeChannel | null = null;
  private socketKey: string | null = null;
  private joinedOnThisSocket = false;
  private reconnects = 0;
  private rejoins = 0;
  private retryTimer: ReturnType<typeof setTimeout> | null = null;
  private graceTimer: ReturnType<typeof setTimeout> | null = null;
  private readonly statusListeners = new Set<(status: ConnectionStatus) => void>();
  private readonly eventListeners = new Map<string, Set<EventListener>>();
  private readonly joinListeners = new Set<(response: unknown) => void>();
  private readonly joinExtras = new Map<string, () => unknown>();
  private readonly budgets: Record<RateLane, RateBudget>;

  constructor(private readonly options: RealtimeConnectionOptions) {
    const now = options.now ?? clockNow;
    this.budgets = { main: new RateBudget(RATE_LIMITS.main, now), signal: new RateBudget(RATE_LIMITS.signal, now) };
  }

  get status(): ConnectionStatus {
    return this.statusValue;
  }

  onStatus(listener: (status: ConnectionStatus) => void): () => void {
    this.statusListeners.add(listener);
    return () => this.statusListeners.delete(listener);
  }

  /** Server events other than "session_terminated", which the connection hands to the account. */
  on(event: string, listener: EventListener): () => void {
    const listeners = this.eventListeners.get(event) ?? new Set();
    listeners.add(listener);
    this.eventListeners.set(event, listeners);
    return () => listeners.delete(listener);
  }

  /** Called with the join's reply every time the channel is joined. */
  onJoined(listener: (response: unknown) => void): () => void {
    this.joinListeners.add(listener);
    return () => this.joinListeners.delete(listener);
  }

  /**
   * Adds `key` to every join payload from now on, made afresh by `provider` at each join (a
   * feature's part of the join, like the habit sync's seq and clock). The returned function
   * takes it out again.
   */
  addJoinExtras(key: string, provider: () => unknown): () => void {
    this.joinExtras.set(key, provider);
    return () => {
      if (this.joinExtras.get(key) === provider) this.joinExtras.delete(key);
    };
  }

  /** Tells the connection what changed; it opens, keeps or closes the socket to match. */
  update(change: Partial<ConnectionConditions>): void {
    const before = this.conditions;
    this.conditions = { ...before, ...change };
    const { syncActive, baseUrl, foreground, session } = this.conditions;
    const key = syncActive && baseUrl !== "" && session !== null ? socketKeyOf(baseUrl, session) : null;

    if (key === null) return this.shutDown("off");
    if (key !== this.socketKey && this.socketKey !== null) this.shutDown("off");

    if (!foreground) {
      if ((this.socket !== null || this.retryTimer !== null) && this.graceTimer === null) {
        this.graceTimer = setTimeout(() => {
          this.graceTimer = null;
          this.shutDown("off");
        }, BACKGROUND_GRACE_MS);
      }
      return;
    }
    this.clearGrace();
    const cameBack = !before.foreground;
    if (this.socket === null && (this.statusValue !== "refused" || cameBack || key !== this.socketKey)) {
      if (this.retryTimer === null || cameBack) this.open();
    }
  }

  /**
   * Sends a request on the channel and waits for its reply, at most 10 s (then offline). Without
   * a joined channel the answer is offline at once; callers retry on their own schedules.
   */
  async push(event: string, payload: unknown, options: { readonly lane?: RateLane; readonly units?: number } = {}): Promise<PushReply> {
    if (this.channel === null || this.statusValue !== "joined") return { status: "offline" };
    await this.budgets[options.lane ?? "main"].take(options.units ?? 1);
    const channel = this.channel;
    if (channel === null || this.statusValue !== "joined") return { status: "offline" };
    return new Promise<PushReply>((resolve) => {
      let settled = false;
      const settle = (reply: PushReply) => {
        if (settled) return;
        settled = true;
        clearTimeout(timer);
        resolve(reply);
      };
      const timer = setTimeout(() => settle({ status: "offline" }), PUSH_TIMEOUT_MS);
      channel.push(event, payload, PUSH_TIMEOUT_MS, settle);
    });
  }

  /** Closes everything for good. */
  dispose(): void {
    this.shutDown("off");
    this.statusListeners.clear();
  }

  private open(): void {
    const { baseUrl, session } = this.conditions;
    if (session === null) return;
    this.clearRetry();
    this.socketKey = socketKeyOf(baseUrl, session);
    this.joinedOnThisSocket = false;
    this.setStatus("connecting");
    const socket: RealtimeSocket = this.options.factory(socketUrlOf(baseUrl), { token: session.token }, {
      onOpen: () => {
        if (this.socket !== socket) return;
        this.reconnects = 0;
        this.join();
      },
      onClose: (code) => {
        if (this.socket !== socket) return;
        this.dropSocket();
        if (!this.joinedOnThisSocket) this.options.verifySession();
        const schedule = code === CLEAN_CLOSE_CODE ? CLEAN_CLOSE_SCHEDULE_MS : RECONNECT_SCHEDULE_MS;
        this.reconnects++;
        this.setStatus("connecting");
        this.retryTimer = setTimeout(() => {
          this.retryTimer = null;
          if (this.conditions.foreground) this.open();
        }, scheduleDelay(schedule, this.reconnects));
      },
    });
    this.socket = socket;
  }

  private join(): void {
    const socket = this.socket;
    const session = this.conditions.session;
    if (socket === null || session === null) return;
    const channel = socket.join(`user:${session.userId}`, this.joinPayload(), {
      onJoined: (response) => {
        if (this.channel !== channel) return;
        this.rejoins = 0;
        this.joinedOnThisSocket = true;
        this.setStatus("joined");
        for (const listener of this.joinListeners) listener(response);
      },
      onRefused: (reason) => {
        if (this.channel !== channel) return;
        channel.leave();
        this.channel = null;
        if (TRANSIENT_REFUSALS.has(reason) || reason === "timeout") {
          this.rejoins++;
          this.setStatus("connecting");
          this.retryTimer = setTimeout(() => {
            this.retryTimer = null;
            this.join();
          }, scheduleDelay(REJOIN_SCHEDULE_MS, this.rejoins));
          return;
        }
        console.info(`[account] join-refused (${reason})`);
        this.shutDown("refused");
        if (reason === "unauthorized") this.options.verifySession();
      },
      onEvent: (event, payload) => {
        if (this.channel !== channel) return;
        if (event === "session_terminated") {
          const reason = typeof payload === "object" && payload !== null ? (payload as { reason?: unknown }).reason : undefined;
          this.options.onSessionTerminated(typeof reason === "string" ? reason : "terminated");
          return;
        }
        for (const listener of this.eventListeners.get(event) ?? []) listener(payload);
      },
    });
    this.channel = channel;
  }

  private joinPayload(): unknown {
    const base = this.options.joinPayload();
    if (this.joinExtras.size === 0) return base;
    const payload: Record<string, unknown> = typeof base === "object" && base !== null ? { ...(base as Record<string, unknown>) } : {};
    for (const [key, provider] of this.joinExtras) payload[key] = provider();
    return payload;
  }

  private dropSocket(): void {
    const socket = this.socket;
    this.channel?.leave();
    this.channel = null;
    this.socket = null;
    socket?.close();
  }

  private shutDown(status: ConnectionStatus): void {
    this.clearRetry();
    this.clearGrace();
    this.dropSocket();
    this.reconnects = 0;
    this.rejoins = 0;
    if (status === "off") this.socketKey = null;
    this.setStatus(status);
  }

  private clearRetry(): void {
    if (this.retryTimer !== null) clearTimeout(this.retryTimer);
    this.retryTimer = null;
  }

  private clearGrace(): void {
    if (this.graceTimer !== null) clearTimeout(this.graceTimer);
    this.graceTimer = null;
  }

  private setStatus(status: ConnectionStatus): void {
    if (status === this.statusValue) return;
    this.statusValue = status;
    for (const listener of this.statusListeners) listener(status);
  }
}
