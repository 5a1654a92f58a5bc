// The channel's rate budget: a sliding window of units per lane, mirroring the server's limits so
// that the client waits instead of being answered "RATE_LIMITED". A request that doesn't fit
// waits until enough of the oldest units have left the window, plus a small margin for the
// clocks of client and server not agreeing to the millisecond.

export const RATE_WINDOW_MS = 10_000;
export const RATE_MARGIN_MS = 50;
export const RATE_LIMITS = { main: 18, signal: 55 } as const;
export type RateLane = keyof typeof RATE_LIMITS;

export class RateBudget {
  private readonly spent: number[] = [];
  private queue: Promise<void> = Promise.resolve();

  constructor(
    private readonly limit: number,
    private readonly now: () => number,
    private readonly windowMs = RATE_WINDOW_MS,
  ) {}

  /** How long `units` must wait from now; 0 when they fit. */
  delayFor(units: number): number {
    const at = this.now();
    while (this.spent.length > 0 && (this.spent[0] ?? 0) <= at - this.windowMs) this.spent.shift();
    const excess = this.spent.length + units - this.limit;
    if (excess <= 0) return 0;
    const leaving = this.spent[Math.min(excess, this.spent.length) - 1] ?? at;
    return leaving + this.windowMs - at + RATE_MARGIN_MS;
  }

  /** Resolves once `units` fit, and spends them then. Requests are served in the order they came. */
  take(units = 1): Promise<void> {
    const turn = this.queue.then(async () => {
      for (let delay = this.delayFor(units); delay > 0; delay = this.delayFor(units)) {
        await new Promise((resolve) => setTimeout(resolve, delay));
      }
      const at = this.now();
      for (let i = 0; i < units; i++) this.spent.push(at);
    });
    this.queue = turn;
    return turn;
  }
}
