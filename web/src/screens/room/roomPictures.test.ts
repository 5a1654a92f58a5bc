import { createStore } from "jotai";
import { describe, expect, it } from "vitest";
import type { AppJotaiStore } from "../../app/store";
import { roomChoicesAtom } from "../../features/room";
import { themeIdAtom } from "../../features/settings";
import { roomArtManifest as art } from "./roomArtManifest";
import { currentRoomFiles } from "./roomPictures";

function storeWith(choices: Record<string, string>, theme: "sage-morning" | "midnight-loft"): AppJotaiStore {
  const store = createStore() as AppJotaiStore;
  store.set(roomChoicesAtom, choices);
  store.set(themeIdAtom, theme);
  return store;
}

describe("the pictures decoded ahead of Home", () => {
  it("are those of the room as it stands, in the theme's version", () => {
    expect(currentRoomFiles(storeWith({ sofa: "cloud", coffee_table: "none" }, "sage-morning"))).toEqual(
      expect.arrayContaining(["room/scene.svg", "room/sofa/cloud.svg"]),
    );
    const dark = currentRoomFiles(storeWith({ sofa: "cloud" }, "midnight-loft"));
    expect(dark).toContain("room/sofa/cloud.dark.svg");
    expect(dark.filter((file) => !file.includes(".dark."))).toEqual([]);
    expect(currentRoomFiles(storeWith({ coffee_table: "none" }, "sage-morning")).some((file) => file.startsWith("room/coffee_table/"))).toBe(false);
  });

  it("are cut to each piece's own box: only the fixed scene spans the whole canvas", () => {
    const whole = art.canvas.width * art.canvas.height;
    const pieces = [...Object.values(art.defaults), ...Object.values(art.pieces)].flatMap((piece) => [piece.day, piece.dark]);
    const largest = Math.max(...pieces.map((placed) => placed.w * placed.h));
    expect(largest).toBeLessThan(whole / 2);
  });
});
