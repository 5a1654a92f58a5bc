import { describe, expect, it } from "vitest";
import { firstRunRedirect, habitsRedirect, parentPath, shellOnlyRedirect } from "./redirects";

describe("firstRunRedirect", () => {
  const desktop = { isDesktop: true, onboards: false };
  const onboardingBuild = { isDesktop: false, onboards: true };
  const browserWithoutOnboarding = { isDesktop: false, onboards: false };

  it.each([
    ["desktop, first run", { completed: false, signInGate: false }, desktop, "/welcome"],
    ["desktop, signed out", { completed: false, signInGate: true }, desktop, "/welcome"],
    ["desktop, done", { completed: true, signInGate: false }, desktop, null],
    ["onboarding build, first run", { completed: false, signInGate: false }, onboardingBuild, "/onboarding"],
    ["onboarding build, sent to the sign-in gate", { completed: false, signInGate: true }, onboardingBuild, "/welcome"],
    ["onboarding build, done", { completed: true, signInGate: true }, onboardingBuild, null],
    ["a build that doesn't onboard", { completed: false, signInGate: false }, browserWithoutOnboarding, "/welcome"],
  ] as const)("%s → %s", (_, state, build, expected) => {
    expect(firstRunRedirect(state, build)).toBe(expected);
  });
});

describe("habitsRedirect", () => {
  it.each([
    ["", "/"],
    ["?highlight=h-lq3x-1", "/?highlight=h-lq3x-1"],
    ["?highlight=a%20b&tab=old", "/?highlight=a+b"],
    ["?highlight=", "/"],
    ["?other=1", "/"],
  ])("%j → %s", (search, expected) => {
    expect(habitsRedirect(search)).toBe(expected);
  });
});

describe("shellOnlyRedirect", () => {
  it("keeps the shell's screens inside the shell and sends a browser to the You hub", () => {
    expect(shellOnlyRedirect(true)).toBeNull();
    expect(shellOnlyRedirect(false)).toBe("/you");
  });
});

describe("parentPath", () => {
  it.each([
    ["/you/settings", "/you"],
    ["/you/menu-bar", "/you"],
    ["/you/ticket/42", "/you/support"],
    ["/you", "/"],
    ["/friends", "/you"],
    ["/add/mika", "/friends"],
    ["/group/g-1", "/friends"],
    ["/room/u-7", "/friends"],
    ["/voice-room", "/friends"],
    ["/keepsakes", "/progress"],
    ["/habit/h-1", "/"],
    ["/archive", "/"],
    ["/dev/sheets", "/you"],
    ["/somewhere/else", "/"],
  ])("%s goes back to %s", (path, parent) => {
    expect(parentPath(path)).toBe(parent);
  });
});
