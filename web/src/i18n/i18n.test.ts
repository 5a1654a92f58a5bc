import { describe, expect, it } from "vitest";
import { en } from "./en";
import { format, translator, type TextKey } from "./index";

describe("format", () => {
  it.each([
    ["Done {n} times", { n: 3 }, "Done 3 times"],
    ["{n}-{unit} streak", { n: 7, unit: "day" }, "7-day streak"],
    ["{cat} and {cat}", { cat: "Miso" }, "Miso and Miso"],
    ["{cat} gave me a paw stamp", {}, "{cat} gave me a paw stamp"],
    ["{min} min left", { min: 0 }, "0 min left"],
    // A value is inserted once and never read as a template itself.
    ["Hi {name}", { name: "{unit}", unit: "no" }, "Hi {unit}"],
    ["Hi {name}", { name: "$& $1" }, "Hi $& $1"],
  ])("%j with %j gives %j", (template, params, expected) => {
    expect(format(template, params)).toBe(expected);
  });
});

describe("translator", () => {
  it("falls back to English for a key the table lacks, and to the key when English lacks it too", () => {
    const partial = translator({ "ui.start.note": "die Katze döst" });
    expect(partial("ui.start.note")).toBe("die Katze döst");
    expect(partial("ui.app.name")).toBe(en["ui.app.name"]);
    expect(partial("ui.nowhere" as TextKey)).toBe("ui.nowhere");
  });
});
