import brownNoiseUrl from "../../../../assets/sounds/brown-noise-737409.m4a";
import fireplaceUrl from "../../../../assets/sounds/fireplace-444920.m4a";
import forestUrl from "../../../../assets/sounds/forest-826326.m4a";
import downTimeUrl from "../../../../assets/sounds/music-down-time.m4a";
import thetaFrequencyUrl from "../../../../assets/sounds/music-theta-frequency.m4a";
import nightUrl from "../../../../assets/sounds/night-530299.m4a";
import purrUrl from "../../../../assets/sounds/purr-866343.m4a";
import rainUrl from "../../../../assets/sounds/rain-242889.m4a";
import streamUrl from "../../../../assets/sounds/stream-546095.m4a";
import type { BundledSound, SoundCategory, SoundLoop } from "./catalogue";

// The sounds that ship in the bundle. Kept apart from the catalogue's rules so that code which
// only needs the rules (the engine, tests of other builds) doesn't pull nine files into its bundle.

function bundled(
  id: string,
  category: SoundCategory,
  order: number,
  seconds: number,
  loop: SoundLoop,
  src: string,
  title: string | null = null,
): BundledSound {
  return { id, kind: category === "music" ? "music" : "ambient", category, title, order, seconds, loop, src };
}

/** The sounds that ship with the app, with their files' lengths and loop points. */
export const BUNDLED_FOCUS_SOUNDS: readonly BundledSound[] = [
  bundled("rain-242889", "rain", 1, 48.02, { start: 0, end: 48, fade: 4 }, rainUrl),
  bundled("fireplace-444920", "fireplace", 6, 71.24, { start: 0, end: 70.75, fade: 4 }, fireplaceUrl),
  bundled("forest-826326", "forest", 8, 77.46, { start: 0, end: 77.25, fade: 4 }, forestUrl),
  bundled("stream-546095", "stream", 13, 75.49, { start: 0.75, end: 75.25, fade: 4 }, streamUrl),
  bundled("night-530299", "night", 17, 71.22, { start: 0, end: 71, fade: 4 }, nightUrl),
  bundled("purr-866343", "purr", 27, 23.1, { start: 0, end: 23, fade: 2.3 }, purrUrl),
  bundled("brown-noise-737409", "noise", 28, 96.01, { start: 0, end: 95.25, fade: 4 }, brownNoiseUrl),
  bundled("music-down-time", "music", 33, 130.31, { start: 1.25, end: 128.25, fade: 3 }, downTimeUrl, "Down Time"),
  bundled(
    "music-theta-frequency",
    "music",
    46,
    126.83,
    { start: 0, end: 124.25, fade: 3 },
    thetaFrequencyUrl,
    "Theta Frequency",
  ),
];

