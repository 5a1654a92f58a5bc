// @vitest-environment happy-dom
import { createElement } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { inAct, render, speak, waitFor, type Rendered } from "../../../screens/testing";
import { setNow } from "../../../time";
import { addHabit, toggleHabitToday } from "../../habits";
import { onboardingAtom } from "../../onboarding";
import { desktopWidgetPrefsAtom, type DesktopWidgetPayload } from "./desktopWidgets";
import { DesktopWidgetsHost, WIDGET_CLOCK_MS } from "./DesktopWidgetsHost";

// The host in a page inside the shell: the shell's object is in place before any module loads,
// as the shell injects it at document start. It records every call and lets a test deliver the
// widgets' clicks the way the shell relays them.
const shell = await vi.hoisted(async () => (await import("../testing")).installFakeShell());

/** Wednesday 11 March 2026, 09:30 local time. */
const T0 = new Date(2026, 2, 11, 9, 30).getTime();
let clock = T0;
let screen: Rendered | null = null;

const commands = () => shell.calls.map(([command]) => command);
const payloads = () => shell.calls.filter(([command]) => command === "desktop_widgets_payload_set").map(([, args]) => (args as { payload: DesktopWidgetPayload }).payload);
const sets = () => shell.calls.filter(([command]) => command === "desktop_widgets_set").map(([, args]) => (args as { kinds: string[] }).kinds);

async function tick(ms: number): Promise<void> {
  clock += ms;
  await inAct(() => vi.advanceTimersByTime(ms));
}

beforeEach(() => {
  localStorage.clear();
  shell.reset();
  clock = T0;
  setNow(() => clock);
  vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
});

afterEach(async () => {
  await screen?.unmount();
  screen = null;
  await speak("en");
  setNow(null);
  vi.useRealTimers();
});

describe("the desktop widgets host in the shell", () => {
  it("closes every widget and sends no payload while both are off", async () => {
    screen = await render("/", {}, { always: createElement(DesktopWidgetsHost) });
    await waitFor(() => expect(sets()).toEqual([[]]));
    await tick(WIDGET_CLOCK_MS);
    expect(commands()).toEqual(["desktop_widgets_set"]);
  });

  it("sends the kinds, then the payload, and again only when the text or the kinds change", async () => {
    screen = await render("/", {}, { always: createElement(DesktopWidgetsHost) });
    const { store } = screen;
    store.set(onboardingAtom, (record) => ({ ...record, completed: true }));
    const read = addHabit({ name: "Read", icon: "book", color: "accent", schedule: { type: "daily" } }, store)!;
    addHabit({ name: "Walk", icon: "walk", color: "accent", schedule: { type: "daily" } }, store);

    store.set(desktopWidgetPrefsAtom, { cat: true, today: false });
    await waitFor(() => expect(payloads()).toHaveLength(1));
    expect(commands()).toEqual(["desktop_widgets_set", "desktop_widgets_set", "desktop_widgets_payload_set"]);
    expect(sets()).toEqual([[], ["cat"]]);
    expect(payloads()[0]).toMatchObject({ state: "progress", headline: "0 of 2", remaining: [{ name: "Read" }, { name: "Walk" }], palette: { paper: "#F4ECE0" } });

    // The minute clock changes nothing on the card: nothing is sent.
    await tick(WIDGET_CLOCK_MS);
    await tick(WIDGET_CLOCK_MS);
    expect(payloads()).toHaveLength(1);

    // A second widget gets the same payload once it is there.
    store.set(desktopWidgetPrefsAtom, { cat: true, today: true });
    await waitFor(() => expect(payloads()).toHaveLength(2));
    expect(sets().at(-1)).toEqual(["cat", "today"]);
    expect(payloads()[1]).toEqual(payloads()[0]);

    toggleHabitToday(read.id, store);
    await waitFor(() => expect(payloads()).toHaveLength(3));
    expect(payloads()[2]).toMatchObject({ headline: "1 of 2", tapUrl: `whiskly://habits?highlight=${encodeURIComponent(payloads()[2]!.remaining[0]!.id)}` });

    await speak("de");
    await waitFor(() => expect(payloads()).toHaveLength(4));
    expect(payloads()[3]).toMatchObject({ headline: "1 von 2", caption: "erledigt" });

    store.set(desktopWidgetPrefsAtom, { cat: false, today: false });
    await waitFor(() => expect(sets().at(-1)).toEqual([]));
    toggleHabitToday(read.id, store);
    await tick(WIDGET_CLOCK_MS);
    expect(payloads()).toHaveLength(4);
  });

  it("speaks the neutral card in a newly chosen language at once", async () => {
    localStorage.setItem("whiskly\\desktop.widgets", JSON.stringify({ cat: true }));
    screen = await render("/", {}, { always: createElement(DesktopWidgetsHost) });
    await waitFor(() => expect(payloads()).toHaveLength(1));
    expect(payloads()[0]).toMatchObject({ state: "neutral", caption: "Tap to meet your cat.", pose: "box", tapUrl: "whiskly://" });
    expect(payloads()[0]!.poseUrl).toMatch(/\/classical\/loaf\.svg\b/);
    await speak("fr");
    await waitFor(() => expect(payloads()).toHaveLength(2));
    expect(payloads()[1]!.caption).toBe("Touche pour rencontrer ton chat.");
  });

  it("opens the screen a widget's link leads to", async () => {
    screen = await render("/you", {}, { always: createElement(DesktopWidgetsHost) });
    await waitFor(() => expect(shell.handlers.get("desktop-widget-link")?.size).toBe(1));
    shell.emit("desktop-widget-link", "whiskly://habits?highlight=a%20b");
    await waitFor(() => expect(screen!.place().pathname).toBe("/habits"));
    shell.emit("desktop-widget-link", "https://example.com/");
    await waitFor(() => expect(screen!.place().pathname).toBe("/"));
  });
});
