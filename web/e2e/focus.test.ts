import { mkdir } from "node:fs/promises";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchChromium, MINUTE, MORNING, openSeeded, serveDesktopBundle, stored, type DesktopBundle, type Opened, type StaticServer } from "./support";

// Focus sessions as a user runs them, in the desktop edition in a real Chromium: the ring set by
// keys, drag and wheel, a session that survives a reload in its middle, a pause and a resume that
// move the end by exactly the pause, finishing early, the result and its verdict, and a set's
// rest. The page's clock is Playwright's and stands still unless a test moves it, so minutes pass
// in no time and every clock on screen reads the same on every run.

const screenshotDirectory = fileURLToPath(new URL("../../test-output/focus/", import.meta.url));

let bundle: DesktopBundle;
let server: StaticServer;
let browser: Browser;

beforeAll(async () => {
  await mkdir(screenshotDirectory, { recursive: true });
  bundle = await serveDesktopBundle("focus");
  server = bundle.server;
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
  await bundle?.close();
});

/** A boundary's timer fires just after its moment; a test waits a little past it, as a user would. */
const SECOND = 1_000;

const HABITS = JSON.stringify([
  { id: "h-test-1", name: "Drink water", icon: "water", color: "habitBlue", schedule: { type: "daily" }, createdAt: "2026-03-01T09:00:00.000Z", archivedAt: null },
  { id: "h-test-2", name: "Read 10 pages", icon: "book", color: "accentSecondary", schedule: { type: "daily" }, createdAt: "2026-03-01T09:00:00.000Z", archivedAt: null },
]);

interface StoredSession {
  readonly id: string;
  readonly startedAt: number;
  readonly plannedMinutes: number;
  readonly status: string;
  readonly endedAt: number | null;
  readonly habitId: string | null;
  readonly intent: string | null;
  readonly pausedAt: number | null;
  readonly pausedMs: number;
  readonly coinsEarned: number;
  readonly outcome: string | null;
}

/** A fresh profile past first run with two habits, its store seeded before the first load, the clock still at `MORNING`. */
// The keepsakes a first session and a first tick bring are found already: their reveals would
// stand over the session layer these tests work (the keepsakes have their own tests).
const KEEPSAKES_FOUND = JSON.stringify({ claimed: { first_focus: "2026-03-01T09:00:00.000Z", first_habit: "2026-03-01T09:00:00.000Z" } });

function open(entries: Readonly<Record<string, string>> = {}): Promise<Opened> {
  return openSeeded(browser, server.origin, { entries: { "habits.list": HABITS, milestones: KEEPSAKES_FOUND, ...entries } });
}

/** A screenshot of the window as the user sees it, the screens scrolled back to the top first. */
async function shoot(page: Page, name: string): Promise<void> {
  await page.evaluate(() => document.fonts.ready);
  await page.evaluate(() => document.querySelectorAll(".w-screen__scroll, .w-sheet").forEach((element) => element.scrollTo(0, 0)));
  await page.screenshot({ path: join(screenshotDirectory, `${name}.png`), fullPage: false });
}

function layer(page: Page) {
  return page.getByRole("dialog", { name: "Focus session" });
}

function clock(page: Page) {
  return layer(page).getByRole("timer");
}

async function clockReads(page: Page, text: string): Promise<void> {
  await clock(page).filter({ hasText: new RegExp(`^${text}$`) }).waitFor();
}

async function openFocusTab(page: Page): Promise<void> {
  await page.goto(`${server.origin}/focus`);
  await page.getByRole("heading", { level: 1, name: "Focus" }).waitFor();
}

