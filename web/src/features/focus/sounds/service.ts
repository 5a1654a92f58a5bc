import { atom } from "jotai/vanilla";
import { remoteSettingsAtom } from "../../../app/remoteSettings/remoteSettingsState";
import type { AppJotaiStore } from "../../../app/store";
import { focusCurrentAtom, focusRunAtom, focusSoundAtom, type FocusRun, type FocusSession } from "../documents";
import { BUNDLED_FOCUS_SOUNDS } from "./bundled";
import { isPaused } from "../session";
import { buildCatalogue, type CatalogueSound } from "./catalogue";
import { FocusSoundEngine, type SoundOutput, type Ticker } from "./engine";
import { WebAudioOutput } from "./webAudioOutput";

// The "focus sound engine" root service: plays the chosen sound while a session or set runs,
// follows pauses and holds, and stays silent — no engine, no audio clock, no timer — until a
// sound is wanted for the first time.

/** The catalogue as the picker lists it: the bundled sounds with the remote settings applied. */
export const focusSoundCatalogueAtom = atom((get) =>
  buildCatalogue(get(remoteSettingsAtom).focus_sounds, BUNDLED_FOCUS_SOUNDS),
);

/**
 * Set while something else must be heard instead (people talking in a voice room): the sound
 * fades out and pauses, and carries on from there when the hold ends.
 */
export const focusSoundHeldAtom = atom(false);

/**
 * A sound the picker lets the user listen to, with or without a session; null when none. It plays
 * at the chosen volume and gives way to the session's sound when cleared.
 */
export const focusSoundPreviewAtom = atom<string | null>(null);

export interface SoundWish {
  readonly sound: CatalogueSound | null;
  /** "pause" keeps the place for later; "stop" lets the sound go. */
  readonly mode: "play" | "pause" | "stop";
}

export interface SoundSituation {
  readonly catalogue: readonly CatalogueSound[];
  readonly soundId: string | null;
  readonly session: FocusSession | null;
  readonly run: FocusRun | null;
  readonly held: boolean;
  readonly preview: string | null;
}

const SILENCE: SoundWish = { sound: null, mode: "stop" };

/**
 * What should sound now. The chosen sound plays while a session runs and through a set's rests
 * (the set goes on, and so does the rain), pauses with the session, and stops when nothing runs.
 * A preview plays whatever the session does. A hold pauses either.
 */
export function soundWish(situation: SoundSituation): SoundWish {
  const find = (id: string | null) => situation.catalogue.find((sound) => sound.id === id) ?? null;
  const preview = find(situation.preview);
  if (preview !== null) return { sound: preview, mode: situation.held ? "pause" : "play" };
  const sound = find(situation.soundId);
  if (sound === null) return SILENCE;
  const { session, run } = situation;
  let mode: SoundWish["mode"];
  if (session !== null && session.status === "running") mode = isPaused(session) ? "pause" : "play";
  else if (run !== null && run.phase !== "focus") mode = "play";
  else return SILENCE;
  return { sound, mode: mode === "play" && situation.held ? "pause" : mode };
}

export const focusSoundWishAtom = atom((get) =>
  soundWish({
    catalogue: get(focusSoundCatalogueAtom),
    soundId: get(focusSoundAtom).soundId,
    session: get(focusCurrentAtom),
    run: get(focusRunAtom),
    held: get(focusSoundHeldAtom),
    preview: get(focusSoundPreviewAtom),
  }),
);

export type OutputFactory = () => SoundOutput;

const webAudio: OutputFactory = () => new WebAudioOutput();

/**
 * Starts the service on `store`. The engine and its output are made when a sound is first wanted;
 * that is usually inside the click that starts a session, which the web view requires before it
 * lets a page play.
 */
export function startFocusSoundEngine(
  store: AppJotaiStore,
  makeOutput: OutputFactory = webAudio,
  ticker?: Ticker,
): () => void {
  let engine: FocusSoundEngine | null = null;
  const apply = (): void => {
    const wish = store.get(focusSoundWishAtom);
    const { volume } = store.get(focusSoundAtom);
    if (engine === null) {
      if (wish.mode !== "play" || wish.sound === null) return;
      try {
        engine = new FocusSoundEngine({
          output: makeOutput(),
          catalogue: () => store.get(focusSoundCatalogueAtom),
          ...(ticker ? { ticker } : {}),
        });
      } catch (error) {
        console.warn("[focus-sound] no audio output; sessions stay silent", error);
        return;
      }
    }
    engine.setVolume(volume);
    if (wish.sound === null || wish.mode === "stop") engine.stop();
    else if (wish.mode === "pause") engine.pause();
    else engine.play(wish.sound);
  };
  const stops = [store.sub(focusSoundWishAtom, apply), store.sub(focusSoundAtom, apply)];
  apply();
  return () => {
    for (const stop of stops) stop();
    engine?.dispose();
    engine = null;
  };
}
