import { valueAt, constant, type GainPlan } from "./curves";
import type { GainParam, PlayerEvents, SoundOutput, SoundPlayer, Ticker } from "./engine";

// Stand-ins for the audio side, for the engine's tests: a clock the test moves, a ticker that
// fires only as the clock passes its moments (optionally slowed, as a hidden page's timers are),
// and players whose position runs with that clock while they play.

export class FakeClock {
  now = 0;
  /** The shortest gap between timer callbacks, as a hidden page imposes (0: as asked). */
  throttleMs = 0;
  private timers: { every: number; next: number; run: () => void }[] = [];

  readonly ticker: Ticker = (every, run) => {
    const timer = { every, next: this.due(this.now + every), run };
    this.timers.push(timer);
    return () => {
      this.timers = this.timers.filter((entry) => entry !== timer);
    };
  };

  /** How many timers are running. */
  get ticking(): number {
    return this.timers.length;
  }

  /** Moves the clock forward by `ms`, firing each timer whenever it comes due on the way. */
  advance(ms: number): void {
    const end = this.now + ms;
    for (;;) {
      const timer = this.timers.reduce<(typeof this.timers)[number] | null>(
        (soonest, entry) => (soonest === null || entry.next < soonest.next ? entry : soonest),
        null,
      );
      if (timer === null || timer.next > end) break;
      this.now = timer.next;
      timer.next = this.due(this.now + timer.every);
      timer.run();
    }
    this.now = end;
  }

  /** Advances to the moment `until()` holds, checking every millisecond; fails after `limitMs`. */
  advanceUntil(until: () => boolean, limitMs: number): void {
    for (let waited = 0; !until(); waited += 1) {
      if (waited > limitMs) throw new Error(`not reached within ${limitMs} ms`);
      this.advance(1);
    }
  }

  private due(time: number): number {
    return this.throttleMs > 0 ? Math.ceil(time / this.throttleMs) * this.throttleMs : time;
  }
}

export class FakeGain implements GainParam {
  plan: GainPlan = constant(0, 0);
  readonly plans: GainPlan[] = [];

  follow(plan: GainPlan): void {
    this.plan = plan;
    this.plans.push(plan);
  }

  at(time: number): number {
    return valueAt(this.plan, time);
  }
}

export class FakePlayer implements SoundPlayer {
  readonly gain = new FakeGain();
  src: string | null = null;
  playing = false;
  readonly loads: string[] = [];
  private base = 0;
  private since = 0;

  constructor(
    private readonly clock: FakeClock,
    private readonly events: PlayerEvents,
    /** The files' lengths in seconds: a player stops at the end of its file. */
    private readonly lengths: ReadonlyMap<string, number>,
  ) {}

  load(src: string): void {
    this.src = src;
    this.loads.push(src);
    this.base = 0;
    this.playing = false;
  }

  seek(seconds: number): void {
    this.base = seconds;
    this.since = this.clock.now;
  }

  play(): void {
    if (this.src === null || this.playing) return;
    this.base = this.position();
    this.since = this.clock.now;
    this.playing = true;
  }

  pause(): void {
    this.base = this.position();
    this.since = this.clock.now;
    this.playing = false;
  }

  position(): number {
    const length = this.src === null ? 0 : (this.lengths.get(this.src) ?? Number.POSITIVE_INFINITY);
    const position = this.base + (this.playing ? (this.clock.now - this.since) / 1000 : 0);
    return Math.min(position, length);
  }

  unload(): void {
    this.src = null;
    this.playing = false;
    this.base = 0;
  }

  /** Whether sound comes out of it at `time`: playing, inside its file. */
  audible(): boolean {
    const length = this.src === null ? 0 : (this.lengths.get(this.src) ?? Number.POSITIVE_INFINITY);
    return this.playing && this.position() < length;
  }

  fail(reason: string): void {
    this.events.failed(reason);
  }
}

export class FakeOutput implements SoundOutput {
  readonly master = new FakeGain();
  readonly players: FakePlayer[] = [];
  volume = 1;
  running = true;
  asleep = false;
  closed = false;
  private readonly listeners = new Set<() => void>();

  constructor(
    readonly clock: FakeClock,
    private readonly lengths: ReadonlyMap<string, number> = new Map(),
  ) {}

  now(): number {
    return this.clock.now;
  }

  onRunningChange(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  setRunning(running: boolean): void {
    this.running = running;
    for (const listener of this.listeners) listener();
  }

  setVolume(volume: number): void {
    this.volume = volume;
  }

  createPlayer(events: PlayerEvents): SoundPlayer {
    const player = new FakePlayer(this.clock, events, this.lengths);
    this.players.push(player);
    return player;
  }

  sleep(): void {
    this.asleep = true;
  }

  wake(): void {
    this.asleep = false;
  }

  close(): void {
    this.closed = true;
  }

  /** What reaches the speakers from each player at the clock's time: volume × master × gain. */
  levels(): number[] {
    const time = this.clock.now;
    return this.players.map((player) => (player.audible() ? this.volume * this.master.at(time) * player.gain.at(time) : 0));
  }
}
