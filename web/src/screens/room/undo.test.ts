import { describe, expect, it } from "vitest";
import { pushUndo } from "./undo";

describe("Decorate's undo", () => {
  it("keeps the latest first and no more than its depth", () => {
    let stack = pushUndo([], {}, 2);
    stack = pushUndo(stack, { sofa: "cloud" }, 2);
    stack = pushUndo(stack, { sofa: "velvet" }, 2);
    expect(stack).toEqual([{ sofa: "velvet" }, { sofa: "cloud" }]);
  });

  it("doesn't remember the same room twice in a row", () => {
    const stack = pushUndo([{ rug: "kilim" }], { rug: "kilim" }, 10);
    expect(stack).toEqual([{ rug: "kilim" }]);
    expect(pushUndo(stack, { rug: "kilim", desk: "none" }, 10)).toHaveLength(2);
  });
});