describe("a focus session", () => {
  it("is set on the ring, runs through a reload at the right time, and ends with its pay and the habit ticked", async () => {
    const { context, page, problems } = await open();
    await openFocusTab(page);
    const ring = page.getByRole("slider", { name: "Session length" });
    await expect(ring.getAttribute("aria-valuenow")).resolves.toBe("25");
    await page.getByText("Earn about 35 beans").waitFor();

    // The wheel, then a drag from the ring's bottom (an hour, half of the longest) round to its
    // left side (an hour and a half), then the keys.
    await ring.hover();
    await page.mouse.wheel(0, -100);
    await expect(ring.getAttribute("aria-valuenow")).resolves.toBe("30");
    const box = (await ring.boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height - 8);
    await page.mouse.down();
    await expect(ring.getAttribute("aria-valuenow")).resolves.toBe("60");
    await page.mouse.move(box.x + 8, box.y + box.height / 2, { steps: 6 });
    await page.mouse.up();
    await expect(ring.getAttribute("aria-valuenow")).resolves.toBe("90");
    await page.getByText("90:00").waitFor();
    await ring.press("Home");
    await expect(ring.getAttribute("aria-valuenow")).resolves.toBe("5");
    await ring.press("ArrowUp");
    await ring.press("ArrowDown");
    await page.getByText("Earn about 5 beans").waitFor();

    // One of today's habits, ticked at the end unless the switch says otherwise.
    await page.getByRole("button", { name: "Pick one of today's habits" }).click();
    const sheet = page.getByRole("dialog", { name: "Today's habits" });
    await shoot(page, "habit-sheet");
    await sheet.getByRole("button", { name: "Drink water" }).click();
    await sheet.waitFor({ state: "detached" });
    await expect(page.getByRole("switch", { name: "Check off the habit after focus" }).isChecked()).resolves.toBe(true);
    await shoot(page, "focus-tab");

    await page.getByRole("button", { name: "Start focus" }).click();
    await clockReads(page, "5:00");
    await expect(layer(page).getByText("Drink water").count()).resolves.toBe(1);
    const session = await stored<StoredSession>(page, "focus.current");
    expect(session).toMatchObject({ startedAt: MORNING.getTime(), plannedMinutes: 5, status: "running", habitId: "h-test-1", intent: "Drink water" });
    await expect(stored(page, "focus.prefs")).resolves.toEqual({ lastPresetMinutes: 5 });

    await page.clock.runFor(2 * MINUTE + 30_000);
    await clockReads(page, "2:30");
    await shoot(page, "running");

    // A reload in the middle: the session is shown again at once, where the clock says.
    await page.reload();
    await clockReads(page, "2:30");
    await expect(stored<StoredSession>(page, "focus.current")).resolves.toEqual(session);
    await page.clock.runFor(MINUTE);
    await clockReads(page, "1:30");

    // The end comes by itself, on its boundary timer.
    await page.clock.runFor(MINUTE + 30_000 + SECOND);
    await layer(page).getByRole("heading", { name: "5 min. Nicely done." }).waitFor();
    await layer(page).getByText("+5 beans").waitFor();
    await layer(page).getByText("Drink water is checked off").waitFor();
    await shoot(page, "result");
    await expect(stored(page, "focus.current")).resolves.toBeNull();
    const [kept] = await stored<StoredSession[]>(page, "focus.history");
    expect(kept).toMatchObject({ id: session.id, status: "completed", endedAt: MORNING.getTime() + 5 * MINUTE, coinsEarned: 5 });
    const logs = await stored<{ habitId: string; day: string }[]>(page, "habits.logs");
    expect(logs).toEqual([expect.objectContaining({ habitId: "h-test-1", day: "2026-03-11" })]);

    await layer(page).getByRole("button", { name: "Close" }).click();
    await layer(page).waitFor({ state: "detached" });
    await page.getByRole("button", { name: "Start focus" }).waitFor();
    expect(problems).toEqual([]);
    await context.close();
  });

  it("pauses and resumes, moving the end by exactly the pause, and finishes early with the user's verdict", async () => {
    const { context, page, problems } = await open();
    await openFocusTab(page);
    await page.getByRole("textbox", { name: "Intention" }).fill("  Draft the chapter  ");
    await page.getByRole("button", { name: "Start focus" }).click();
    await clockReads(page, "25:00");

    await page.clock.runFor(10 * MINUTE);
    await clockReads(page, "15:00");
    await layer(page).getByRole("button", { name: "Pause" }).click();
    await layer(page).getByText("Paused · saves and ends in 10:00").waitFor();
    await page.clock.runFor(3 * MINUTE);
    await layer(page).getByText("Paused · saves and ends in 7:00").waitFor();
    await clockReads(page, "15:00");
    await shoot(page, "paused");

    await layer(page).getByRole("button", { name: "Resume" }).click();
    const resumed = await stored<StoredSession>(page, "focus.current");
    expect(resumed).toMatchObject({ intent: "Draft the chapter", pausedAt: null, pausedMs: 3 * MINUTE });
    await page.clock.runFor(2 * MINUTE);
    await clockReads(page, "13:00");

    // Put away and brought back from another tab: the clock has gone on meanwhile.
    await layer(page).getByRole("button", { name: "Hide the session" }).click();
    await layer(page).waitFor({ state: "detached" });
    await page.getByRole("navigation", { name: "Main sections" }).getByRole("link", { name: "Home" }).click();
    await page.clock.runFor(MINUTE);
    await page.getByRole("navigation", { name: "Main sections" }).getByRole("link", { name: "Focus" }).click();
    await clockReads(page, "12:00");
    expect(new URL(page.url()).pathname).toBe("/");

    await layer(page).getByRole("button", { name: "Finish" }).click();
    await layer(page).getByRole("heading", { name: "13 min. Still counts." }).waitFor();
    // Thirteen minutes, and the day's bonus for passing ten.
    await layer(page).getByText("+23 beans").waitFor();
    await layer(page).getByText("With the day's bonus of 10").waitFor();
    await layer(page).getByRole("radio", { name: "Partly" }).click();
    await expect(layer(page).getByRole("radio", { name: "Partly" }).getAttribute("aria-checked")).resolves.toBe("true");
    await shoot(page, "finished-early");
    const [kept] = await stored<StoredSession[]>(page, "focus.history");
    // Planned to end at 25 minutes plus the 3 paused; finished at 16 minutes of clock time.
    expect(kept).toMatchObject({ status: "completed", endedAt: MORNING.getTime() + 16 * MINUTE, pausedMs: 3 * MINUTE, coinsEarned: 23, outcome: "partly" });

    // The result's card for sharing.
    await layer(page).getByRole("button", { name: "Share" }).click();
    await layer(page).waitFor({ state: "detached" });
    expect(new URL(page.url()).search).toBe("?kind=focus&min=13&day=2026-03-11");
    await page.getByText("Focus time with Mochi").waitFor();
    await page.getByText("13 min", { exact: true }).waitFor();
    await page.getByText("Focused on 11 Mar 2026").waitFor();
    await shoot(page, "share-card");
    expect(problems).toEqual([]);
    await context.close();
  });

  it.each([
    ["left after 40 seconds", "Leave", 40_000, "Under a minute doesn't count yet.", 0],
    ["started over after 3 minutes", "Start over", 3 * MINUTE, null, 1],
  ])("leaves no trace when %s, and keeps what counted otherwise", async (_, action, wait, title, historyLength) => {
    const { context, page, problems } = await open();
    await openFocusTab(page);
    await page.getByRole("button", { name: "Start focus" }).click();
    await clockReads(page, "25:00");
    await page.clock.runFor(wait);
    await layer(page).getByRole("button", { name: action }).click();
    if (title !== null) {
      await layer(page).getByRole("heading", { name: title }).waitFor();
      await expect(layer(page).getByRole("radiogroup").count()).resolves.toBe(0);
      await shoot(page, "too-short");
    } else {
      // A fresh session of the same length, and the minutes so far kept.
      await clockReads(page, "25:00");
      await expect(stored<StoredSession>(page, "focus.current")).resolves.toMatchObject({ startedAt: MORNING.getTime() + wait });
    }
    await expect(stored<StoredSession[]>(page, "focus.history").then((history) => history?.length ?? 0)).resolves.toBe(historyLength);
    expect(problems).toEqual([]);
    await context.close();
  });
});

