// Ambient sounds of focus sessions: the catalogue (bundled files adjusted and extended by the
// remote settings), and the engine that loops a sound without a gap on two players.
//
// How to use it. The picker lists `focusSoundCatalogueAtom` and writes the choice to the focus
// feature's `focusSoundAtom` ({soundId, volume}); to let the user listen before a session it sets
// `focusSoundPreviewAtom` to a sound's id, and clears it when the picker closes. A voice room sets
// `focusSoundHeldAtom` while people can be heard. The root service "focus sound engine"
// (`startFocusSoundEngine`) does the rest: it plays the chosen sound while a session or set runs.

export { BUNDLED_FOCUS_SOUNDS } from "./bundled";
export {
  AMBIENT_CATEGORIES,
  buildCatalogue,
  cleanLoop,
  nextMusic,
  numberSounds,
  readRemoteSound,
  readRemoteSounds,
  type AmbientCategory,
  type BundledSound,
  type CatalogueSound,
  type LoopSpec,
  type RemoteSound,
  type SoundCategory,
  type SoundKind,
  type SoundLoop,
} from "./catalogue";
export {
  FocusSoundEngine,
  type EngineStatus,
  type GainParam,
  type SoundOutput,
  type SoundPlayer,
  type Ticker,
} from "./engine";
export {
  focusSoundCatalogueAtom,
  focusSoundHeldAtom,
  focusSoundPreviewAtom,
  focusSoundWishAtom,
  soundWish,
  startFocusSoundEngine,
  type SoundWish,
} from "./service";
