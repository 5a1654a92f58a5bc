import { isRecord } from "../../records";
import { getSecureItem, removeSecureItem, setSecureItem, type KeyValueStore } from "../../storage";
import { dayKeyOf, now as clockNow } from "../../time";
import { createHttpClient, type ApiFailure, type ApiResult, type HttpClient } from "./httpClient";
import {
  accountSchema,
  installationDeviceId,
  readAccountCache,
  storedDeviceId,
  writeAccountCache,
  writeSignedOutNotice,
  type Account,
  type AccountCache,
} from "./documents";
import type { DevicePlatform, DeviceRecord } from "./device";
import { signDeviceId } from "./signing";

// The account engine: who is signed in, the session token, and what happens when the server says
// the session is over. A desktop never works as a guest, so an ended session leaves it signed out
// until the user pairs again; the session-ended guard then wipes the local data, because it
// belonged to the account that is gone.

export type AccountStatus = "unconfigured" | "booting" | "ready" | "offline" | "signed-out";

export interface AccountState {
  readonly status: AccountStatus;
  readonly account: Account | null;
  readonly awaitingSignIn: boolean;
}

/** True while the engine holds a session: an account, and neither signed out nor without a server. */
export function isSignedIn({ status, account }: AccountState): boolean {
  return account !== null && status !== "signed-out" && status !== "unconfigured";
}

/** A profile older than this is loaded again when the application returns to the foreground. */
export const PROFILE_REFRESH_MS = 60_000;
/** A channel that closes before joining asks for the session to be checked at most this often. */
export const SESSION_VERIFY_MIN_INTERVAL_MS = 30_000;

/** Session-ending reasons that belong to a sign-in this engine is itself carrying out. */
const OWN_SIGN_IN_REASONS: ReadonlySet<string> = new Set(["replaced", "logout"]);

export interface SignIn {
  readonly token: string;
  readonly account: unknown;
  /** The session's device id; this installation's id when the server sends none. */
  readonly deviceId?: string;
  /** True when the phone approved this computer: its local save then gives way to the account's. */
  readonly paired?: boolean;
}

export interface SessionInfo {
  readonly id: string;
  readonly deviceId: string | null;
  readonly current: boolean;
  readonly [field: string]: unknown;
}

export interface AccountEngineOptions {
  /** The sync base URL; "" leaves the engine unconfigured. */
  readonly baseUrl: string;
  readonly store: KeyValueStore;
  readonly fetch?: typeof fetch;
  readonly now?: () => number;
  readonly isDesktop: boolean;
  readonly signing?: { readonly secret: string; readonly label: string };
  readonly platform: DevicePlatform;
  readonly device: () => DeviceRecord;
  readonly makeId?: () => string;
}

type Listener = (state: AccountState) => void;

/** The account in a reply, which is either the account itself or holds it under "account". */
function accountIn(data: unknown): Account | null {
  const raw = isRecord(data) && "account" in data ? data.account : data;
  const parsed = accountSchema.safeParse(raw);
  return parsed.success ? parsed.data : null;
}

function sessionsIn(data: unknown): SessionInfo[] {
  const raw = isRecord(data) && Array.isArray(data.sessions) ? data.sessions : Array.isArray(data) ? data : [];
  return raw.filter(isRecord).map((session) => ({
    ...session,
    id: String(session.id ?? ""),
    deviceId: typeof session.deviceId === "string" ? session.deviceId : null,
    current: session.current === true,
  }));
}

/** Why a 401 ended the session: "expired" for an expired one, else what the server said. */
export function sessionEndReason(failure: ApiFailure): string {
  if (failure.code === "SESSION_EXPIRED") return "expired";
  const revokeReason = isRecord(failure.body) ? failure.body.revokeReason : undefined;
  return typeof revokeReason === "string" && revokeReason !== "" ? revokeReason : failure.reason;
}

