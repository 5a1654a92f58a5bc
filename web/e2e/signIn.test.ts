import { mkdir } from "node:fs/promises";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { LAYOUTS } from "../src/design/tokens";
import { startAccountPages, storedOn as stored, type AccountPages } from "./accountPages";

// The whole sign-in with the real service: the browser edition the service serves plays the
// phone, starts as a guest and approves the code that a desktop-edition page shows; later it
// revokes the computer's session, which sends the computer back to its welcome screen with its
// local data gone.

const screenshotDirectory = fileURLToPath(new URL("../../test-output/screens/", import.meta.url));

let pages: AccountPages;
let service: AccountPages["service"];

beforeAll(async () => {
  pages = await startAccountPages("sign-in");
  service = pages.service;
});

afterAll(async () => {
  await pages?.close();
});

const pairComputer = () => pages.pairComputer();

describe("signing a computer in with the phone, against the real service", () => {
  it("pairs, shows both the same account, and a revoked computer returns to the welcome screen wiped", async () => {
    const { computer, phone, heard } = await pairComputer();

    const phoneAccount = (await stored(phone.page, "account.cache")) as { account: { userId: string } };
    const computerAccount = (await stored(computer.page, "account.cache")) as { account: { userId: string } };
    expect(computerAccount.account.userId).toBe(phoneAccount.account.userId);

    // Something of the computer's own, which the wipe must remove.
    await computer.page.evaluate(() => localStorage.setItem("whiskly\\theme.id", JSON.stringify("midnight-loft")));

    // The phone sees both sessions and revokes the computer's.
    await phone.page.goto(`${service.origin}/you/account`);
    // Only the computer can be signed out from the list; the phone itself is this device.
    const revoke = phone.page.getByRole("button", { name: "Sign Computer out" });
    await revoke.waitFor();
    await expect(revoke.count()).resolves.toBe(1);
    await expect(phone.page.locator("[data-session-id]").count()).resolves.toBe(2);
    await revoke.click();
    await phone.page.getByRole("alertdialog").getByRole("button", { name: "Sign out" }).click();

    await computer.page.waitForURL((url) => url.pathname === "/welcome", { timeout: 30_000 });
    await computer.page.getByRole("img", { name: "Sign-in code for your phone" }).waitFor();
    expect(await stored(computer.page, "theme.id")).toBeNull();
    const notice = (await stored(computer.page, "account.signedOutNotice")) as { reason: string; wiped: boolean };
    expect(notice).toMatchObject({ reason: "revoked", wiped: true });
    // The computer heard it at once over its channel, not at its next request.
    expect(heard.some((frame) => frame.includes('"session_terminated"') && frame.includes('"revoked"'))).toBe(true);
    // The phone itself stays signed in.
    expect(((await stored(phone.page, "account.cache")) as { account: unknown }).account).not.toBeNull();

    expect(computer.problems).toEqual([]);
    expect(phone.problems).toEqual([]);
    await computer.context.close();
    await phone.context.close();
  });
});

// The shell draws its window buttons and its menu button on a transparent header bar over the
// top right of the page: about 175 by 50 pixels with the usual GTK theme. Whatever a screen
// holds, none of it may be drawn there.
const WINDOW_BUTTONS = { width: 180, height: 50 } as const;

describe("the window's title area", () => {
  it("stays clear of content on the signed-in computer's screens, however far they scroll", async () => {
    const { computer, phone } = await pairComputer();
    const { page } = computer;
    // The smallest window the shell allows, where most screens scroll.
    await page.setViewportSize(LAYOUTS.compact);
    await mkdir(screenshotDirectory, { recursive: true });

    for (const [path, title, shot] of [
      ["/you/account", "Account", "account-scrolled"],
      ["/you/settings", "Settings", "settings-scrolled"],
    ] as const) {
      await page.goto(pages.desktopOrigin + path);
      await page.getByRole("heading", { level: 1, name: title }).waitFor();
      if (path === "/you/account") await page.locator("[data-session-id]").nth(1).waitFor();
      // The screen at rest, as the user sees it once it has slid in.
      await page.evaluate(() => Promise.all([document.fonts.ready, ...document.getAnimations().map((animation) => animation.finished.catch(() => {}))]));
      const screen = page.getByRole("main", { name: title });
      // Whatever scrolls on the screen: the nearest scrolling box around its title.
      const scrollable = await screen.evaluate((main) => {
        let box = main.querySelector("h1")?.parentElement ?? null;
        while (box && box !== main && !["auto", "scroll"].includes(getComputedStyle(box).overflowY)) box = box.parentElement;
        box?.setAttribute("data-test-scroller", "");
        return box ? box.scrollHeight - box.clientHeight : 0;
      });
      expect(scrollable, `${title} must scroll in the smallest window for this to mean anything`).toBeGreaterThan(WINDOW_BUTTONS.height * 2);

      for (const scrollTop of [WINDOW_BUTTONS.height / 2, WINDOW_BUTTONS.height, WINDOW_BUTTONS.height * 2, scrollable]) {
        const found = await screen.evaluate(
          (main, { top, area }) => {
            const scroller = main.querySelector("[data-test-scroller]") ?? main;
            scroller.scrollTop = top;
            const right = document.documentElement.clientWidth;
            // What has scrolled up into the title area, clipping aside, so that the check below
            // has something to catch.
            const passing = [...scroller.querySelectorAll("*")].filter((child) => {
              const box = child.getBoundingClientRect();
              return box.width > 0 && box.top < area.height && box.bottom > 0 && box.right > right - area.width;
            }).length;
            // The band is the screen's own top, above its scrolling area.
            const hits = new Set<string>();
            for (let y = 1; y < area.height; y += 6) {
              for (let x = right - area.width; x < right; x += 6) {
                const hit = document.elementFromPoint(x, y);
                hits.add(hit === main ? "band" : `${hit?.tagName.toLowerCase()}.${hit?.className}`);
              }
            }
            return { scrolled: scroller.scrollTop, passing, hits: [...hits] };
          },
          { top: scrollTop, area: WINDOW_BUTTONS },
        );
        expect(found.scrolled).toBeGreaterThan(0);
        expect(found.passing, `${title}: content under the title area at ${found.scrolled}px`).toBeGreaterThan(0);
        expect(found.hits, `${title}: under the window buttons at ${found.scrolled}px`).toEqual(["band"]);
      }

      await screen.evaluate((main) => ((main.querySelector("[data-test-scroller]") ?? main).scrollTop = 120));
      await page.screenshot({ path: join(screenshotDirectory, `${shot}.png`) });
    }
    expect(computer.problems).toEqual([]);
    await computer.context.close();
    await phone.context.close();
  });
});
