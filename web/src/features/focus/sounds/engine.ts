import { nextMusic, type CatalogueSound } from "./catalogue";
import { constant, ramp, seamPlans, valueAt, type GainPlan } from "./curves";

// The ambient sound engine: plays one sound of the catalogue on two players so that a loop never
// has a gap. While one player plays, the other waits; shortly before the loop's end the waiting
// player is prepared (the same sound at its loop start, or for music the next track), and at the
// loop's end minus its fade the two crossfade (the seam). A change of sound crossfades the same
// way; starting, pausing and stopping ramp a master gain.
//
// Gains are never stepped by timers: each curve is handed to the output once, planned on the
// output's own clock, and the output follows it sample by sample. That matters because the window
// is usually hidden during a session and the web view then runs page timers at most once a
// second; a 50 ms tick that moved the gains itself would turn a seam into audible steps and start
// it late. The tick only watches the players' positions (to prepare and to start a seam, which it
// plans ahead of time) and finishes what a ramp ends with. It runs only while a sound is audible
// or ramping, never in silence.

/** A gain that follows plans on the output's clock. */
export interface GainParam {
  follow(plan: GainPlan): void;
}

/** One player of a sound file; the output decides how it decodes and where it plays. */
export interface SoundPlayer {
  readonly gain: GainParam;
  /** Points the player at a file; it starts loading it. */
  load(src: string): void;
  seek(seconds: number): void;
  play(): void;
  pause(): void;
  /** Seconds into the file. */
  position(): number;
  /** Lets go of the file. */
  unload(): void;
}

export interface PlayerEvents {
  /** The file can't be loaded or decoded. */
  readonly failed: (reason: string) => void;
}

/** Where the players play: the audio clock, the master gain and the user's volume. */
export interface SoundOutput {
  /** The output's clock in milliseconds. It may stand still while the output isn't running. */
  now(): number;
  /** Whether sound reaches the speakers now; the web view may withhold it until a first click. */
  readonly running: boolean;
  onRunningChange(listener: () => void): () => void;
  readonly master: GainParam;
  setVolume(volume: number): void;
  createPlayer(events: PlayerEvents): SoundPlayer;
  /** Nothing will be audible until `wake`: the output may stop its clock to save power. */
  sleep(): void;
  wake(): void;
  close(): void;
}

/** Calls `tick` every `everyMs` until the returned function is called. */
export type Ticker = (everyMs: number, tick: () => void) => () => void;

export const intervalTicker: Ticker = (everyMs, tick) => {
  const timer = setInterval(tick, everyMs);
  return () => clearInterval(timer);
};

export const TICK_MS = 50;
/** The waiting player is prepared this long before the seam. */
export const PREPARE_AHEAD_SECONDS = 6;
export const CHANGE_CROSSFADE_MS = 300;
export const START_RAMP_MS = 500;
export const PAUSE_RAMP_MS = 400;
export const STOP_RAMP_MS = 1_500;
export const MIN_SEAM_MS = 50;

export type EngineStatus = "silent" | "playing" | "pausing" | "paused" | "stopping";

type DeckIndex = 0 | 1;

function other(index: DeckIndex): DeckIndex {
  return index === 0 ? 1 : 0;
}

interface Deck {
  readonly player: SoundPlayer;
  sound: CatalogueSound | null;
  gain: GainPlan;
  /** Part of the playback: playing now, or to play again on resume. */
  active: boolean;
  failed: boolean;
}

export interface EngineOptions {
  readonly output: SoundOutput;
  /** The catalogue as it is now: music moves on to the next track in it. */
  readonly catalogue: () => readonly CatalogueSound[];
  readonly ticker?: Ticker;
  readonly warn?: (message: string) => void;
}

export class FocusSoundEngine {
  private readonly output: SoundOutput;
  private readonly catalogue: () => readonly CatalogueSound[];
  private readonly ticker: Ticker;
  private readonly warn: (message: string) => void;
  private readonly decks: readonly [Deck, Deck];
  private readonly unsubscribe: () => void;
  private readonly failedIds = new Set<string>();

  private state: EngineStatus = "silent";
  /** The deck that plays the sound; during a seam, the outgoing one. */
  private front: DeckIndex = 0;
  private master: GainPlan = constant(0, 0);
  private rampEnd: { at: number; then: "pause" | "stop" } | null = null;
  private seam: { incoming: DeckIndex; endsAt: number } | null = null;
  private prepared: DeckIndex | null = null;
  private volume = 1;
  private stopTicking: (() => void) | null = null;
  private lastTick: number | null = null;
  private tickGap = TICK_MS;

