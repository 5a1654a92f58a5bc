import { mkdir } from "node:fs/promises";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { bestWeekday, habitCalendar } from "../src/features/habits/stats";
import { weekSummary } from "../src/features/progress/figures";
import { buildRecords } from "../src/features/progress/records";
import { seededHistory } from "../src/features/progress/testing";
import { dayBefore, launchChromium, openSeeded, READ, serveDesktopBundle, stored, TODAY, WALK, type DesktopBundle, type Opened } from "./support";

const KEEPSAKES = [
  "first_habit", "habits_10", "habits_50", "habits_100", "habits_250", "habits_500", "first_focus", "focus_1h", "focus_10h",
  "focus_25h", "focus_50h", "focus_100h", "checkin_7", "checkin_30", "days_7", "days_30", "days_100", "days_365", "launch_2026",
];

// The Progress tab as a user sees it, in the desktop edition in a real Chromium with the page's
// clock fixed on Wednesday 11 March 2026: a few weeks of walks and reading and two focus
// sessions give the week's figures and the cat's verdict; the user met the cat a year ago last
// Thursday, so the year card shows, and once closed stays closed after a reload; a habit's screen
// shows its month calendar and best weekday.

const screenshotDirectory = fileURLToPath(new URL("../../test-output/screens/progress/", import.meta.url));

let bundle: DesktopBundle;
let browser: Browser;

beforeAll(async () => {
  await mkdir(screenshotDirectory, { recursive: true });
  bundle = await serveDesktopBundle("progress");
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
  await bundle?.close();
});

function session(id: string, day: string, minutes: number) {
  const startedAt = new Date(`${day}T10:00:00`).getTime();
  return { id, startedAt, plannedMinutes: minutes, status: "completed", endedAt: startedAt + minutes * 60_000 };
}

/** Four weeks of walks ending yesterday, two evenings of reading, a focus session this week and one last week. */
function seededProfile(appearance: "light" | "dark"): Promise<Opened> {
  const walks = Array.from({ length: 28 }, (_, index) => dayBefore(28 - index));
  const logs = [
    ...walks.map((day) => ({ habitId: WALK.id, day, completedAt: `${day}T18:00:00.000Z` })),
    ...[dayBefore(2), dayBefore(1)].map((day) => ({ habitId: READ.id, day, completedAt: `${day}T21:00:00.000Z` })),
  ];
  return openSeeded(browser, bundle.server.origin, {
    entries: {
      "habits.list": JSON.stringify([WALK, READ]),
      "habits.logs": JSON.stringify(logs),
      "focus.history": JSON.stringify([session("f-this", dayBefore(2), 25), session("f-last", dayBefore(9), 50)]),
      "progress.meta": JSON.stringify({ metOn: "2025-03-05", yearCardSeenFor: null, bestStreaks: {} }),
      // The keepsakes these figures reach are found already, one of them within the year.
      milestones: JSON.stringify({
        claimed: Object.fromEntries(
          ["first_habit", "habits_10", "first_focus", "focus_1h", "checkin_7", "days_7", "launch_2026"].map((id) => [id, id === "first_habit" ? "2025-06-01T09:00:00.000Z" : "2026-03-01T09:00:00.000Z"]),
        ),
      }),
      settings: JSON.stringify({ appearance }),
    },
    context: { colorScheme: appearance },
    clock: "fixed",
  });
}

async function shoot(page: Page, name: string): Promise<void> {
  await page.evaluate(() => document.fonts.ready);
  await page.screenshot({ path: join(screenshotDirectory, `${name}.png`), fullPage: true });
}