/**
 * Listens to what the page sends to its speakers: everything connected to an audio destination
 * is also fed to an analyser, whose loudest sample `window.__soundPeak()` returns. Installed
 * before the page's own scripts, so the app's audio graph is built through it.
 */
const LISTEN_TO_SPEAKERS = `(() => {
  const connect = AudioNode.prototype.connect;
  const taps = new Map();
  function tapOf(context) {
    let tap = taps.get(context);
    if (!tap) {
      tap = context.createAnalyser();
      tap.fftSize = 2048;
      const mute = context.createGain();
      mute.gain.value = 0;
      connect.call(tap, mute);
      connect.call(mute, context.destination);
      taps.set(context, tap);
    }
    return tap;
  }
  AudioNode.prototype.connect = function (target, ...rest) {
    const result = connect.call(this, target, ...rest);
    if (target instanceof AudioDestinationNode) connect.call(this, tapOf(this.context));
    return result;
  };
  window.__soundPeak = () => {
    let peak = 0;
    for (const tap of taps.values()) {
      const samples = new Float32Array(tap.fftSize);
      tap.getFloatTimeDomainData(samples);
      for (const sample of samples) peak = Math.max(peak, Math.abs(sample));
    }
    return peak;
  };
})();`;

/** Waits, in real time, until the speakers are audible (or silent); sound runs on the audio clock, not the page's. */
async function speakers(page: Page, want: "audible" | "silent"): Promise<void> {
  const deadline = Date.now() + 15_000;
  let peak = 0;
  while (Date.now() < deadline) {
    peak = await page.evaluate(() => (window as unknown as { __soundPeak: () => number }).__soundPeak());
    if (want === "audible" ? peak > 0.01 : peak < 0.0005) return;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error(`the speakers never turned ${want} (peak ${peak})`);
}

describe("a session's sound", () => {
  it("is heard in the picker, plays through the session, pauses with it and stops at its end", async () => {
    const { context, page, problems } = await open();
    await context.addInitScript(LISTEN_TO_SPEAKERS);
    await openFocusTab(page);
    await page.getByRole("button", { name: /^No sound/ }).click();
    const sheet = page.getByRole("dialog", { name: "Sounds" });
    await sheet.getByRole("radio", { name: "Rain" }).click();
    await speakers(page, "audible");
    await sheet.getByRole("slider", { name: "Volume" }).fill("40");
    await shoot(page, "sound-picker");
    await sheet.getByRole("button", { name: "Close" }).click();
    await sheet.waitFor({ state: "detached" });
    // The taste ends with the picker; the choice stays.
    await speakers(page, "silent");
    await expect(stored(page, "focus.sound")).resolves.toEqual({ soundId: "rain-242889", volume: 0.4 });
    await page.getByRole("button", { name: /^Rain/ }).waitFor();

    await page.getByRole("button", { name: "Start focus" }).click();
    await clockReads(page, "25:00");
    await speakers(page, "audible");
    await layer(page).getByRole("button", { name: "Pause" }).click();
    await speakers(page, "silent");
    await layer(page).getByRole("button", { name: "Resume" }).click();
    await speakers(page, "audible");
    await page.clock.runFor(5 * MINUTE);
    await layer(page).getByRole("button", { name: "Finish" }).click();
    await layer(page).getByRole("heading", { name: "5 min. Still counts." }).waitFor();
    await speakers(page, "silent");
    expect(problems).toEqual([]);
    await context.close();
  });
});

describe("a pomodoro set", () => {
  it("rests after a round, starts the next early, and leaves with the rounds' pay", async () => {
    const { context, page, problems } = await open();
    await openFocusTab(page);
    await page.getByRole("switch", { name: "Pomodoro rounds" }).check();
    const ring = page.getByRole("slider", { name: "Round length" });
    await ring.press("Home");
    await expect(ring.getAttribute("aria-valuenow")).resolves.toBe("15");
    await page.getByText("4 rounds · 5 min rests").waitFor();
    await page.getByText("Earn about 70 beans over 4 rounds").waitFor();
    await ring.press("End");
    await page.getByText("4 rounds · 10 min rests").waitFor();
    await ring.press("Home");
    await shoot(page, "pomodoro-tab");
    await page.getByRole("button", { name: "Start 4 rounds" }).click();
    await layer(page).getByText("Round 1 of 4").waitFor();
    await clockReads(page, "15:00");

    await page.clock.runFor(15 * MINUTE + SECOND);
    await layer(page).getByText("Rest · round 2 next").waitFor();
    await layer(page).getByText("Round 1 done. Rest for 5 minutes.").waitFor();
    await clockReads(page, "4:59");
    await page.clock.runFor(MINUTE);
    await clockReads(page, "3:59");
    await shoot(page, "rest");

    await layer(page).getByRole("button", { name: "Start round 2 now" }).click();
    await layer(page).getByText("Round 2 of 4").waitFor();
    await layer(page).getByRole("switch", { name: "Finish after this round" }).check();
    await layer(page).getByText("Last round").waitFor();
    await page.clock.runFor(15 * MINUTE + SECOND);
    await layer(page).getByRole("heading", { name: "2 rounds. Still counts." }).waitFor();
    await layer(page).getByText("2 of 4 rounds · 30 min").waitFor();
    await layer(page).getByText("+40 beans").waitFor();
    await shoot(page, "set-result");
    await expect(stored(page, "focus.run")).resolves.toBeNull();
    expect(problems).toEqual([]);
    await context.close();
  });
});