export class AccountEngine {
  readonly http: HttpClient;
  private readonly options: AccountEngineOptions;
  private readonly now: () => number;
  private state: AccountState;
  private readonly listeners = new Set<Listener>();
  private readonly pairedListeners = new Set<(userId: string) => void>();
  private profileLoadedAt: number | null = null;
  private lastVerifyAt: number | null = null;
  private signingInCount = 0;

  constructor(options: AccountEngineOptions) {
    this.options = options;
    this.now = options.now ?? clockNow;
    this.http = createHttpClient({
      baseUrl: options.baseUrl,
      fetch: options.fetch,
      getToken: () => this.token(),
      recoverSession: (failure) => this.recoverSession(failure),
    });
    const cache = readAccountCache(options.store);
    this.state = {
      status: options.baseUrl === "" ? "unconfigured" : "booting",
      account: cache.account,
      awaitingSignIn: cache.awaitingSignIn,
    };
  }

  getState(): AccountState {
    return this.state;
  }

  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  /**
   * Called with the account's id when a pairing signs this installation in, before the account
   * becomes the current one (and so before its first join), so what follows the account can
   * prepare to take over the account's save instead of offering its own.
   */
  onPaired(listener: (userId: string) => void): () => void {
    this.pairedListeners.add(listener);
    return () => this.pairedListeners.delete(listener);
  }

  /** The session token, or null when signed out. */
  token(): string | null {
    return getSecureItem("whiskly.session", this.options.store);
  }

  /** This installation's device id (made on first use). */
  deviceId(): string {
    return installationDeviceId(this.options.store, this.options.makeId);
  }

  /** The device id of the current session, which a session made elsewhere may have set. */
  sessionDeviceId(): string | null {
    return getSecureItem("whiskly.device", this.options.store);
  }

  /** The fields every sign-in request carries. */
  signInFields(): { deviceId: string; platform: DevicePlatform; clientToday: string; device: DeviceRecord } {
    return { deviceId: this.deviceId(), platform: this.options.platform, clientToday: dayKeyOf(this.now()), device: this.options.device() };
  }

  async start(): Promise<void> {
    if (this.state.status === "unconfigured") return;
    if (this.token() === null) {
      this.update({ status: "signed-out", account: null, awaitingSignIn: true });
      return;
    }
    this.update({ status: "booting" });
    await this.resolveSessionDeviceId();
    await this.loadProfile();
  }

  /** Loads the profile again if it is older than a minute; call it on return to the foreground. */
  async onForeground(): Promise<void> {
    if (this.state.status !== "ready" && this.state.status !== "offline") return;
    if (this.profileLoadedAt !== null && this.now() - this.profileLoadedAt < PROFILE_REFRESH_MS) return;
    await this.loadProfile();
  }

  /** Asks the server whether the session still stands, at most every 30 s. */
  async verifySession(): Promise<void> {
    if (this.token() === null) return;
    const at = this.now();
    if (this.lastVerifyAt !== null && at - this.lastVerifyAt < SESSION_VERIFY_MIN_INTERVAL_MS) return;
    this.lastVerifyAt = at;
    await this.loadProfile();
  }

  /**
   * Runs a sign-in. While it runs, the server ending the old session as "replaced" or "logout"
   * is the sign-in's own doing and signs nobody out.
   */
  async signingIn<T>(work: () => Promise<T>): Promise<T> {
    this.signingInCount++;
    try {
      return await work();
    } finally {
      this.signingInCount--;
    }
  }

  /** Stores the session a sign-in produced and makes its account the current one. */
  completeSignIn(signIn: SignIn): boolean {
    const account = accountIn(signIn.account);
    if (account === null || signIn.token === "") return false;
    const { store } = this.options;
    setSecureItem("whiskly.session", signIn.token, store);
    setSecureItem("whiskly.device", signIn.deviceId ?? this.deviceId(), store);
    this.profileLoadedAt = this.now();
    if (signIn.paired === true) for (const listener of this.pairedListeners) listener(account.userId);
    this.update({ status: "ready", account, awaitingSignIn: false });
    return true;
  }

