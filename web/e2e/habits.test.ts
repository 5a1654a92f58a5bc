import { copyFile, mkdir, mkdtemp, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchChromium, MORNING, openSeeded, serveDesktopBundle, stored, type DesktopBundle, type Opened, type StaticServer } from "./support";

// Habits as a user keeps them, in the desktop edition in a real Chromium: adding from a template
// and from scratch, ticking, reordering, the limit of active habits, the archive, the habit
// screen, and a paw stamp card saved as a picture. The page's clock is set to one morning, so
// "today" and every date on screen are the same on every run.

const screenshotDirectory = fileURLToPath(new URL("../../test-output/habits/", import.meta.url));

let bundle: DesktopBundle;
let downloads: string;
let server: StaticServer;
let browser: Browser;

beforeAll(async () => {
  downloads = await mkdtemp(join(tmpdir(), "whiskly-habits-downloads-"));
  await mkdir(screenshotDirectory, { recursive: true });
  bundle = await serveDesktopBundle("habits");
  server = bundle.server;
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
  await bundle?.close();
  if (downloads) await rm(downloads, { recursive: true, force: true });
});

const TODAY = "2026-03-11";

interface StoredHabit {
  readonly id: string;
  readonly name: string;
  readonly icon: string;
  readonly color: string;
  readonly schedule: { readonly type: string; readonly days?: readonly number[]; readonly times?: number };
  readonly createdAt: string;
  readonly archivedAt: string | null;
}

function habit(n: number, name: string, extra: Partial<StoredHabit> = {}): StoredHabit {
  return { id: `h-test-${n}`, name, icon: "heart", color: "accent", schedule: { type: "daily" }, createdAt: "2026-03-01T09:00:00.000Z", archivedAt: null, ...extra };
}

// The keepsakes a first tick and a first share bring are found already: their reveals would
// stand over the screens these tests work (the keepsakes have their own tests).
const KEEPSAKES_FOUND = JSON.stringify({ claimed: { first_habit: "2026-03-01T09:00:00.000Z", first_share: "2026-03-01T09:00:00.000Z" } });

/** A fresh profile whose store holds `entries` before the first load, with the clock at `MORNING`. */
function open(entries: Readonly<Record<string, string>> = {}, appearance: "light" | "dark" = "light"): Promise<Opened> {
  return openSeeded(browser, server.origin, { entries: { milestones: KEEPSAKES_FOUND, ...entries }, context: { acceptDownloads: true, colorScheme: appearance }, clock: "fixed" });
}

/** A screenshot of the window as the user sees it, scrolled back to the top first unless `scrolled`. */
async function shoot(page: Page, name: string, scrolled = false): Promise<void> {
  await page.evaluate(() => document.fonts.ready);
  if (!scrolled) await page.evaluate(() => document.querySelectorAll(".w-screen, .w-sheet").forEach((element) => element.scrollTo(0, 0)));
  await page.screenshot({ path: join(screenshotDirectory, `${name}.png`), fullPage: false });
}

function todayList(page: Page) {
  return page.getByRole("list", { name: "Today", exact: true });
}

function tick(page: Page, name: string) {
  return page.getByRole("checkbox", { name: `${name} done today` });
}

function beans(page: Page, n: number) {
  return page.getByLabel(`${n} beans`, { exact: true });
}

/** The size a PNG file says it has, from its header. */
async function pngSize(path: string): Promise<{ width: number; height: number }> {
  const bytes = await readFile(path);
  expect(bytes.subarray(1, 4).toString("latin1")).toBe("PNG");
  return { width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20) };
}

