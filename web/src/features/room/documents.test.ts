import { describe, expect, it } from "vitest";
import {
  InventorySchema,
  MilestonesSchema,
  RoomChoicesSchema,
  SHELF_SEEN_KEPT,
  ShelfSeenSchema,
  withItem,
  withSeen,
  EMPTY_INVENTORY,
} from "./documents";

// The room's documents come from phones and the server as well as from this build: each odd
// entry falls back on its own, and the rest of the document stands.

const AT = "2025-03-03T10:00:00.000Z";

describe("the room's documents", () => {
  it("keeps the valid choices and drops the rest one by one", () => {
    expect(RoomChoicesSchema.parse({ art: "cat", sofa: "none", rug: "Big Rug", attic: "box", desk: 3, theme: "midnight-loft" })).toEqual({
      art: "cat",
      sofa: "none",
      theme: "midnight-loft",
    });
  });

  it("keeps the inventory entries that make sense", () => {
    const inventory = InventorySchema.parse({
      items: {
        "art@cat": { count: 1, acquiredAt: AT },
        "sofa@velvet": { count: 0, acquiredAt: AT },
        "rug@round": { count: 1, acquiredAt: "yesterday" },
        "Bad Id": { count: 1, acquiredAt: AT },
        [`x${"a".repeat(64)}`]: { count: 1, acquiredAt: AT },
      },
    });
    expect(Object.keys(inventory.items)).toEqual(["art@cat"]);
  });

  it("reads odd milestone fields as their defaults without losing the claims", () => {
    const milestones = MilestonesSchema.parse({
      claimed: { days_7: AT, days_30: "soon" },
      counters: { textEdits: -1, shares: 2, themesUsed: ["midnight-loft", "midnight-loft", 7], widgetAdded: "yes", togetherByGroup: { g1: 3, g2: -2 } },
      floorBribes: ["2025-03-01", "2025-03-02", "nope", "2025-03-03", "2025-03-04"],
    });
    expect(milestones).toEqual({
      claimed: { days_7: AT },
      counters: { textEdits: 0, shares: 2, themesUsed: ["midnight-loft"], widgetAdded: false, togetherByGroup: { g1: 3 } },
      floorBribes: ["2025-03-01", "2025-03-02", "2025-03-03"],
    });
  });

  it("adds an item once: owning it again changes nothing", () => {
    const once = withItem(EMPTY_INVENTORY, "art@cat", AT);
    expect(withItem(once, "art@cat", "2026-01-01T00:00:00.000Z")).toBe(once);
  });

  it("remembers the last 64 keepsakes seen on the shelf", () => {
    const many = Array.from({ length: 70 }, (_, index) => `k${index}`);
    expect(ShelfSeenSchema.parse(many)).toEqual(many.slice(-SHELF_SEEN_KEPT));
    const seen = withSeen(many.slice(0, SHELF_SEEN_KEPT), ["k0", "new"]);
    expect([seen.length, seen.at(-2), seen.at(-1), seen.includes("k1")]).toEqual([SHELF_SEEN_KEPT, "k0", "new", false]);
  });
});
