/// <reference types="vite/client" />
// A test-only page of the shell's probe bundle: the app's own sound engine and web-view output
// playing a bundled file in the real shell, with its loop cut to the file's last seven seconds:
// a test sees several seams within seconds, and each pass plays to the end of the file and seeks
// back, as the real loops do. A click starts it, as the click on Start does in the app. Once a
// second it reports what the players do and how loud the output is, through "FIXTURE " lines.
import rainUrl from "../../assets/sounds/rain-242889.m4a";
import type { CatalogueSound } from "../../src/features/focus/sounds/catalogue";
import { FocusSoundEngine } from "../../src/features/focus/sounds/engine";
import { WebAudioOutput } from "../../src/features/focus/sounds/webAudioOutput";

function report(kind: string, data: Record<string, unknown> = {}): void {
  console.log("FIXTURE " + JSON.stringify({ kind, href: location.href, ...data }));
}

// Only this one file, not the catalogue: the probe bundle is compiled into a test binary.
const shortLoop: CatalogueSound = {
  id: "rain-242889",
  kind: "ambient",
  category: "rain",
  title: null,
  order: 1,
  seconds: 48.02,
  loop: { start: 41, end: 48, fade: 1.5 },
  src: rainUrl,
  bundled: true,
  bytes: null,
  number: null,
};

const elements: HTMLAudioElement[] = [];
let output: WebAudioOutput | null = null;
let engine: FocusSoundEngine | null = null;
let analyser: AnalyserNode | null = null;

function rms(): number | null {
  if (analyser === null) return null;
  const samples = new Float32Array(analyser.fftSize);
  analyser.getFloatTimeDomainData(samples);
  let sum = 0;
  for (const sample of samples) sum += sample * sample;
  return Math.sqrt(sum / samples.length);
}

document.addEventListener("pointerdown", () => {
  if (engine !== null) return;
  output = new WebAudioOutput({
    makeElement: () => {
      const element = new Audio();
      element.addEventListener("playing", () => report("sound-playing", { element: elements.indexOf(element) }));
      elements.push(element);
      return element;
    },
  });
  analyser = output.tap();
  analyser.fftSize = 32768;
  engine = new FocusSoundEngine({
    output,
    catalogue: () => [shortLoop],
    warn: (message) => report("sound-warning", { message }),
  });
  engine.play(shortLoop);
  report("sound-started");
});

setInterval(() => {
  report("sound-state", {
    visibility: document.visibilityState,
    status: engine?.status ?? null,
    clock: output?.now() ?? null,
    rms: rms(),
    elements: elements.map((element) => ({ paused: element.paused, time: element.currentTime, error: element.error?.message ?? null })),
  });
}, 1_000);

report("sound-ready", { loopStart: shortLoop.loop.start });