describe("keeping habits", () => {
  it("adds three habits, one from a template, ticks one, reorders them, and finds it all after a reload", async () => {
    const { context, page, problems } = await open();
    await page.goto(`${server.origin}/`);
    await page.getByRole("heading", { name: "No habits yet" }).waitFor();
    await beans(page, 100).waitFor();

    // From a template.
    await page.getByRole("link", { name: "Add a habit" }).click();
    const sheet = page.getByRole("dialog");
    await sheet.getByRole("heading", { name: "New habit" }).waitFor();
    await sheet.getByRole("listitem").filter({ hasText: "Drink water" }).click();
    await expect(sheet.getByRole("textbox", { name: "Name" }).inputValue()).resolves.toBe("Drink water");
    await sheet.getByRole("button", { name: "Add habit" }).click();
    await sheet.waitFor({ state: "detached" });
    // The new habit is the one the home screen points at.
    const first = await stored<StoredHabit[]>(page, "habits.list");
    expect(new URL(page.url()).search).toBe(`?highlight=${first[0]!.id}`);
    await expect(page.locator(".habit-row--marked").textContent()).resolves.toContain("Drink water");

    // From scratch: the name says what's wrong as it is typed, and a custom colour is taken.
    await page.getByRole("link", { name: "Add a habit" }).click();
    const name = sheet.getByRole("textbox", { name: "Name" });
    await name.fill("Stretch after lunch, slowly!!");
    await sheet.getByText("Keep it to 24 characters.").waitFor();
    await expect(sheet.getByRole("button", { name: "Add habit" }).isEnabled()).resolves.toBe(true);
    await name.fill("  Stretch   after lunch ");
    await expect(sheet.getByText("Keep it to 24 characters.").count()).resolves.toBe(0);
    await sheet.getByRole("button", { name: "All icons" }).click();
    await sheet.getByRole("radiogroup", { name: "Body" }).getByRole("radio", { name: "Weights" }).click();
    await sheet.getByRole("textbox", { name: "Your own colour, as a hex code" }).fill("abc");
    await expect(sheet.getByRole("radio", { name: "Your own colour" }).getAttribute("aria-checked")).resolves.toBe("true");
    await shoot(page, "form-icons-light", true);
    await shoot(page, "form-light");
    await sheet.getByRole("button", { name: "Add habit" }).click();
    await sheet.waitFor({ state: "detached" });

    // Two days a week: welcome today, but not counted until done.
    await page.getByRole("link", { name: "Add a habit" }).click();
    await name.fill("Call Grandma");
    await sheet.getByRole("radio", { name: "Days a week" }).click();
    await sheet.getByRole("button", { name: "Fewer days" }).click();
    await sheet.getByText("2 days a week").waitFor();
    await sheet.getByRole("button", { name: "Add habit" }).click();
    await sheet.waitFor({ state: "detached" });

    await todayList(page).getByRole("listitem").nth(2).waitFor();
    await page.getByText("0 of 2 done today").waitFor();
    await tick(page, "Drink water").click();
    await page.getByText("1 of 2 done today").waitFor();
    await beans(page, 110).waitFor();
    await expect(tick(page, "Drink water").getAttribute("aria-checked")).resolves.toBe("true");

    // Reordering moves a habit among the active ones and keeps the new order.
    await page.getByRole("button", { name: "Reorder" }).click();
    await page.getByRole("button", { name: "Move Call Grandma up" }).click();
    await page.getByRole("button", { name: "Done" }).click();
    await shoot(page, "home-light");

    await page.reload();
    await todayList(page).getByRole("listitem").nth(2).waitFor();
    await expect(todayList(page).locator(".habit-row__name").allTextContents()).resolves.toEqual(["Drink water", "Call Grandma", "Stretch after lunch"]);
    await expect(tick(page, "Drink water").getAttribute("aria-checked")).resolves.toBe("true");
    await page.getByText("1 of 2 done today").waitFor();
    await beans(page, 110).waitFor();
    const habits = await stored<StoredHabit[]>(page, "habits.list");
    expect(habits.map(({ name, icon, color, schedule }) => ({ name, icon, color, schedule }))).toEqual([
      { name: "Drink water", icon: "water", color: "accent", schedule: { type: "daily" } },
      { name: "Call Grandma", icon: "call", color: "accent", schedule: { type: "weekly", times: 2 } },
      { name: "Stretch after lunch", icon: "dumbbell", color: "#AABBCC", schedule: { type: "daily" } },
    ]);
    expect(await stored<unknown[]>(page, "habits.logs")).toEqual([expect.objectContaining({ habitId: habits[0]!.id, day: TODAY, coins: 10 })]);
    expect(problems).toEqual([]);
    await context.close();
  });

  it("shows the limit message when a ninth habit is added or brought back", async () => {
    const active = Array.from({ length: 8 }, (_, n) => habit(n + 1, `Habit ${n + 1}`));
    const resting = habit(9, "Juggle", { archivedAt: "2026-03-05T09:00:00.000Z" });
    const { context, page, problems } = await open({ "habits.list": JSON.stringify([...active, resting]) });
    await page.goto(`${server.origin}/habit/new`);
    const sheet = page.getByRole("dialog");
    await sheet.getByRole("alert").filter({ hasText: "8 of 8 active. Archive one first." }).waitFor();
    await expect(sheet.getByRole("button", { name: "Add habit" }).isDisabled()).resolves.toBe(true);

    await page.goto(`${server.origin}/archive`);
    await page.getByRole("button", { name: "Bring Juggle back" }).click();
    await page.getByRole("alert").filter({ hasText: "8 of 8 active. Archive one first." }).waitFor();
    expect((await stored<StoredHabit[]>(page, "habits.list")).find((entry) => entry.id === resting.id)?.archivedAt).not.toBeNull();
    expect(problems).toEqual([]);
    await context.close();
  });

  it("archives a habit from its screen, brings it back, and deletes another for good after asking", async () => {
    const list = [habit(1, "Read"), habit(2, "Floss", { icon: "tooth" }), habit(3, "Old hobby", { archivedAt: "2026-03-02T09:00:00.000Z" })];
    const logs = [{ habitId: "h-test-2", day: "2026-03-10", completedAt: "2026-03-10T20:00:00.000Z", coins: 10 }];
    const { context, page, problems } = await open({ "habits.list": JSON.stringify(list), "habits.logs": JSON.stringify(logs) });
    await page.goto(`${server.origin}/`);
    await todayList(page).getByRole("link", { name: /Floss/ }).click();
    const sheet = page.getByRole("dialog");
    await sheet.getByRole("heading", { name: "Floss" }).waitFor();
    await sheet.getByRole("button", { name: "Archive" }).click();
    await sheet.waitFor({ state: "detached" });
    await page.getByRole("status").getByText("Floss is in the archive now.").waitFor();
    await expect(todayList(page).getByText("Floss").count()).resolves.toBe(0);

    await page.getByRole("link", { name: /Archived habits/ }).click();
    const archive = page.getByRole("list", { name: "Archived habits" });
    // Newest archive first, each with its days kept.
    await expect(archive.getByRole("listitem").allInnerTexts()).resolves.toEqual([expect.stringMatching(/Floss\s+1 day kept/), expect.stringMatching(/Old hobby\s+0 days kept/)]);
    await shoot(page, "archive-light");
    await page.getByRole("button", { name: "Bring Floss back" }).click();
    await page.getByRole("status").getByText("Floss is back.").waitFor();

    await page.getByRole("button", { name: "Delete Old hobby for good" }).click();
    const question = page.getByRole("alertdialog", { name: "Delete Old hobby for good?" });
    await question.getByRole("button", { name: "Cancel" }).click();
    await expect(archive.getByText("Old hobby").count()).resolves.toBe(1);
    await page.getByRole("button", { name: "Delete Old hobby for good" }).click();
    await question.getByRole("button", { name: "Delete for good" }).click();
    await page.getByText("Nothing in the archive. Habits you archive wait here.").waitFor();

    await page.goto(`${server.origin}/`);
    await todayList(page).getByText("Floss").waitFor();
    await expect(todayList(page).locator(".habit-row__name").allTextContents()).resolves.toEqual(["Read", "Floss"]);
    expect((await stored<StoredHabit[]>(page, "habits.list")).map((entry) => entry.id)).toEqual(["h-test-1", "h-test-2"]);
    // The days a deleted habit was kept still count.
    expect(await stored<unknown[]>(page, "habits.logs")).toHaveLength(1);
    expect(problems).toEqual([]);
    await context.close();
  });
});

