import { describe, expect, it } from "vitest";
import { translatorFor } from "../../i18n";
import { catalogIn } from "./builtIn";
import { EMPTY_INVENTORY, EMPTY_MILESTONES } from "./documents";
import { EMPTY_TOTALS } from "../habits";
import {
  foundKeepsakes,
  lockedKeepsakes,
  metricsOf,
  newOnShelf,
  nextKeepsake,
  shelfOf,
  type KeepsakeFigures,
  type Metrics,
} from "./keepsakes";
import { keepsakeProgress } from "./texts";

const catalog = catalogIn("en");
const keepsake = (id: string) => catalog.keepsakesById.get(id)!;

function figures(metrics: Partial<Metrics>): KeepsakeFigures {
  const base = metricsOf(EMPTY_TOTALS, EMPTY_MILESTONES, EMPTY_INVENTORY, catalog);
  return { metrics: { ...base, ...metrics }, activeDays: new Set() };
}

describe("progress in words", () => {
  it.each<[string, number, string, string]>([
    ["focus_1h", 45, "45 of 60 min", "45 of 60 min"],
    ["focus_1h", 75, "60 of 60 min", "60 of 60 min"],
    ["focus_10h", 130, "2 of 10 h", "2 of 10 h"],
    ["focus_10h", 59, "0 of 10 h", "0 of 10 h"],
    ["days_7", 3, "3 of 7", "3 of 7 days"],
    ["first_habit", 0, "0 of 1", "0 of 1 habit"],
    ["habits_10", 4, "4 of 10", "4 of 10 habits"],
  ])("%s at %d reads %s", (id, value, bar, full) => {
    const progress = keepsakeProgress(keepsake(id), value, "en", translatorFor("en"));
    expect([progress.bar, progress.full]).toEqual([bar, full]);
  });

  it("writes the numbers the way the language does", () => {
    expect(keepsakeProgress(keepsake("habits_500"), 1, "en", translatorFor("en")).bar).toBe("1 of 500");
    expect(keepsakeProgress(keepsake("focus_100h"), 6000, "th", translatorFor("en")).bar).toBe("100 of 100 h");
  });
});

describe("the next keepsake", () => {
  it.each<[string, Partial<Metrics>, string]>([
    ["nothing done: the smallest targets tie at nothing, the first smallest wins", {}, "first_habit"],
    ["the one furthest along", { habitsCompleted: 5, activeDays: 6 }, "days_7"],
    ["a tie in progress going to the smaller target", { habitsCompleted: 5, focusMinutes: 30, activeDays: 0 }, "habits_10"],
    ["past the reached ones, whose tracks go on at their next step", { habitsCompleted: 10, focusSessions: 1, focusMinutes: 60, activeDays: 7 }, "days_30"],
  ])("%s", (_case, metrics, id) => {
    const claimed = Object.fromEntries(
      catalog.keepsakes.filter((entry) => (metrics[entry.metric] ?? 0) >= entry.target).map((entry) => [entry.id, "2025-01-01T00:00:00.000Z"]),
    );
    expect(nextKeepsake(catalog, figures(metrics), claimed, "2025-03-03", false)?.id).toBe(id);
  });

  it("takes an event keepsake first while its window is open", () => {
    expect(nextKeepsake(catalog, figures({ habitsCompleted: 9 }), {}, "2026-12-01", false)?.id).toBe("launch_2026");
    expect(nextKeepsake(catalog, figures({ habitsCompleted: 9 }), {}, "2026-12-25", false)?.id).toBe("habits_10");
  });

  it("leaves the quiet days out where there is no detox", () => {
    const quietAhead = figures({ quietDays: 6, habitsCompleted: 1, activeDays: 1 });
    const claimed = { first_habit: "2025-01-01T00:00:00.000Z", detox_first: "2025-01-01T00:00:00.000Z" };
    expect(nextKeepsake(catalog, quietAhead, claimed, "2025-03-03", true)?.id).toBe("detox_7");
    expect(nextKeepsake(catalog, quietAhead, claimed, "2025-03-03", false)?.id).not.toMatch(/^detox/);
  });
});

describe("found and locked keepsakes", () => {
  const claimed = {
    habits_10: "2025-02-01T10:00:00.000Z",
    checkin_7: "2025-01-05T10:00:00.000Z",
    first_habit: "2025-01-01T10:00:00.000Z",
  };

  it("lists the found ones newest first, retired ones among them", () => {
    expect(foundKeepsakes(catalog, claimed).map((entry) => entry.keepsake.id)).toEqual(["habits_10", "checkin_7", "first_habit"]);
  });

  it("lists the locked ones event first, without the claimed or the retired", () => {
    const locked = lockedKeepsakes(catalog, claimed, "2026-12-01").map((entry) => entry.id);
    expect(locked.slice(0, 2)).toEqual(["launch_2026", "habits_50"]);
    expect(locked.filter((id) => id in claimed || id.startsWith("checkin"))).toEqual([]);
  });
});

describe("the shelf", () => {
  const at = (day: number) => `2025-01-${String(day).padStart(2, "0")}T10:00:00.000Z`;
  const ids = ["first_habit", "first_text", "habits_10", "first_share", "days_7", "first_focus", "widget_added", "focus_1h", "days_30", "habits_50", "props_10"];
  const found = foundKeepsakes(catalog, Object.fromEntries(ids.map((id, index) => [id, at(index + 1)])));

  it("hangs three prints on the line and stands six on the boards, in the order found", () => {
    const shelf = shelfOf(found);
    expect(shelf.line.map((entry) => entry.keepsake.id)).toEqual(["first_text", "first_share", "widget_added"]);
    expect(shelf.boards.map((board) => board.map((entry) => entry.keepsake.id))).toEqual([
      ["first_habit", "habits_10"],
      ["days_7", "first_focus"],
      ["focus_1h", "days_30"],
    ]);
  });

  it.each<[string, readonly string[], number | null, string[]]>([
    ["nothing before the shelf was ever opened", [], null, []],
    ["claims from the opening on, less those seen", ["habits_50"], Date.parse(at(10)), ["props_10"]],
    ["a claim just before the opening, within the slack", [], Date.parse(at(11)) + 4_000, ["props_10"]],
  ])("marks %s as new", (_case, seen, since, marked) => {
    expect([...newOnShelf(found, seen, since)].sort()).toEqual(marked);
  });
});
