import { mkdir } from "node:fs/promises";
import { fileURLToPath } from "node:url";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchChromium, openSeeded, serveDesktopBundle, shellRecord, type DesktopBundle } from "./support";

// "Open at login" on the settings screen of the desktop edition, in a real Chromium. The stand-in
// bridge keeps the setting where the shell does, outside the page (here in the session's storage,
// so that it survives a reload as the login entry survives a restart), and can be told to refuse
// a change the way the shell does when it cannot write the entry.

const screenshotDirectory = fileURLToPath(new URL("../../test-output/open-at-login/", import.meta.url));
const REFUSAL = "autostart: cannot create /home/you/.config/autostart: Permission denied";

// The shell's page bridge as the other desktop tests stand it in (see SHELL_BRIDGE), with the
// login entry kept by the stand-in.
const AUTOSTART_BRIDGE = `
  window.__WHISKLY_DESKTOP_BUILD__ = 4;
  window.__shell = { calls: [], listens: [] };
  Object.defineProperty(window, "__WHISKLY_BRIDGE__", {
    value: Object.freeze({
      invoke: async (command, args) => {
        window.__shell.calls.push([command, args ?? null]);
        if (command === "secure_items_load") return {};
        if (command === "ota_check") return "no-update";
        if (command === "autostart_get") return sessionStorage.getItem("login-entry") === "on";
        if (command === "autostart_set") {
          if (sessionStorage.getItem("refuse")) throw ${JSON.stringify(REFUSAL)};
          sessionStorage.setItem("login-entry", args.enabled ? "on" : "off");
        }
        return null;
      },
      listen: async (event) => {
        window.__shell.listens.push(event);
        return async () => {};
      },
    }),
  });
`;

let bundle: DesktopBundle;
let browser: Browser;

beforeAll(async () => {
  await mkdir(screenshotDirectory, { recursive: true });
  bundle = await serveDesktopBundle("open-at-login");
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
  await bundle?.close();
});

async function autostartCalls(page: Page): Promise<[string, unknown][]> {
  const { calls } = await shellRecord(page);
  return calls.filter(([command]) => command.startsWith("autostart_"));
}

describe("Open at login", () => {
  it("shows what the shell reads back, keeps it across a reload, and says why a refused change did not happen", async () => {
    const { context, page, problems } = await openSeeded(browser, bundle.server.origin, { initScripts: [AUTOSTART_BRIDGE] });
    await page.goto(`${bundle.server.origin}/you/settings`);
    const toggle = page.getByRole("switch", { name: "Open at login" });
    await expect.poll(() => autostartCalls(page)).toEqual([["autostart_get", null]]);
    expect(await toggle.isChecked()).toBe(false);
    await page.getByText("Start in the tray when you log in").waitFor();

    await toggle.click({ force: true });
    await expect.poll(() => toggle.isChecked()).toBe(true);
    expect(await autostartCalls(page)).toEqual([["autostart_get", null], ["autostart_set", { enabled: true }], ["autostart_get", null]]);
    await toggle.scrollIntoViewIfNeeded();
    await page.screenshot({ path: `${screenshotDirectory}settings-on.png` });

    await page.reload();
    await expect.poll(() => toggle.isChecked()).toBe(true);

    await page.evaluate(() => sessionStorage.setItem("refuse", "yes"));
    await toggle.click({ force: true });
    await page.getByText(`Couldn't change this: ${REFUSAL}`).waitFor();
    expect(await toggle.isChecked()).toBe(true);
    await toggle.scrollIntoViewIfNeeded();
    await page.screenshot({ path: `${screenshotDirectory}settings-refused.png` });

    await page.evaluate(() => sessionStorage.removeItem("refuse"));
    await toggle.click({ force: true });
    await expect.poll(() => toggle.isChecked()).toBe(false);
    await page.getByText("Start in the tray when you log in").waitFor();
    expect(problems).toEqual([]);
    await context.close();
  });
});