describe("a habit's screen", () => {
  it("shows dashes for a new habit, and mends yesterday from the calendar", async () => {
    const list = [habit(1, "Journal", { icon: "journal", color: "inkSecondary", createdAt: "2026-03-08T09:00:00.000Z" })];
    const { context, page, problems } = await open({ "habits.list": JSON.stringify(list) });
    await page.goto(`${server.origin}/habit/h-test-1`);
    const sheet = page.getByRole("dialog");
    await sheet.getByText("New habit.").waitFor();
    await sheet.getByRole("group", { name: "Current streak, none yet" }).waitFor();
    await sheet.getByText("0 days done").waitFor();

    await sheet.getByRole("button", { name: /^Tuesday 10 March: not done\. Mark as done/ }).click();
    await sheet.getByText("1 day done").waitFor();
    await sheet.getByRole("group", { name: "Days kept: 1 day" }).waitFor();
    await expect(sheet.getByText("New habit.").count()).resolves.toBe(0);
    // The first stamp is earned, on the day it was mended for.
    await sheet.getByText("Stamped on 10 Mar 2026").waitFor();
    expect(await stored<unknown[]>(page, "habits.logs")).toEqual([expect.objectContaining({ habitId: "h-test-1", day: "2026-03-10", coins: 10 })]);
    expect(await stored<{ coins: number }>(page, "wallet")).toMatchObject({ coins: 110 });
    await shoot(page, "habit-calendar-light", true);
    await shoot(page, "habit-light");
    expect(problems).toEqual([]);
    await context.close();
  });
});

