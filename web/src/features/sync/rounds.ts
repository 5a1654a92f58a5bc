// When the sync talks to the server. Changes are sent in rounds: a quiet period after a change
// lets a burst of edits (tick, untick, tick) go out together; rounds run one after another,
// never side by side, so replies are handled in the order their batches went out; a round sends
// a bounded amount, so one device with a long outbox can't take the channel's whole budget; and
// failed rounds back off, so a server coming back isn't met by every client at once.

/** The pause after a local change before its round. */
export const QUIET_SYNC_MS = 1_500;
/** Operations in one batch. */
export const MAX_BATCH = 25;
/** Batches in one round. */
export const BATCHES_PER_ROUND = 4;
/** A batch costs one unit of the channel's budget per this many operations, rounded up. */
export const BATCH_OPS_PER_TOKEN = 5;
/** The next round after one that left operations behind. */
export const LEFTOVER_ROUND_MS = 11_000;
/** Retries after 1, 2, 3 and then every further failed round in a row. */
export const BACKOFF_MS = [10_000, 30_000, 120_000, 300_000] as const;

export function batchUnits(operations: number): number {
  return Math.max(1, Math.ceil(operations / BATCH_OPS_PER_TOKEN));
}

export function backoffDelay(failures: number): number {
  return BACKOFF_MS[Math.min(Math.max(failures, 1), BACKOFF_MS.length) - 1] ?? 300_000;
}

/** How a round went: all sent, some left for the next round, failed, or not possible now. */
export type RoundOutcome = "done" | "more" | "failed" | "skipped";

export interface Timers {
  setTimeout(callback: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export const systemTimers: Timers = {
  setTimeout: (callback, ms) => setTimeout(callback, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

/**
 * Runs `round` on request. A request with delay 0 replaces a waiting timer (now beats later);
 * one with a delay leaves a waiting timer alone (an earlier plan stands). The outcome decides
 * the follow-up: leftovers come back in 11 s, failures back off, success clears the failures.
 */
export class RoundScheduler {
  private timer: unknown = null;
  private running: Promise<void> | null = null;
  private again = false;
  private failuresInRow = 0;
  private stopped = false;

  constructor(
    private readonly round: () => Promise<RoundOutcome>,
    private readonly timers: Timers = systemTimers,
  ) {}

  get failures(): number {
    return this.failuresInRow;
  }

  get pending(): boolean {
    return this.timer !== null;
  }

  resetFailures(): void {
    this.failuresInRow = 0;
  }

  request(delayMs: number): void {
    if (this.stopped) return;
    if (this.timer !== null) {
      if (delayMs > 0) return;
      this.timers.clearTimeout(this.timer);
    }
    this.timer = this.timers.setTimeout(() => {
      this.timer = null;
      void this.start();
    }, delayMs);
  }

  /** Runs a round now (after the one running, if any) and resolves when it is over. */
  runNow(): Promise<void> {
    if (this.timer !== null) {
      this.timers.clearTimeout(this.timer);
      this.timer = null;
    }
    return this.start();
  }

  /** Resolves once no round is running. */
  async idle(): Promise<void> {
    while (this.running !== null) await this.running;
  }

  stop(): void {
    this.stopped = true;
    if (this.timer !== null) this.timers.clearTimeout(this.timer);
    this.timer = null;
  }

  private start(): Promise<void> {
    if (this.running !== null) {
      // One more round after the running one; more requests meanwhile fold into it.
      this.again = true;
      return this.running;
    }
    const run = (async () => {
      try {
        do {
          this.again = false;
          await this.once();
        } while (this.again && !this.stopped);
      } finally {
        this.running = null;
      }
    })();
    this.running = run;
    return run;
  }

  private async once(): Promise<void> {
    let outcome: RoundOutcome;
    try {
      outcome = await this.round();
    } catch (error) {
      console.warn("[sync] round-failed", error);
      outcome = "failed";
    }
    if (this.stopped) return;
    if (outcome === "failed") {
      this.failuresInRow++;
      this.request(backoffDelay(this.failuresInRow));
      return;
    }
    if (outcome === "skipped") return;
    this.failuresInRow = 0;
    if (outcome === "more") this.request(LEFTOVER_ROUND_MS);
  }
}
