import { describe, expect, it } from "vitest";
import { BACKOFF_MS, LEFTOVER_ROUND_MS, RoundScheduler, batchUnits, type RoundOutcome, type Timers } from "./rounds";

// A hand-driven timer table: the test moves time and the due callbacks run in order.
function manualTimers() {
  let now = 0;
  let next = 1;
  const waiting = new Map<number, { at: number; callback: () => void }>();
  const timers: Timers = {
    setTimeout: (callback, ms) => {
      const id = next++;
      waiting.set(id, { at: now + ms, callback });
      return id;
    },
    clearTimeout: (id) => void waiting.delete(id as number),
  };
  return {
    timers,
    /** The delays from now of the waiting timers. */
    delays: () => [...waiting.values()].map((entry) => entry.at - now).sort((a, b) => a - b),
    async advance(ms: number) {
      const until = now + ms;
      for (;;) {
        const due = [...waiting.entries()].filter(([, entry]) => entry.at <= until).sort((a, b) => a[1].at - b[1].at)[0];
        if (due === undefined) break;
        waiting.delete(due[0]);
        now = due[1].at;
        due[1].callback();
        for (let i = 0; i < 10; i++) await Promise.resolve();
      }
      now = until;
    },
  };
}

describe("rounds", () => {
  it.each([
    [1, 1],
    [5, 1],
    [6, 2],
    [25, 5],
  ])("a batch of %i operations costs %i units", (ops, units) => {
    expect(batchUnits(ops)).toBe(units);
  });

  it("a request with a delay leaves a waiting timer alone; delay 0 replaces it", async () => {
    const clock = manualTimers();
    const runs: number[] = [];
    const scheduler = new RoundScheduler(async () => {
      runs.push(1);
      return "done";
    }, clock.timers);
    scheduler.request(1_500);
    scheduler.request(5_000);
    expect(clock.delays()).toEqual([1_500]);
    scheduler.request(0);
    expect(clock.delays()).toEqual([0]);
    await clock.advance(0);
    expect(runs).toHaveLength(1);
  });

  it("rounds never overlap: a request during a round runs once after it", async () => {
    const clock = manualTimers();
    let active = 0;
    let most = 0;
    let rounds = 0;
    const gates: (() => void)[] = [];
    const scheduler = new RoundScheduler(async () => {
      rounds++;
      active++;
      most = Math.max(most, active);
      await new Promise<void>((resolve) => gates.push(resolve));
      active--;
      return "done";
    }, clock.timers);
    const first = scheduler.runNow();
    const second = scheduler.runNow();
    const third = scheduler.runNow();
    const settled = Promise.all([first, second, third]).then(() => scheduler.idle());
    let done = false;
    void settled.then(() => (done = true));
    for (let i = 0; i < 50 && !done; i++) {
      gates.shift()?.();
      await Promise.resolve();
      await Promise.resolve();
    }
    await settled;
    expect([rounds, most]).toEqual([2, 1]);
  });

  it("leftovers come back in 11 s; failures back off 10, 30, 120, then 300 s; success resets", async () => {
    const clock = manualTimers();
    const outcomes: RoundOutcome[] = ["more", "failed", "failed", "failed", "failed", "failed", "done", "failed"];
    const delays: number[][] = [];
    const scheduler = new RoundScheduler(async () => outcomes.shift() ?? "done", clock.timers);
    await scheduler.runNow();
    delays.push(clock.delays());
    for (let i = 0; i < 7; i++) {
      await clock.advance(clock.delays()[0] ?? 0);
      delays.push(clock.delays());
    }
    expect(delays).toEqual([
      [LEFTOVER_ROUND_MS],
      [BACKOFF_MS[0]],
      [BACKOFF_MS[1]],
      [BACKOFF_MS[2]],
      [BACKOFF_MS[3]],
      [BACKOFF_MS[3]],
      [],
      [],
    ]);
    await scheduler.runNow();
    expect(clock.delays()).toEqual([BACKOFF_MS[0]]);
  });
});
