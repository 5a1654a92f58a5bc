import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { RATE_LIMITS, RateBudget } from "./rateBudget";

describe("RateBudget", () => {
  beforeEach(() => {
    vi.useFakeTimers({ now: 1_000_000 });
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it.each(Object.entries(RATE_LIMITS))("lets %s's %i units through at once and holds the next until the oldest leaves + 50 ms", async (_lane, limit) => {
    const budget = new RateBudget(limit, Date.now);
    const sentAt: number[] = [];
    for (let i = 0; i < limit + 1; i++) void budget.take().then(() => sentAt.push(Date.now()));
    await vi.advanceTimersByTimeAsync(0);
    expect(sentAt).toHaveLength(limit);

    await vi.advanceTimersByTimeAsync(10_049);
    expect(sentAt).toHaveLength(limit);
    await vi.advanceTimersByTimeAsync(1);
    expect(sentAt.at(-1)).toBe(1_000_000 + 10_050);
  });

  it("counts units in a sliding window, not in fixed slots", async () => {
    const budget = new RateBudget(3, Date.now);
    await budget.take();
    await vi.advanceTimersByTimeAsync(4_000);
    await budget.take(2);
    // The first unit leaves at 10 s; the two later ones only at 14 s.
    expect(budget.delayFor(1)).toBe(6_050);
    expect(budget.delayFor(2)).toBe(10_050);
    await vi.advanceTimersByTimeAsync(6_000);
    expect(budget.delayFor(1)).toBe(0);
  });
});