  /** A guest account for this installation: phones only, the desktop never works as a guest. */
  async signInAsGuest(): Promise<ApiResult<unknown>> {
    return this.signingIn(async () => {
      const fields = this.signInFields();
      const signing = this.options.signing;
      const signature = signing ? await signDeviceId(signing.secret, signing.label, fields.deviceId) : undefined;
      const result = await this.http.request("POST", "/auth/anonymous", { body: fields, signature, authorized: false });
      if (result.ok && isRecord(result.data) && typeof result.data.token === "string") {
        this.completeSignIn({ token: result.data.token, account: result.data.account, deviceId: fields.deviceId });
      }
      return result;
    });
  }

  /** The server's "session_terminated" event. */
  handleSessionTerminated(reason: string): void {
    this.endSession(reason);
  }

  /** Signs this device out (or every device of the account); the local session ends either way. */
  async signOut(options: { readonly all?: boolean } = {}): Promise<ApiResult<unknown>> {
    const result = await this.http.request("POST", "/auth/logout", { body: options.all ? { all: true } : {} });
    this.clearSession();
    this.update({ status: "signed-out", account: null, awaitingSignIn: true });
    return result;
  }

  async listSessions(): Promise<ApiResult<SessionInfo[]>> {
    const result = await this.http.request("GET", "/me/sessions");
    return result.ok ? { ...result, data: sessionsIn(result.data) } : result;
  }

  async revokeSession(id: string): Promise<ApiResult<unknown>> {
    return this.http.request("DELETE", `/me/sessions/${encodeURIComponent(id)}`);
  }

  private async resolveSessionDeviceId(): Promise<void> {
    const { store } = this.options;
    if (this.sessionDeviceId() !== null) return;
    const stored = storedDeviceId(store);
    if (stored !== null) {
      setSecureItem("whiskly.device", stored, store);
      return;
    }
    const sessions = await this.listSessions();
    const current = sessions.ok ? sessions.data.find((session) => session.current) : undefined;
    if (current?.deviceId) setSecureItem("whiskly.device", current.deviceId, store);
  }

  private async loadProfile(): Promise<void> {
    const result = await this.http.request("GET", "/me");
    if (this.token() === null) return; // the request ended the session
    if (result.ok) {
      const account = accountIn(result.data);
      this.profileLoadedAt = this.now();
      this.update({ status: "ready", account: account ?? this.state.account, awaitingSignIn: false });
      return;
    }
    if (result.status === 0 || result.status >= 500) this.update({ status: "offline" });
    else if (this.state.status === "booting") this.update({ status: this.state.account ? "ready" : "offline" });
  }

  private async recoverSession(failure: ApiFailure): Promise<string | null> {
    console.info(`[account] session-dead (${failure.code ?? failure.status})`);
    if (!this.options.isDesktop && this.state.account?.kind === "anonymous") {
      this.clearSession();
      const result = await this.signInAsGuest();
      return result.ok ? this.token() : null;
    }
    this.endSession(sessionEndReason(failure));
    return null;
  }

  private endSession(reason: string): void {
    if (this.signingInCount > 0 && OWN_SIGN_IN_REASONS.has(reason)) return;
    if (this.token() === null && this.state.status === "signed-out") return;
    console.info(`[account] session-ended (${reason})`);
    this.clearSession();
    writeSignedOutNotice(this.options.store, { reason, at: new Date(this.now()).toISOString(), wiped: false });
    this.update({ status: "signed-out", account: null, awaitingSignIn: true });
  }

  private clearSession(): void {
    removeSecureItem("whiskly.session", this.options.store);
    removeSecureItem("whiskly.device", this.options.store);
    this.profileLoadedAt = null;
  }

  private update(change: Partial<AccountState>): void {
    const next = { ...this.state, ...change };
    if (next.account !== this.state.account || next.awaitingSignIn !== this.state.awaitingSignIn) {
      const cache: AccountCache = { ...readAccountCache(this.options.store), account: next.account, awaitingSignIn: next.awaitingSignIn };
      writeAccountCache(this.options.store, cache);
    }
    this.state = next;
    for (const listener of this.listeners) listener(next);
  }
}