  constructor(options: EngineOptions) {
    this.output = options.output;
    this.catalogue = options.catalogue;
    this.ticker = options.ticker ?? intervalTicker;
    this.warn = options.warn ?? ((message) => console.warn(message));
    const deck = (index: DeckIndex): Deck => ({
      player: this.output.createPlayer({ failed: (reason) => this.failed(index, reason) }),
      sound: null,
      gain: constant(0, 0),
      active: false,
      failed: false,
    });
    this.decks = [deck(0), deck(1)];
    this.output.master.follow(this.master);
    this.unsubscribe = this.output.onRunningChange(() => this.updateTicking());
  }

  get status(): EngineStatus {
    return this.state;
  }

  /** The sound being played (during a seam, the one fading out), or null in silence. */
  get current(): CatalogueSound | null {
    return this.state === "silent" ? null : (this.decks[this.front].sound ?? null);
  }

  setVolume(volume: number): void {
    this.volume = Number.isFinite(volume) ? Math.max(0, Math.min(1, volume)) : this.volume;
    this.output.setVolume(this.volume);
  }

  play(sound: CatalogueSound): void {
    const now = this.output.now();
    const same = this.current?.id === sound.id;
    if (same) {
      // The catalogue may have changed its loop since it started.
      this.decks[this.front].sound = sound;
    }
    switch (this.state) {
      case "silent":
        this.startFromSilence(sound, now);
        break;
      case "paused":
        if (same) this.resume(now);
        else {
          this.release();
          this.startFromSilence(sound, now);
        }
        break;
      case "pausing":
      case "stopping":
        if (!same) this.crossfadeTo(sound, now);
        this.rampMaster(1, START_RAMP_MS, now, null);
        this.state = "playing";
        break;
      case "playing":
        if (!same) this.crossfadeTo(sound, now);
        break;
    }
    this.output.wake();
    this.updateTicking();
  }

  /** Fades out and pauses, keeping the place: `play` with the same sound carries on from there. */
  pause(): void {
    if (this.state !== "playing") return;
    this.rampMaster(0, PAUSE_RAMP_MS, this.output.now(), "pause");
    this.state = "pausing";
    this.updateTicking();
  }

  /** Fades out and lets the file go. */
  stop(): void {
    if (this.state === "silent" || this.state === "stopping") return;
    if (this.state === "paused") {
      this.finishStop();
      return;
    }
    this.rampMaster(0, STOP_RAMP_MS, this.output.now(), "stop");
    this.state = "stopping";
    this.updateTicking();
  }

  dispose(): void {
    this.cancelTicking();
    this.unsubscribe();
    for (const deck of this.decks) deck.player.unload();
    this.output.close();
  }

  /** One look at the players: also what the ticker calls. */
  tick(): void {
    const now = this.output.now();
    if (this.lastTick !== null && now > this.lastTick) this.tickGap = Math.max(TICK_MS, now - this.lastTick);
    this.lastTick = now;

    if (this.rampEnd !== null && now >= this.rampEnd.at) {
      const then = this.rampEnd.then;
      this.rampEnd = null;
      if (then === "pause") this.finishPause();
      else this.finishStop();
      return;
    }
    if (this.seam !== null && now >= this.seam.endsAt) this.finishSeam();
    if (this.seam === null) this.watch(now);
    this.updateTicking();
  }

  private startFromSilence(sound: CatalogueSound, now: number): void {
    this.front = 0;
    const deck = this.decks[0];
    this.loadDeck(deck, sound);
    deck.player.seek(sound.loop.start);
    this.setGain(deck, constant(1, now));
    this.setGain(this.decks[1], constant(0, now));
    this.rampMaster(1, START_RAMP_MS, now, null);
    deck.active = true;
    deck.player.play();
    this.state = "playing";
  }

  private resume(now: number): void {
    for (const deck of this.decks) if (deck.active) deck.player.play();
    this.rampMaster(1, START_RAMP_MS, now, null);
    this.state = "playing";
  }

  private crossfadeTo(sound: CatalogueSound, now: number): void {
    if (this.seam !== null) {
      // Two players are busy already: keep the louder one as the one to fade out from.
      const incoming = this.seam.incoming;
      const louder = valueAt(this.decks[incoming].gain, now) > valueAt(this.decks[this.front].gain, now);
      this.dropDeck(louder ? this.front : incoming);
      if (louder) this.front = incoming;
      this.seam = null;
    }
    const incoming = other(this.front);
    const deck = this.decks[incoming];
    this.loadDeck(deck, sound);
    deck.player.seek(sound.loop.start);
    this.prepared = incoming;
    this.beginSeam(now, CHANGE_CROSSFADE_MS, now);
  }