describe("the Progress tab", () => {
  it.each(["light", "dark"] as const)("shows the week, the year card until it is closed, and a habit's calendar (%s)", async (appearance) => {
    const { context, page, problems } = await seededProfile(appearance);
    await page.goto(`${bundle.server.origin}/progress`);

    const year = page.locator(".progress-year");
    await year.getByRole("heading", { name: "A year with Mochi" }).waitFor();
    // The twelve months before March 2026: the walks of February and one keepsake found in June; the focus sessions fall in March.
    expect(await year.locator("li").allInnerTexts()).toEqual(["18 habits done", "18 days together", "1 keepsake found"]);
    await year.getByText("Mochi was there for all of it.").waitFor();

    const week = page.locator(".progress-week");
    await week.getByText("March 5 – 11").waitFor();
    const figures = await week.locator(".progress-week__figure").allInnerTexts();
    expect(figures.map((text) => text.replace(/\s+/g, " ").trim())).toEqual(["Days active 6/7", "Focus 25 min", "Habits kept 8"]);
    await week.getByText("Focus and habits, both. Mochi noticed.").waitFor();
    await page.getByText("Together since 5 March 2025").waitFor();
    await page.getByRole("link", { name: "Walk: 6 of the last 7 days" }).waitFor();
    await shoot(page, `tab-${appearance}`);
    await page.locator(".progress-weeks").scrollIntoViewIfNeeded();
    await shoot(page, `tab-week-${appearance}`);
    await page.getByRole("link", { name: /^Keepsakes/ }).scrollIntoViewIfNeeded();
    await shoot(page, `tab-habits-${appearance}`);

    await year.getByRole("button", { name: "Close the year card" }).click();
    await year.waitFor({ state: "detached" });
    expect((await stored<{ yearCardSeenFor: string | null }>(page, "progress.meta")).yearCardSeenFor).toBe("2026");
    await page.reload();
    await page.locator(".progress-week").getByText("Focus and habits, both. Mochi noticed.").waitFor();
    expect(await page.locator(".progress-year").count()).toBe(0);

    await page.getByRole("link", { name: "Walk: 6 of the last 7 days" }).click();
    // Four of each weekday in four weeks: Monday, the earliest, wins the tie.
    await page.getByText("You do this most on Mondays.").waitFor();
    await page.getByText("10 days done").waitFor();
    await shoot(page, `habit-${appearance}`);
    expect(problems).toEqual([]);
    await context.close();
  });

  it("shares the year card and the week as cards of their own (screenshots)", async () => {
    const { context, page, problems } = await seededProfile("light");
    await page.goto(`${bundle.server.origin}/progress`);
    await page.locator(".progress-year").getByRole("link", { name: "Share" }).click();
    const year = page.locator(".share-card--year");
    await year.getByRole("heading", { name: "A year with Mochi" }).waitFor();
    expect(page.url()).toContain("/share?kind=year&on=2026-03-05");
    // The same figures as the year card on the tab, told on the card with the day it is for.
    expect(await year.locator("li").allInnerTexts()).toEqual(["18 habits done", "18 days together", "1 keepsake found"]);
    await year.getByText("5 Mar 2026").waitFor();
    await year.getByText("Mochi was there for all of it.").waitFor();
    await shoot(page, "share-year");
    await page.getByRole("radio", { name: "Story 9:16" }).click();
    await page.locator(".share-card--year.share-card--story").waitFor();
    await shoot(page, "share-year-story");

    await page.goBack();
    await page.locator(".progress-week").getByRole("link", { name: "Share" }).click();
    const week = page.locator(".share-card--week");
    await week.getByRole("heading", { name: "March 5 – 11" }).waitFor();
    const figures = await week.locator(".share-card__figure-cell").allInnerTexts();
    expect(figures.map((text) => text.replace(/\s+/g, " ").trim())).toEqual(["Days active 6/7", "Focus 25 min", "Habits kept 8"]);
    await week.getByText("Focus and habits, both, this week. Mochi noticed.").waitFor();
    await shoot(page, "share-week");

    // Without the cat's name the week keeps its figures and drops the verdict, which names it.
    await page.getByRole("switch", { name: "Name Mochi on the card" }).uncheck();
    await week.getByText("My week", { exact: true }).waitFor();
    expect(await week.getByText("Mochi").count()).toBe(0);
    expect(problems).toEqual([]);
    await context.close();
  });

  it("shows the right week, year card and calendar at once with five years of history", async () => {
    const history = seededHistory(5, TODAY);
    const { context, page, problems } = await openSeeded(browser, bundle.server.origin, {
      entries: {
        "habits.list": JSON.stringify(history.habits),
        "habits.logs": JSON.stringify(history.logs),
        "focus.history": JSON.stringify(history.history),
        "progress.meta": JSON.stringify({ metOn: "2021-03-05", yearCardSeenFor: null, bestStreaks: {} }),
        milestones: JSON.stringify({ claimed: Object.fromEntries(KEEPSAKES.map((id) => [id, "2026-03-01T09:00:00.000Z"])) }),
      },
      clock: "fixed",
    });
    const week = weekSummary(buildRecords(history.habits, history.logs, history.history), TODAY);
    await page.goto(`${bundle.server.origin}/progress`);

    await page.locator(".progress-year").getByRole("heading", { name: "Five years with Mochi" }).waitFor();
    const figures = await page.locator(".progress-week__figure").allInnerTexts();
    expect(figures.map((text) => text.replace(/\s+/g, " ").trim())).toEqual([
      `Days active ${week.daysActive}/7`,
      `Focus ${Math.floor(week.focusMinutes / 60)} h ${week.focusMinutes % 60} min`.replace(/^0 h | 0 min$/, ""),
      `Habits kept ${week.habitsKept}`,
    ]);
    await shoot(page, "five-years");

    await page.goto(`${bundle.server.origin}/habit/h0`);
    const weekday = bestWeekday("h0", history.logs, TODAY);
    const march = habitCalendar(history.habits[0]!, history.logs, TODAY).at(-1)!;
    const weekdays = ["Sundays", "Mondays", "Tuesdays", "Wednesdays", "Thursdays", "Fridays", "Saturdays"];
    expect(weekday).not.toBeNull();
    await page.getByText(`You do this most on ${weekdays[weekday!]}.`).waitFor();
    await page.getByText(`${march.daysDone} days done`, { exact: true }).waitFor();
    expect(problems).toEqual([]);
    await context.close();
  });
});
