// @vitest-environment happy-dom
import { atom } from "jotai/vanilla";
import { act, createElement } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { toastsAtom } from "../../app/toasts/toasts";
import { NO_FOCUS, focusTotalsSourceAtom, habitsAtom, toggleHabitToday } from "../../features/habits";
import { daysFrom, freshStores, habit, setClock } from "../../features/habits/testing";
import { cloudWalletAtom, installRoomRewards, keepsakeRevealsAtom, milestonesAtom, reconcileMilestones, roomChoicesAtom } from "../../features/room";
import { setLanguage } from "../../i18n";
import { setNow } from "../../time";
import { button, buttons, render, type Rendered } from "../testing";
import { KeepsakeHost } from "./KeepsakeHost";
import { KeepsakesScreen } from "./KeepsakesScreen";

let screen: Rendered | null = null;
let uninstall: () => void;

beforeEach(() => {
  vi.spyOn(console, "warn").mockImplementation(() => {});
  setLanguage("en");
  setClock("2025-03-03", 10);
  uninstall = installRoomRewards();
});

afterEach(async () => {
  await screen?.unmount();
  screen = null;
  uninstall();
  setNow(null);
  vi.restoreAllMocks();
});

async function show(entry = "/"): Promise<Rendered> {
  const store = freshStores();
  store.set(cloudWalletAtom, false);
  screen = await render(entry, { "/keepsakes": createElement(KeepsakesScreen) }, { store, always: createElement(KeepsakeHost) });
  return screen;
}

function dialogText(): string {
  return document.querySelector('[role="dialog"]')?.textContent ?? "";
}

async function press(name: string): Promise<void> {
  await act(async () => button(document.body, name).click());
}

describe("revealing keepsakes", () => {
  it("reveals each claim in turn, and 'Use it' puts the piece that came with it in the room", async () => {
    const { store } = await show();
    store.set(focusTotalsSourceAtom, atom({ ...NO_FOCUS, activeDays: new Set(daysFrom("2025-01-01", 30)) }));
    await act(async () => void reconcileMilestones(store));
    expect(dialogText()).toContain("Seven active days");
    expect(dialogText()).toContain("Mochi found it");
    await press("Continue");
    expect(dialogText()).toContain("Thirty active days");
    expect(dialogText()).toContain("+100 beans");
    expect(dialogText()).toContain("Moss walls came with it. Use them whenever you like.");
    await press("Use it");
    expect([store.get(roomChoicesAtom).wall, store.get(keepsakeRevealsAtom), document.querySelector('[role="dialog"]')]).toEqual(["moss", [], null]);
  });

  it("leaves the room as it is when the user says later", async () => {
    const { store } = await show();
    store.set(milestonesAtom, (milestones) => ({ ...milestones, claimed: { days_7: "2025-01-07T10:00:00.000Z" } }));
    store.set(focusTotalsSourceAtom, atom({ ...NO_FOCUS, activeDays: new Set(daysFrom("2025-01-01", 30)) }));
    await act(async () => void reconcileMilestones(store));
    await press("Later");
    expect([store.get(roomChoicesAtom).wall, document.querySelector('[role="dialog"]')]).toEqual([undefined, null]);
  });

  it("puts the reveal away for later on Escape, leaving the room as it is", async () => {
    const { store } = await show();
    store.set(focusTotalsSourceAtom, atom({ ...NO_FOCUS, activeDays: new Set(daysFrom("2025-01-01", 7)) }));
    await act(async () => void reconcileMilestones(store));
    expect(dialogText()).toContain("Seven active days");
    await act(async () => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));
    expect([store.get(keepsakeRevealsAtom), document.querySelector('[role="dialog"]')]).toEqual([[], null]);
  });

  it("shows nothing for claims that came from the server", async () => {
    const { store } = await show();
    await act(async () => store.set(milestonesAtom, (milestones) => ({ ...milestones, claimed: { days_30: "2025-02-01T10:00:00.000Z" } })));
    expect(document.querySelector('[role="dialog"]')).toBeNull();
  });

  it("takes the place of the paw stamp toast on the tick that found it", async () => {
    const { store } = await show();
    store.set(habitsAtom, [habit("h-1")]);
    await act(async () => void toggleHabitToday("h-1", store));
    expect(dialogText()).toContain("First habit done");
    expect(store.get(toastsAtom)).toEqual([]);
  });
});

describe("the keepsakes screen", () => {
  it("shows the next keepsake with its progress, the found ones with their cards and the rest to find", async () => {
    const { store, container } = await show("/keepsakes");
    await act(async () => {
      store.set(focusTotalsSourceAtom, atom({ sessions: 1, minutes: 45, activeDays: new Set(daysFrom("2025-02-25", 3)) }));
      reconcileMilestones(store);
      store.set(keepsakeRevealsAtom, []);
    });
    const sections = [...container.querySelectorAll("section")].map((section) => section.textContent ?? "");
    const next = sections.find((text) => text.startsWith("Next up")) ?? "";
    expect(next).toContain("First focus hour");
    expect(next).toContain("45 of 60 min");
    const found = sections.find((text) => text.startsWith("Found")) ?? "";
    expect(found).toContain("First focus session");
    expect(found).toContain("Found on 3 Mar 2025");
    const share = [...container.querySelectorAll("a")].find((link) => link.textContent?.includes("Share"));
    expect(share?.getAttribute("href")).toBe("/share?kind=keepsake&id=first_focus");
    const locked = sections.find((text) => text.startsWith("Still to find")) ?? "";
    expect(locked).toContain("Seven active days");
    expect(locked).toContain("3 of 7 days");
    expect(locked).not.toContain("Seven check-ins");
    expect(buttons(container, "Use it")).toEqual([]);
  });
});