  /** Watches the front player: prepares the other one, and plans the seam in time. */
  private watch(now: number): void {
    const deck = this.decks[this.front];
    const sound = deck.sound;
    if (sound === null || deck.failed || this.state === "paused") return;
    const position = deck.player.position();
    const seamAt = sound.loop.end - sound.loop.fade;
    if (this.prepared === null && position >= seamAt - PREPARE_AHEAD_SECONDS) this.prepare(sound);
    if (this.prepared === null) return;
    const next = this.decks[this.prepared].sound;
    if (next === null) return;
    // The next tick may come a whole timer period late, so the seam is planned from the last tick
    // before it: the incoming player starts at once, held silent until the seam's moment.
    const leadMs = (seamAt - position) * 1000;
    if (leadMs <= 1.5 * this.tickGap) {
      const duration = Math.max(MIN_SEAM_MS, 1000 * Math.min(sound.loop.fade, next.loop.fade));
      this.beginSeam(now + Math.max(0, leadMs), duration, now);
    }
  }

  private prepare(sound: CatalogueSound): void {
    const next =
      sound.kind === "music" ? nextMusic(this.catalogue(), sound, (candidate) => !this.failedIds.has(candidate.id)) : sound;
    if (this.failedIds.has(next.id)) return;
    const index = other(this.front);
    const deck = this.decks[index];
    this.loadDeck(deck, next);
    deck.player.seek(next.loop.start);
    this.setGain(deck, constant(0, this.output.now()));
    this.prepared = index;
  }

  private beginSeam(at: number, durationMs: number, now: number): void {
    if (this.prepared === null) return;
    const incoming = this.decks[this.prepared];
    const outgoing = this.decks[this.front];
    const plans = seamPlans(at, durationMs, valueAt(outgoing.gain, now));
    this.setGain(incoming, plans.incoming);
    this.setGain(outgoing, plans.outgoing);
    incoming.active = true;
    incoming.player.play();
    this.seam = { incoming: this.prepared, endsAt: at + durationMs };
    this.prepared = null;
  }

  private finishSeam(): void {
    if (this.seam === null) return;
    this.dropDeck(this.front);
    this.front = this.seam.incoming;
    this.seam = null;
  }

  private finishPause(): void {
    for (const deck of this.decks) if (deck.active) deck.player.pause();
    if (this.seam !== null) {
      // The master is silent, so the seam can end here without being heard; it resumes whole.
      const incoming = this.decks[this.seam.incoming];
      this.finishSeam();
      this.setGain(incoming, constant(1, this.output.now()));
    }
    this.state = "paused";
    this.output.sleep();
    this.updateTicking();
  }

  private finishStop(): void {
    this.release();
    this.rampEnd = null;
    this.state = "silent";
    this.output.sleep();
    this.updateTicking();
  }

  private release(): void {
    for (const deck of this.decks) {
      deck.player.pause();
      deck.player.unload();
      deck.sound = null;
      deck.active = false;
      deck.failed = false;
    }
    this.seam = null;
    this.prepared = null;
  }

  private dropDeck(index: DeckIndex): void {
    const deck = this.decks[index];
    deck.player.pause();
    deck.active = false;
    this.setGain(deck, constant(0, this.output.now()));
  }

  private loadDeck(deck: Deck, sound: CatalogueSound): void {
    if (deck.sound?.src !== sound.src || deck.failed) {
      deck.player.pause();
      deck.player.load(sound.src);
      deck.failed = false;
    }
    deck.sound = sound;
  }

  private setGain(deck: Deck, plan: GainPlan): void {
    deck.gain = plan;
    deck.player.gain.follow(plan);
  }

  private rampMaster(to: number, durationMs: number, now: number, then: "pause" | "stop" | null): void {
    this.master = ramp(valueAt(this.master, now), to, now, durationMs);
    this.output.master.follow(this.master);
    this.rampEnd = then === null ? null : { at: now + durationMs, then };
  }

  private failed(index: DeckIndex, reason: string): void {
    const deck = this.decks[index];
    const sound = deck.sound;
    if (sound === null) return;
    this.warn(`[focus-sound] ${sound.id} can't be played (${reason}); staying silent`);
    this.failedIds.add(sound.id);
    deck.failed = true;
    if (this.prepared === index) this.prepared = null;
    this.updateTicking();
  }

  /** Ticks while a sound can be heard or a ramp or seam is under way, and never in silence. */
  private updateTicking(): void {
    const front = this.decks[this.front];
    const audible =
      this.state === "playing" || this.state === "pausing" || this.state === "stopping"
        ? this.seam !== null || this.rampEnd !== null || !front.failed
        : false;
    if (audible && this.output.running) {
      if (this.stopTicking === null) {
        this.lastTick = null;
        this.stopTicking = this.ticker(TICK_MS, () => this.tick());
      }
    } else this.cancelTicking();
  }

  private cancelTicking(): void {
    this.stopTicking?.();
    this.stopTicking = null;
  }
}
