import { describe, expect, it } from "vitest";
import { momentLink, parseMoment, type Moment } from "./moment";

describe("parseMoment", () => {
  it.each<[string, Moment]>([
    ["kind=keepsake&id=first-week", { kind: "keepsake", id: "first-week" }],
    ["kind=stamp&habit=h-abc-1&t=1", { kind: "stamp", habitId: "h-abc-1", threshold: 1, streak: false }],
    ["kind=stamp&habit=h-abc-1&t=1000", { kind: "stamp", habitId: "h-abc-1", threshold: 1000, streak: false }],
    ["kind=stamp&habit=h-abc-1&t=45&s=streak", { kind: "stamp", habitId: "h-abc-1", threshold: 45, streak: true }],
    // 8 is a streak of weeks; the habit decides whether that fits.
    ["kind=stamp&habit=h-abc-1&t=8&s=streak", { kind: "stamp", habitId: "h-abc-1", threshold: 8, streak: true }],
    ["kind=stamps&habit=h-abc-1&set=row", { kind: "stamps", habitId: "h-abc-1", set: "row" }],
    ["kind=stamps&habit=h-abc-1&set=all", { kind: "stamps", habitId: "h-abc-1", set: "all" }],
    ["kind=week", { kind: "week" }],
    ["kind=year&on=2026-03-01", { kind: "year", on: "2026-03-01" }],
    ["kind=detox&min=90&tries=0&day=2026-03-01", { kind: "detox", minutes: 90, tries: 0, day: "2026-03-01" }],
    ["kind=focus&min=1440&day=2026-03-01", { kind: "focus", minutes: 1440, day: "2026-03-01" }],
    ["kind=group&habit=h-1-g2", { kind: "group", habitId: "h-1-g2", source: null }],
    ["kind=group&habit=h-1-g2&source=finish", { kind: "group", habitId: "h-1-g2", source: "finish" }],
  ])("reads %s", (query, moment) => {
    expect(parseMoment(query)).toEqual(moment);
    // And the link the app writes for it names the same moment.
    expect(parseMoment(new URL(momentLink(moment), "http://localhost").search)).toEqual(moment);
  });

  it.each([
    ["no kind", ""],
    ["an unknown kind", "kind=poster"],
    ["a keepsake without its id", "kind=keepsake"],
    ["a stamp without its habit", "kind=stamp&t=3"],
    ["a stamp without its threshold", "kind=stamp&habit=h-1"],
    ["a kept threshold that isn't one", "kind=stamp&habit=h-1&t=4"],
    ["a streak threshold that is only a kept one", "kind=stamp&habit=h-1&t=3&s=streak"],
    ["a kept threshold that is only a streak one", "kind=stamp&habit=h-1&t=45"],
    ["a threshold with a sign", "kind=stamp&habit=h-1&t=+7"],
    ["a threshold with a fraction", "kind=stamp&habit=h-1&t=7.0"],
    ["a threshold with a blank", "kind=stamp&habit=h-1&t=%207"],
    ["an s other than streak", "kind=stamp&habit=h-1&t=7&s=kept"],
    ["a blank habit", "kind=stamps&habit=%20&set=row"],
    ["a set other than row or all", "kind=stamps&habit=h-1&set=some"],
    ["a year without its day", "kind=year"],
    ["a year day that isn't a day key", "kind=year&on=2026-3-1"],
    ["focus of no minutes", "kind=focus&min=0&day=2026-03-01"],
    ["focus of more than a day", "kind=focus&min=1441&day=2026-03-01"],
    ["focus without its day", "kind=focus&min=25"],
    ["detox with negative tries", "kind=detox&min=30&tries=-1&day=2026-03-01"],
    ["detox without tries", "kind=detox&min=30&day=2026-03-01"],
    ["a group from an unknown source", "kind=group&habit=h-1&source=elsewhere"],
  ])("refuses %s", (_, query) => {
    expect(parseMoment(query)).toBeNull();
  });
});
