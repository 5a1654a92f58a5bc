import { describe, expect, it } from "vitest";
import { cardFileName } from "./cardImage";

describe("cardFileName", () => {
  it.each([
    [["paw stamp", "Drink water"], "square", "whiskly-paw-stamp-drink-water-square.png"],
    [["paw stamp", "Read 10 pages!"], "story", "whiskly-paw-stamp-read-10-pages-story.png"],
    // A name that is only punctuation leaves the kind and the format.
    [["paw stamps", "../.."], "square", "whiskly-paw-stamps-square.png"],
    [["paw stamp", "Günlük yürüyüş"], "square", "whiskly-paw-stamp-günlük-yürüyüş-square.png"],
    [["paw stamp", "水を飲む"], "square", "whiskly-paw-stamp-水を飲む-square.png"],
  ] as const)("names %j as a %s picture %s", (parts, format, expected) => {
    expect(cardFileName(parts, format)).toBe(expected);
  });
});