describe("sharing a paw stamp", () => {
  const list = [habit(1, "Drink water", { icon: "water" })];
  const logs = [{ habitId: "h-test-1", day: TODAY, completedAt: "2026-03-11T08:00:00.000Z", coins: 10 }];
  const entries = { "habits.list": JSON.stringify(list), "habits.logs": JSON.stringify(logs), "cat.state": JSON.stringify({ name: "Miso" }) };

  it("saves the stamp card as a 1080 × 1080 picture, and as 1080 × 1920 for a story", async () => {
    const { context, page, problems } = await open(entries);
    await page.goto(`${server.origin}/share?kind=stamp&habit=h-test-1&t=1`);
    await page.getByText("Miso gave me a paw stamp").waitFor();
    await page.getByText("Done once", { exact: true }).waitFor();
    await page.getByText("Stamped on 11 Mar 2026").waitFor();
    await page.getByText("Little habits, kept with my cat. whiskly.app").waitFor();
    await shoot(page, "share-light");

    const [square] = await Promise.all([page.waitForEvent("download"), page.getByRole("button", { name: "Save image" }).click()]);
    expect(square.suggestedFilename()).toBe("whiskly-paw-stamp-drink-water-square.png");
    const squareFile = join(downloads, "square.png");
    await square.saveAs(squareFile);
    await expect(pngSize(squareFile)).resolves.toEqual({ width: 1080, height: 1080 });
    await page.getByRole("status").getByText("Image saved.").waitFor();

    await page.getByRole("radio", { name: "Story 9:16" }).click();
    await page.getByRole("switch", { name: "Name Miso on the card" }).uncheck();
    await page.getByText("A paw stamp", { exact: true }).waitFor();
    const [story] = await Promise.all([page.waitForEvent("download"), page.getByRole("button", { name: "Save image" }).click()]);
    const storyFile = join(downloads, "story.png");
    await story.saveAs(storyFile);
    await expect(pngSize(storyFile)).resolves.toEqual({ width: 1080, height: 1920 });
    await page.screenshot({ path: join(screenshotDirectory, "share-story-card.png"), clip: { x: 0, y: 0, width: 440, height: 840 } });
    // The saved pictures themselves, to look at.
    await copyFile(squareFile, join(screenshotDirectory, "saved-stamp-square.png"));
    await copyFile(storyFile, join(screenshotDirectory, "saved-stamp-story.png"));
    expect(problems).toEqual([]);
    await context.close();
  });

  it.each([
    ["a threshold that isn't a stamp", "kind=stamp&habit=h-test-1&t=4", "This link doesn't lead to a card."],
    ["a stamp not earned yet", "kind=stamp&habit=h-test-1&t=3", "This link doesn't lead to a card."],
    ["a habit that doesn't exist", "kind=stamp&habit=h-gone&t=1", "This link doesn't lead to a card."],
    ["a card of a later kind", "kind=detox&min=90&tries=0&day=2026-03-01", "Cards like this one are still on their way."],
  ])("shows no card for %s", async (_, query, notice) => {
    const { context, page, problems } = await open(entries);
    await page.goto(`${server.origin}/share?${query}`);
    await page.getByRole("status").filter({ hasText: notice }).waitFor();
    await expect(page.getByRole("button", { name: "Save image" }).count()).resolves.toBe(0);
    expect(problems).toEqual([]);
    await context.close();
  });
});

describe("screenshots in the dark theme", () => {
  it("of the home screen, a habit and its stamp card", async () => {
    const list = [habit(1, "Drink water", { icon: "water" }), habit(2, "Read 10 pages", { icon: "book", color: "accentSecondary" }), habit(3, "Swim", { icon: "swim", color: "habitBlue", schedule: { type: "weekdays", days: [1, 3] } })];
    const logs = ["2026-03-08", "2026-03-09", "2026-03-10", TODAY].map((day) => ({ habitId: "h-test-1", day, completedAt: `${day}T08:00:00.000Z`, coins: 10 }));
    const { context, page, problems } = await open({ "habits.list": JSON.stringify(list), "habits.logs": JSON.stringify(logs) }, "dark");
    await page.goto(`${server.origin}/`);
    await todayList(page).waitFor();
    await expect(page.locator("html").getAttribute("data-theme")).resolves.toBe("midnight-loft");
    await shoot(page, "home-dark");
    await page.goto(`${server.origin}/habit/h-test-1`);
    await page.getByRole("dialog").getByText("Stamped on 10 Mar 2026").waitFor();
    await shoot(page, "habit-dark");
    await page.goto(`${server.origin}/share?kind=stamps&habit=h-test-1&set=row`);
    await page.getByText("Done 4 times so far").waitFor();
    await shoot(page, "share-dark");
    expect(problems).toEqual([]);
    await context.close();
  });
});
