import { describe, expect, it } from "vitest";
import type { FoundKeepsake, Keepsake, Shelf } from "../../features/room";
import { roomArtManifest as art } from "./roomArtManifest";
import { roomPaint, shelfFigures } from "./roomLayers";

function pictureOf(layer: string, choices: Record<string, string>, version: "day" | "dark" = "day") {
  const item = roomPaint(art, choices, version).items.find((entry) => entry.kind === "picture" && entry.layer === layer);
  return item?.kind === "picture" ? item.placed : undefined;
}

describe("the room's paint list", () => {
  it("paints the wall first, then the scene, then the layers in the art's order", () => {
    const layers = roomPaint(art, {}, "day").items.map((item) => (item.kind === "wall" ? "wall" : item.layer));
    expect(layers).toEqual(art.paint.filter((layer) => layer === "wall" || layer === "scene" || art.defaults[layer] !== undefined));
  });

  it.each([
    ["a missing layer shows its default", "sofa", {}, "room/sofa/default.svg"],
    ["a chosen piece shows its own picture", "sofa", { sofa: "cloud" }, "room/sofa/cloud.svg"],
    ["a layer taken out shows nothing", "coffee_table", { coffee_table: "none" }, undefined],
    ["a piece this build doesn't know shows the default", "sofa", { sofa: "from_the_future" }, "room/sofa/default.svg"],
  ])("%s", (_, layer, choices, file) => {
    expect(pictureOf(layer, choices)?.file).toBe(file);
  });

  it("draws the night's pictures in the dark version", () => {
    expect(pictureOf("sofa", { sofa: "cloud" }, "dark")?.file).toBe("room/sofa/cloud.dark.svg");
    expect(pictureOf("scene", {}, "dark")?.file).toBe(art.scene.dark.file);
  });

  it("puts the table's decor on the floor when the coffee table is taken out", () => {
    const rest = art.restsOn.coffee_items!;
    const onTable = pictureOf("coffee_items", {})!;
    const onFloor = pictureOf("coffee_items", { coffee_table: "none" })!;
    expect(onFloor.y - onTable.y).toBe(rest.dropTo - rest.y);
    expect(onFloor.x).toBe(onTable.x);
  });

  it("paints the chosen wall colour and writes the poster only where a frame hangs", () => {
    const paint = roomPaint(art, { poster: "oak" }, "day", "#7f8f86");
    expect(paint.items[0]).toMatchObject({ kind: "wall", colour: "#7f8f86" });
    expect(paint.posterBox).toEqual(art.pieces["poster@oak"]!.textBox);
    expect(roomPaint(art, { poster: "none" }, "day").posterBox).toBeNull();
  });
});

function found(id: string, pose: string): FoundKeepsake {
  return { keepsake: { id, shelf: { pose } } as unknown as Keepsake, claimedAt: "2026-03-01T09:00:00.000Z" };
}

describe("the shelf's figures", () => {
  it("stands each found keepsake's foot on its place, prints on the line and the rest on the boards in order", () => {
    const [first, second] = Object.keys(art.keepsakes).filter((id) => art.keepsakes[id]!.shelf.pose !== "print");
    const shelf: Shelf = { line: [], boards: [[found(first!, "stand"), found(second!, "stand")], [], []] };
    const figures = shelfFigures(art, shelf);
    expect(figures.map((figure) => figure.id)).toEqual([first, second]);
    figures.forEach((figure, i) => {
      const drawn = art.keepsakes[figure.id]!.shelf;
      const scale = art.shelf.pxPerM / drawn.pxPerM;
      expect(figure.box.x + drawn.foot.x * scale).toBeCloseTo(art.shelf.places[i]!.x);
      expect(figure.box.y + drawn.foot.y * scale).toBeCloseTo(art.shelf.places[i]!.y);
    });
  });

  it("leaves out a keepsake the art has no figure for", () => {
    expect(shelfFigures(art, { line: [], boards: [[found("no_such_keepsake", "stand")], [], []] })).toEqual([]);
  });
});
