import { mkdir } from "node:fs/promises";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { addHabit, putAwayReveal, settled, startAccountPages, type AccountPages } from "./accountPages";

// The habit sync as the user sees it, in two pages of one account: the browser edition (a guest
// phone) and the desktop edition it paired. What is ticked on one shows on the other; edits made
// on both while the service is down meet once it is back.

const screenshotDirectory = fileURLToPath(new URL("../../test-output/screens/", import.meta.url));
let pages: AccountPages;

beforeAll(async () => {
  pages = await startAccountPages("sync-pages");
  await mkdir(screenshotDirectory, { recursive: true });
});

afterAll(async () => {
  await pages?.close();
});

const doneBox = (page: Page, name: string) => page.getByRole("checkbox", { name: `${name} done today` });

async function checked(page: Page, name: string, value: boolean): Promise<void> {
  await expect.poll(() => doneBox(page, name).isChecked(), { timeout: 30_000 }).toBe(value);
}

describe("habit sync between a phone page and a computer page", { timeout: 180_000 }, () => {
  it("a tick shows on the other page; edits made while the service is down converge", async () => {
    const { computer, phone } = await pages.pairComputer();

    // The phone comes back from approving to its home tab.
    await phone.page.goto(`${pages.service.origin}/`);
    await addHabit(phone.page, "Drink water");
    await doneBox(computer.page, "Drink water").waitFor({ timeout: 30_000 });
    await doneBox(computer.page, "Drink water").waitFor({ timeout: 30_000 });
    await doneBox(computer.page, "Drink water").click();
    await putAwayReveal(computer.page);
    await checked(phone.page, "Drink water", true);
    await settled(phone.page);
    await phone.page.screenshot({ path: join(screenshotDirectory, "sync-phone-ticked.png") });

    await pages.service.halt();
    await doneBox(phone.page, "Drink water").click();
    await addHabit(computer.page, "Walk");
    await pages.service.restart();

    await doneBox(phone.page, "Walk").waitFor({ timeout: 60_000 });
    await checked(computer.page, "Drink water", false);
    await checked(phone.page, "Drink water", false);
    await Promise.all([settled(computer.page), settled(phone.page)]);
    await computer.page.screenshot({ path: join(screenshotDirectory, "sync-computer-converged.png") });
    await phone.page.screenshot({ path: join(screenshotDirectory, "sync-phone-converged.png") });

    expect(computer.problems).toEqual([]);
    expect(phone.problems).toEqual([]);
    await computer.context.close();
    await phone.context.close();
  });
});
