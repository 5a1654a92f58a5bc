import type { GainPlan } from "./curves";
import type { GainParam, PlayerEvents, SoundOutput, SoundPlayer } from "./engine";

// The sound engine's output in the web view: each player is an audio element routed through Web
// Audio (element → its gain → master gain → volume → speakers), so that every gain curve runs on
// the audio clock, which keeps time while the page's timers are slowed down in a hidden window.
//
// Three things about the web view shape this file:
// - Playback needs a user gesture once per page. A session is normally started by a click, and
//   that click also unlocks both players and the audio clock; when sound is wanted without one
//   (a session still running after a restart), playback waits for the next click or key press.
// - Bundled files are read into memory once and played from there. The app server answers every
//   request whole, and the media stack gives up on a file when a range request (its way of
//   seeking) gets a whole answer instead of the range; a file in memory seeks without requests.
//   The files are small (a few hundred kilobytes each).
// - Remote-only sounds stream from their https address. The audio clock may only take sound from
//   another origin that allows it, so they are fetched as anonymous cross-origin requests; a server
//   that doesn't allow it makes the load fail, and that sound stays silent.

type Listenable = Pick<EventTarget, "addEventListener" | "removeEventListener">;

/** Page events that count as a user gesture for the web view's playback rules. */
const GESTURES = ["pointerdown", "keydown"] as const;

class PlannedGain implements GainParam {
  constructor(
    private readonly context: AudioContext,
    private readonly param: AudioParam,
  ) {}

  follow(plan: GainPlan): void {
    const now = this.context.currentTime;
    const first = plan.values[0] ?? 0;
    const last = plan.values[plan.values.length - 1] ?? first;
    try {
      this.param.cancelScheduledValues(now);
      this.param.setValueAtTime(first, now);
      if (plan.values.length > 1 && plan.durationMs > 0) {
        // A curve may not start at the very moment of another change, so a curve due now starts
        // one render quantum later; nobody hears 3 ms.
        const start = Math.max(plan.at / 1000, now + 128 / this.context.sampleRate);
        this.param.setValueCurveAtTime(Float32Array.from(plan.values), start, plan.durationMs / 1000);
      }
    } catch (error) {
      console.warn("[focus-sound] a gain curve was refused; jumping to its end", error);
      this.param.cancelScheduledValues(now);
      this.param.setValueAtTime(last, now);
    }
  }
}

class ElementPlayer implements SoundPlayer {
  readonly gain: GainParam;
  private readonly element: HTMLAudioElement;
  private readonly source: MediaElementAudioSourceNode;
  private readonly gainNode: GainNode;
  private connected = false;
  private src: string | null = null;
  private ready = false;
  private wanted = false;
  private position0 = 0;

  constructor(
    private readonly output: WebAudioOutput,
    context: AudioContext,
    destination: AudioNode,
    private readonly events: PlayerEvents,
    makeElement: () => HTMLAudioElement,
  ) {
    this.element = makeElement();
    this.element.preload = "auto";
    this.gainNode = context.createGain();
    this.gainNode.connect(destination);
    this.source = context.createMediaElementSource(this.element);
    this.gain = new PlannedGain(context, this.gainNode.gain);
    this.element.addEventListener("error", () => {
      if (this.src === null) return;
      this.events.failed(this.element.error?.message || `media error ${this.element.error?.code ?? "?"}`);
    });
  }

  load(src: string): void {
    this.src = src;
    this.ready = false;
    this.position0 = 0;
    this.output.fileFor(src).then(
      (url) => {
        if (this.src !== src) return;
        this.element.crossOrigin = url.startsWith("blob:") ? null : "anonymous";
        this.element.src = url;
        // The place is set once the file's length is known, and play waits for it: a seek made
        // before then may be lost, and the file would start from its beginning.
        const settle = (): void => {
          if (this.src !== src) return;
          this.element.currentTime = this.position0;
          this.ready = true;
          if (this.wanted) this.start();
        };
        if (this.element.readyState >= HTMLMediaElement.HAVE_METADATA) settle();
        else this.element.addEventListener("loadedmetadata", settle, { once: true });
      },
      (error: unknown) => {
        if (this.src === src) this.events.failed(error instanceof Error ? error.message : String(error));
      },
    );
  }

  seek(seconds: number): void {
    this.position0 = seconds;
    if (this.ready) this.element.currentTime = seconds;
  }

  play(): void {
    this.wanted = true;
    if (this.ready) this.start();
  }

  pause(): void {
    this.wanted = false;
    this.element.pause();
    this.connect(false);
  }

  position(): number {
    return this.ready ? this.element.currentTime : this.position0;
  }

  unload(): void {
    this.src = null;
    this.ready = false;
    this.wanted = false;
    this.element.pause();
    this.connect(false);
    this.element.removeAttribute("src");
    this.element.load();
  }

  /** Within a user gesture: lets this element play from now on, even from a timer. */
  unlock(): void {
    if (this.wanted && this.ready) {
      this.start();
      return;
    }
    if (!this.element.paused) return;
    this.element.play().catch(() => {});
    this.element.pause();
  }

