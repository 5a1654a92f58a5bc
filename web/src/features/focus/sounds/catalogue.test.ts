import { describe, expect, it } from "vitest";
import { BUNDLED_FOCUS_SOUNDS } from "./bundled";
import { buildCatalogue as build, cleanLoop, nextMusic, readRemoteSound, readRemoteSounds } from "./catalogue";

const buildCatalogue = (focusSounds: unknown) => build(focusSounds, BUNDLED_FOCUS_SOUNDS);

describe("cleanLoop", () => {
  it.each([
    // loop as given, seconds of the file, loop as played
    [{ start: 0, end: 48, fade: 4 }, 48.02, { start: 0, end: 48, fade: 4 }],
    [{ start: 1.25, end: 128.25, fade: 3 }, 130.31, { start: 1.25, end: 128.25, fade: 3 }],
    // start and end are kept within the file
    [{ start: -3, end: 90, fade: 2 }, 60, { start: 0, end: 60, fade: 2 }],
    // a loop shorter than 4 s plays the whole file
    [{ start: 10, end: 13, fade: 1 }, 60, { start: 0, end: 60, fade: 1 }],
    [{ start: 50, end: 40, fade: 1 }, 60, { start: 0, end: 60, fade: 1 }],
    // ... and for a file shorter than 4 s, a loop shorter than the file does too
    [{ start: 0.5, end: 2.5 }, 3, { start: 0, end: 3, fade: 1 }],
    // a missing fade is 1 s; a fade is at least 50 ms and at most a third of the loop
    [{ start: 0, end: 30 }, 30, { start: 0, end: 30, fade: 1 }],
    [{ start: 0, end: 30, fade: 0 }, 30, { start: 0, end: 30, fade: 0.05 }],
    [{ start: 0, end: 30, fade: 20 }, 30, { start: 0, end: 30, fade: 10 }],
    [{ start: 0, end: 6, fade: 3 }, 6, { start: 0, end: 6, fade: 2 }],
    // missing or unusable parts take the whole file
    [undefined, 23.1, { start: 0, end: 23.1, fade: 1 }],
    [{ start: Number.NaN, end: Number.POSITIVE_INFINITY }, 20, { start: 0, end: 20, fade: 1 }],
  ])("%o in %s s → %o", (loop, seconds, expected) => {
    expect(cleanLoop(loop, seconds)).toEqual(expected);
  });
});

describe("remote entries", () => {
  const good = { id: "rain-2", kind: "ambient", category: "rain", seconds: 60 };
  it.each([
    ["a minimal ambient entry", good, { id: "rain-2", kind: "ambient", category: "rain", seconds: 60 }],
    ["music", { id: "m", kind: "music", category: "music", seconds: 90 }, { id: "m", kind: "music", category: "music", seconds: 90 }],
    ["every optional field", { ...good, title: " Soft rain ", order: 3, loop: { start: 1, end: 50, fade: 2 }, url: "https://cdn.example.com/s/rain-2.m4a", bytes: 1200, hidden: false, bundled: false },
      { ...good, title: "Soft rain", order: 3, loop: { start: 1, end: 50, fade: 2 }, url: "https://cdn.example.com/s/rain-2.m4a", bytes: 1200, hidden: false }],
    ["an id with capitals", { ...good, id: "Rain" }, null],
    ["an id with a space", { ...good, id: "soft rain" }, null],
    ["an empty id", { ...good, id: "" }, null],
    ["no id", { kind: "ambient", category: "rain", seconds: 60 }, null],
    ["an unknown category", { ...good, category: "ocean" }, null],
    ["music with an ambient category", { ...good, kind: "music" }, null],
    ["ambient in the music category", { ...good, category: "music" }, null],
    ["an unknown kind", { ...good, kind: "podcast" }, null],
    ["no length", { id: "x", kind: "ambient", category: "rain" }, null],
    ["a zero length", { ...good, seconds: 0 }, null],
    ["a length as text", { ...good, seconds: "60" }, null],
    ["not an object", "rain", null],
    // optional fields of the wrong form count as absent
    ["a plain http url", { ...good, url: "http://cdn.example.com/rain.m4a" }, good],
    ["a url that isn't one", { ...good, url: "https://" }, good],
    ["a javascript url", { ...good, url: "javascript:alert(1)" }, good],
    ["an order as text", { ...good, order: "1" }, good],
    ["a fractional byte count", { ...good, bytes: 1.5 }, good],
    ["a loop that isn't an object", { ...good, loop: [0, 10] }, good],
    ["a loop with a bad part", { ...good, loop: { start: "0", end: 40 } }, { ...good, loop: { end: 40 } }],
    ["an empty title", { ...good, title: "  " }, good],
    ["hidden as text", { ...good, hidden: "yes" }, good],
  ])("%s", (_, entry, expected) => {
    expect(readRemoteSound(entry)).toEqual(expected);
  });

  it("keeps the first of entries that share an id and skips what isn't a list", () => {
    const sounds = readRemoteSounds({
      sounds: [
        { id: "a", kind: "ambient", category: "wind", seconds: 10, order: 1 },
        { id: "a", kind: "ambient", category: "wind", seconds: 10, order: 2 },
        { id: "bad" },
        { id: "b", kind: "ambient", category: "cafe", seconds: 10 },
      ],
    });
    expect(sounds.map((sound) => [sound.id, sound.order])).toEqual([
      ["a", 1],
      ["b", undefined],
    ]);
    for (const nothing of [undefined, null, [], { sounds: {} }, { sounds: "x" }]) expect(readRemoteSounds(nothing)).toEqual([]);
  });
});

