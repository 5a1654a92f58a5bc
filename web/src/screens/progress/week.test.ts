import { describe, expect, it } from "vitest";
import { weekOf } from "./week";

describe("weekOf", () => {
  it.each([
    ["a Monday starts its own week", "2026-03-09", "2026-03-09"],
    ["a Wednesday", "2026-03-11", "2026-03-09"],
    ["a Sunday ends the week that began six days before", "2026-03-15", "2026-03-09"],
    ["across a month's end", "2026-04-02", "2026-03-30"],
    ["across a year's end", "2027-01-01", "2026-12-28"],
  ])("%s", (_, day, monday) => {
    const week = weekOf(day);
    expect(week[0]).toBe(monday);
    expect(week).toHaveLength(7);
    expect(week).toContain(day);
  });

  it("lists seven consecutive calendar days, Monday to Sunday", () => {
    expect(weekOf("2026-03-29")).toEqual(["2026-03-23", "2026-03-24", "2026-03-25", "2026-03-26", "2026-03-27", "2026-03-28", "2026-03-29"]);
  });
});
