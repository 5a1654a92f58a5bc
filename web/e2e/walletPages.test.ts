import { mkdir } from "node:fs/promises";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { addHabit, putAwayReveal, settled, startAccountPages, storedOn, type AccountPages } from "./accountPages";

// The wallet sync as the user sees it, in two pages of one account: the browser edition (a guest
// phone) and the desktop edition it paired. The computer takes over the phone's beans when it
// pairs; beans earned while the service is away wait beside the balance; a piece bought on the
// phone shows on the computer with the new balance and a word about the spending.

const screenshotDirectory = fileURLToPath(new URL("../../test-output/screens/wallet/", import.meta.url));
let pages: AccountPages;

beforeAll(async () => {
  pages = await startAccountPages("wallet-pages");
  await mkdir(screenshotDirectory, { recursive: true });
});

afterAll(async () => {
  await pages?.close();
});

/** The balance Home shows, as its label reads ("{n} beans"), without what waits beside it. */
async function balanceOf(page: Page): Promise<string | undefined> {
  return (await page.locator(".home-beans").getAttribute("aria-label"))?.split(", ")[0];
}

async function openPrints(page: Page): Promise<void> {
  await page.getByRole("button", { name: "Decorate" }).click();
  await page.getByRole("group", { name: "Layers" }).getByRole("button", { name: "Print" }).click();
}

describe("wallet sync between a phone page and a computer page", { timeout: 240_000 }, () => {
  it("the paired computer takes the account's beans; a piece bought on the phone shows on the computer, told", async () => {
    const { computer, phone } = await pages.pairComputer();

    // The phone's guest account began with the phone's own beans; the computer offered none of
    // its own and took over the account's save instead.
    await phone.page.goto(`${pages.service.origin}/`);
    await expect.poll(() => storedOn(computer.page, "cloud.state"), { timeout: 30_000 }).toMatchObject({ pendingAdoption: null, bootstrapped: [] });
    const phoneState = (await storedOn(phone.page, "cloud.state")) as { bootstrapped: string[] };
    expect(phoneState.bootstrapped).toHaveLength(1);
    await expect.poll(() => storedOn(computer.page, "cloud.state"), { timeout: 30_000 }).toMatchObject({ accounts: { [phoneState.bootstrapped[0]!]: { server: { rev: expect.any(Number) } } } });
    await expect.poll(() => balanceOf(computer.page), { timeout: 30_000 }).toBe(await balanceOf(phone.page));

    // Beans earned while the service is away wait beside the balance until it counts them.
    await addHabit(phone.page, "Drink water");
    await addHabit(phone.page, "Walk");
    await pages.service.halt();
    // The first tick of a new account brings its keepsake, whose beans wait with the rest.
    await phone.page.getByRole("checkbox", { name: "Drink water done today" }).click();
    await putAwayReveal(phone.page);
    await phone.page.getByRole("checkbox", { name: "Walk done today" }).click();
    await expect.poll(() => phone.page.getByRole("checkbox", { name: "Walk done today" }).isChecked()).toBe(true);
    if (await phone.page.locator(".keepsake-reveal").isVisible()) await putAwayReveal(phone.page);
    const waiting = phone.page.locator(".home-beans__waiting");
    await expect.poll(() => waiting.textContent(), { timeout: 10_000 }).toMatch(/^\+\d+ waiting$/);
    await expect(phone.page.locator(".home-beans").getAttribute("aria-label")).resolves.toMatch(/^\d+ beans, \+\d+ waiting$/);
    await settled(phone.page);
    await phone.page.screenshot({ path: join(screenshotDirectory, "phone-home-waiting.png") });
    await phone.page.locator(".home-beans").screenshot({ path: join(screenshotDirectory, "phone-balance-waiting.png") });
    await pages.service.restart();
    await waiting.waitFor({ state: "detached", timeout: 60_000 });
    await expect.poll(() => balanceOf(computer.page), { timeout: 30_000 }).toBe(await balanceOf(phone.page));

    // The phone buys a print.
    await openPrints(phone.page);
    const moon = phone.page.locator('[data-piece="art@moon"]');
    await moon.getByText("120 beans").waitFor();
    await moon.click();
    await putAwayReveal(phone.page, "First room buy");
    await phone.page.getByRole("status").getByText("Moon print is in your room.").waitFor();

    // The computer is told, shows the phone's balance, and owns the print.
    await computer.page.getByText(/^120 beans spent on your other device\.$/).waitFor({ timeout: 30_000 });
    await settled(computer.page);
    await computer.page.screenshot({ path: join(screenshotDirectory, "computer-told.png") });
    await phone.page.getByRole("button", { name: "Done" }).click();
    await expect.poll(() => balanceOf(computer.page), { timeout: 30_000 }).toBe(await balanceOf(phone.page));
    await openPrints(computer.page);
    await computer.page.locator('[data-piece="art@moon"]').getByText("Yours").waitFor({ timeout: 30_000 });
    await settled(computer.page);
    await computer.page.screenshot({ path: join(screenshotDirectory, "computer-owns-print.png") });

    expect(computer.problems).toEqual([]);
    expect(phone.problems).toEqual([]);
    await computer.context.close();
    await phone.context.close();
  });
});
