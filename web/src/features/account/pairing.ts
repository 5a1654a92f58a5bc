import type { ApiResult } from "./httpClient";
import type { SignIn } from "./accountEngine";

// Signing a computer in by pairing it with the phone. The computer asks the server for a
// one-time code, shows it as a QR code, and polls until the phone has approved or declined it.
// Nothing here needs the user's hand: an expired or declined code is replaced by a fresh one,
// and a failed request is tried again a little later.

/** A failed pairing request is tried again after this. */
export const PAIRING_RETRY_MS = 5_000;

/** The prefix of the pairing text the phone accepts besides the link. */
export const PAIRING_URI_PREFIX = "whiskly-pair:1:";

export const NOT_A_PAIRING_CODE = "That isn't a Whiskly sign-in code. Open Whiskly on your computer to see one.";

const CODE_PATTERN = /^[A-Za-z0-9_-]{43}$/;

/** The pairing web link without any code it may already end in. */
function linkWithoutCode(pairingLink: string): string {
  return pairingLink.replace(/#.*$/, "");
}

/** The text of the QR code: the pairing web link, "#" and the code. */
export function pairingQrText(pairingLink: string, code: string): string {
  return `${linkWithoutCode(pairingLink)}#${code}`;
}

export type CodeReading = { readonly ok: true; readonly code: string } | { readonly ok: false; readonly error: string };

/**
 * The code in what the phone scanned or the user pasted: the raw code, the pairing link ending
 * in "#" and the code, or "whiskly-pair:1:" and the code. `pairingLink` is the link this build
 * shows; a link to some other page is refused like any other text.
 */
export function readPairingCode(input: string, pairingLink: string): CodeReading {
  const text = input.trim();
  const link = linkWithoutCode(pairingLink);
  let code: string | null = null;
  if (CODE_PATTERN.test(text)) code = text;
  else if (text.startsWith(PAIRING_URI_PREFIX)) code = text.slice(PAIRING_URI_PREFIX.length);
  else if (link !== "" && text.startsWith(`${link}#`)) code = text.slice(link.length + 1);
  return code !== null && CODE_PATTERN.test(code) ? { ok: true, code } : { ok: false, error: NOT_A_PAIRING_CODE };
}

export type PairingView =
  /** Waiting for the server's first code. */
  | { readonly phase: "starting" }
  /** A code to show; `scanned` once the phone has it, `declined` when the code before was refused. */
  | { readonly phase: "showing"; readonly code: string; readonly qrText: string; readonly scanned: boolean; readonly declined: boolean }
  /** A request failed; the loop tries again by itself. */
  | { readonly phase: "retrying"; readonly code: string | null }
  | { readonly phase: "signed-in" };

/** What the pairing loop needs of the account engine. */
export interface PairingAccount {
  readonly http: { request<T>(method: "POST", path: string, options: { body: unknown; authorized: false }): Promise<ApiResult<T>> };
  signInFields(): unknown;
  signingIn<T>(work: () => Promise<T>): Promise<T>;
  completeSignIn(signIn: SignIn): boolean;
}

interface Pairing {
  readonly pairId: string;
  readonly pollSecret: string;
  readonly code: string;
  readonly pollMs: number;
}

interface PollReply {
  readonly status?: unknown;
  readonly token?: unknown;
  readonly account?: unknown;
  readonly deviceId?: unknown;
}

function pairingOf(data: unknown): Pairing | null {
  if (typeof data !== "object" || data === null) return null;
  const { pairId, pollSecret, code, pollMs } = data as Record<string, unknown>;
  if (typeof pairId !== "string" || typeof pollSecret !== "string" || typeof code !== "string") return null;
  return { pairId, pollSecret, code, pollMs: typeof pollMs === "number" && pollMs > 0 ? pollMs : PAIRING_RETRY_MS };
}

export class PairingLoop {
  private view: PairingView = { phase: "starting" };
  private readonly listeners = new Set<(view: PairingView) => void>();
  private timer: ReturnType<typeof setTimeout> | null = null;
  private pairing: Pairing | null = null;
  private running = false;

  constructor(
    private readonly account: PairingAccount,
    private readonly pairingLink: string,
  ) {}

  getView(): PairingView {
    return this.view;
  }

  subscribe(listener: (view: PairingView) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  start(): void {
    if (this.running) return;
    this.running = true;
    void this.begin(false);
  }

  stop(): void {
    this.running = false;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  private later(ms: number, step: () => Promise<void>): void {
    if (!this.running) return;
    this.timer = setTimeout(() => {
      this.timer = null;
      void step();
    }, ms);
  }

  private async begin(declined: boolean): Promise<void> {
    this.pairing = null;
    const result = await this.account.http.request<unknown>("POST", "/auth/pair/start", { body: this.account.signInFields(), authorized: false });
    if (!this.running) return;
    const pairing = result.ok ? pairingOf(result.data) : null;
    if (pairing === null) {
      this.show({ phase: "retrying", code: null });
      this.later(PAIRING_RETRY_MS, () => this.begin(declined));
      return;
    }
    this.pairing = pairing;
    this.showCode(pairing, false, declined);
  }

  /** Shows the code of `pairing` and polls for the phone's answer after its interval. */
  private showCode(pairing: Pairing, scanned: boolean, declined: boolean): void {
    this.show({ phase: "showing", code: pairing.code, qrText: pairingQrText(this.pairingLink, pairing.code), scanned, declined });
    this.later(pairing.pollMs, () => this.poll());
  }

  private async poll(): Promise<void> {
    const pairing = this.pairing;
    if (pairing === null) return;
    const result = await this.account.http.request<PollReply>("POST", "/auth/pair/poll", {
      body: { pairId: pairing.pairId, pollSecret: pairing.pollSecret },
      authorized: false,
    });
    if (!this.running) return;
    const status = result.ok ? result.data?.status : undefined;
    switch (status) {
      case "approved": {
        const reply = result.ok ? result.data : {};
        const signedIn = await this.account.signingIn(async () =>
          this.account.completeSignIn({
            token: typeof reply.token === "string" ? reply.token : "",
            account: reply.account,
            deviceId: typeof reply.deviceId === "string" ? reply.deviceId : undefined,
            paired: true,
          }),
        );
        if (signedIn) {
          this.stop();
          this.show({ phase: "signed-in" });
          return;
        }
        break;
      }
      case "expired":
        return this.begin(false);
      case "rejected":
        return this.begin(true);
      case "scanned":
      case "pending": {
        const current = this.view;
        this.showCode(pairing, status === "scanned", current.phase === "showing" && current.declined);
        return;
      }
    }
    this.show({ phase: "retrying", code: pairing.code });
    this.later(PAIRING_RETRY_MS, () => this.poll());
  }

  private show(view: PairingView): void {
    this.view = view;
    for (const listener of this.listeners) listener(view);
  }
}