  /**
   * A waiting player stays out of the audio graph: the web view keeps feeding a connected element
   * into it even while it is paused, which costs as much as playing. The engine pauses a player
   * only once its gain is down, so leaving the graph is never heard.
   */
  private connect(on: boolean): void {
    if (on === this.connected) return;
    if (on) this.source.connect(this.gainNode);
    else this.source.disconnect();
    this.connected = on;
  }

  private start(): void {
    this.connect(true);
    this.element.play().catch((error: unknown) => {
      if (error instanceof DOMException && error.name === "NotAllowedError") this.output.waitForGesture();
      else if (!(error instanceof DOMException && error.name === "AbortError") && this.src !== null)
        this.events.failed(error instanceof Error ? error.message : String(error));
    });
  }
}

export interface WebAudioOptions {
  /** Where user gestures are heard. */
  readonly page?: Listenable;
  /** The app's own origin: its files are read into memory. */
  readonly origin?: string;
  readonly makeElement?: () => HTMLAudioElement;
}

export class WebAudioOutput implements SoundOutput {
  readonly master: GainParam;
  private readonly context: AudioContext;
  private readonly masterNode: GainNode;
  private readonly volumeNode: GainNode;
  private readonly players: ElementPlayer[] = [];
  private readonly listeners = new Set<() => void>();
  private readonly files = new Map<string, Promise<string>>();
  private readonly page: Listenable;
  private readonly origin: string;
  private readonly makeElement: () => HTMLAudioElement;
  private waiting = false;
  private asleep = false;

  constructor(options: WebAudioOptions = {}) {
    this.page = options.page ?? document;
    this.origin = options.origin ?? location.origin;
    this.makeElement = options.makeElement ?? (() => new Audio());
    this.context = new AudioContext();
    this.masterNode = this.context.createGain();
    this.volumeNode = this.context.createGain();
    this.masterNode.connect(this.volumeNode).connect(this.context.destination);
    this.master = new PlannedGain(this.context, this.masterNode.gain);
    this.context.addEventListener("statechange", () => {
      if (this.context.state === "running") this.stopWaiting();
      for (const listener of this.listeners) listener();
    });
    if (this.context.state !== "running") this.waitForGesture();
  }

  now(): number {
    return this.context.currentTime * 1000;
  }

  get running(): boolean {
    return this.context.state === "running";
  }

  onRunningChange(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  setVolume(volume: number): void {
    // A short glide instead of a jump, so that dragging the slider never clicks.
    this.volumeNode.gain.setTargetAtTime(volume, this.context.currentTime, 0.015);
  }

  createPlayer(events: PlayerEvents): SoundPlayer {
    const player = new ElementPlayer(this, this.context, this.masterNode, events, this.makeElement);
    // Created during the click that starts a session, this is what lets the player start later
    // from a timer, at a seam; otherwise the next gesture does it.
    player.unlock();
    this.players.push(player);
    return player;
  }

  /** An analyser of what reaches the speakers, for measuring the output. */
  tap(): AnalyserNode {
    const analyser = this.context.createAnalyser();
    this.volumeNode.connect(analyser);
    return analyser;
  }

  sleep(): void {
    // A running audio clock renders silence continuously; a suspended one costs nothing.
    this.asleep = true;
    if (this.context.state === "running") void this.context.suspend().catch(() => {});
  }

  wake(): void {
    this.asleep = false;
    // Once a gesture has let the audio clock run, it may be resumed at any time; before that the
    // web view refuses, and the next gesture resumes it.
    if (this.context.state !== "running") this.context.resume().catch(() => this.waitForGesture());
  }

  close(): void {
    this.stopWaiting();
    void this.context.close().catch(() => {});
    for (const url of this.files.values()) void url.then((href) => href.startsWith("blob:") && URL.revokeObjectURL(href));
    this.files.clear();
  }

  /** The address an element plays `src` from: a copy in memory for the app's own files. */
  fileFor(src: string): Promise<string> {
    let file = this.files.get(src);
    if (file === undefined) {
      file = new URL(src, this.origin).origin === this.origin ? readIntoMemory(src) : Promise.resolve(src);
      this.files.set(src, file);
      // A failed read is tried afresh next time.
      file.catch(() => this.files.delete(src));
    }
    return file;
  }

  /** Until the next click or key press: the web view holds playback back until there is one. */
  waitForGesture(): void {
    if (this.waiting) return;
    this.waiting = true;
    console.info("[focus-sound] sound starts with the next click or key press");
    for (const gesture of GESTURES) this.page.addEventListener(gesture, this.unlock, { capture: true });
  }

  private readonly unlock = (): void => {
    this.stopWaiting();
    if (!this.asleep) this.context.resume().catch(() => {});
    for (const player of this.players) player.unlock();
  };

  private stopWaiting(): void {
    if (!this.waiting) return;
    this.waiting = false;
    for (const gesture of GESTURES) this.page.removeEventListener(gesture, this.unlock, { capture: true });
  }
}

async function readIntoMemory(src: string): Promise<string> {
  const response = await fetch(src);
  if (!response.ok) throw new Error(`status ${response.status} for ${src}`);
  return URL.createObjectURL(await response.blob());
}
