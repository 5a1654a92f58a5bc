import { describe, expect, it } from "vitest";
import { greetingFor } from "./greeting";

describe("greetingFor", () => {
  it.each([
    [0, "home.greeting.night"],
    [3, "home.greeting.night"],
    [4, "home.greeting.morning"],
    [11, "home.greeting.morning"],
    [12, "home.greeting.afternoon"],
    [16, "home.greeting.afternoon"],
    [17, "home.greeting.evening"],
    [21, "home.greeting.evening"],
    [22, "home.greeting.night"],
    [23, "home.greeting.night"],
  ])("at %i:00 says %s", (hour, key) => {
    expect(greetingFor(hour)).toBe(key);
  });
});