describe("the catalogue", () => {
  const ids = (focusSounds: unknown) => buildCatalogue(focusSounds).map((sound) => sound.id);

  it("without remote settings is the bundled list in its order", () => {
    const catalogue = buildCatalogue(undefined);
    expect(catalogue.map((sound) => sound.id)).toEqual(BUNDLED_FOCUS_SOUNDS.map((sound) => sound.id));
    expect(catalogue.every((sound) => sound.bundled && sound.number === null)).toBe(true);
    expect(catalogue.find((sound) => sound.id === "music-down-time")?.title).toBe("Down Time");
  });

  it("applies remote order and loop, removes hidden sounds and adds remote-only ones with a url", () => {
    const catalogue = buildCatalogue({
      sounds: [
        // moved first, with a longer fade; the remote length is not ours to change
        { id: "night-530299", kind: "ambient", category: "night", seconds: 5, order: 0, loop: { fade: 6 } },
        { id: "purr-866343", kind: "ambient", category: "purr", seconds: 23.1, hidden: true },
        { id: "rain-soft", kind: "ambient", category: "rain", seconds: 64, order: 2, url: "https://cdn.example.com/rain-soft.m4a", bytes: 900000 },
        { id: "cafe-1", kind: "ambient", category: "cafe", seconds: 64, order: 3 },
        { id: "train-1", kind: "ambient", category: "train", seconds: 64, url: "https://cdn.example.com/train.m4a" },
      ],
    });
    expect(catalogue.map((sound) => sound.id)).toEqual([
      "night-530299",
      "rain-242889",
      "rain-soft",
      "fireplace-444920",
      "forest-826326",
      "stream-546095",
      "brown-noise-737409",
      "music-down-time",
      "music-theta-frequency",
      "train-1",
    ]);
    const night = catalogue[0]!;
    expect(night.seconds).toBe(71.22);
    expect(night.loop).toEqual({ start: 0, end: 71, fade: 6 });
    const soft = catalogue[2]!;
    expect(soft).toMatchObject({ bundled: false, src: "https://cdn.example.com/rain-soft.m4a", bytes: 900000 });
    // Two rain sounds now: numbered in catalogue order; the others stay unnumbered.
    expect(catalogue.filter((sound) => sound.number !== null).map((sound) => [sound.id, sound.number])).toEqual([
      ["rain-242889", 1],
      ["rain-soft", 2],
    ]);
  });

  it("sorts equal orders by id", () => {
    expect(
      ids({
        sounds: [
          { id: "wind-b", kind: "ambient", category: "wind", seconds: 9, order: 1, url: "https://x.example/b.m4a" },
          { id: "wind-a", kind: "ambient", category: "wind", seconds: 9, order: 1, url: "https://x.example/a.m4a" },
        ],
      }).slice(0, 3),
    ).toEqual(["rain-242889", "wind-a", "wind-b"]);
  });

  it("music moves on in catalogue order, round the end, past tracks that can't play", () => {
    const catalogue = buildCatalogue({
      sounds: [{ id: "music-late", kind: "music", category: "music", seconds: 90, order: 50, url: "https://x.example/m.m4a" }],
    });
    const byId = (id: string) => catalogue.find((sound) => sound.id === id)!;
    expect(nextMusic(catalogue, byId("music-down-time")).id).toBe("music-theta-frequency");
    expect(nextMusic(catalogue, byId("music-late")).id).toBe("music-down-time");
    expect(nextMusic(catalogue, byId("music-down-time"), (sound) => sound.id !== "music-theta-frequency").id).toBe("music-late");
    expect(nextMusic(catalogue, byId("music-down-time"), () => false).id).toBe("music-down-time");
  });
});
