import { describe, expect, it } from "vitest";
import { deviceModel, deviceRecord, platformOf } from "./device";

// User agents as the browsers send them.
const UA = {
  iPhoneSafari: "Mozilla/5.0 (iPhone; CPU iPhone OS 17_5 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.5 Mobile/15E148 Safari/604.1",
  iPhoneChrome: "Mozilla/5.0 (iPhone; CPU iPhone OS 17_5 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) CriOS/126.0.6478.54 Mobile/15E148 Safari/604.1",
  iPodTouch: "Mozilla/5.0 (iPod touch; CPU iPhone OS 15_8 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/15.6.6 Mobile/15E148 Safari/604.1",
  iPadOld: "Mozilla/5.0 (iPad; CPU OS 12_5_7 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/12.1.2 Mobile/15E148 Safari/604.1",
  // Safari on a Mac, and on an iPad since iPadOS 13, which asks for desktop pages.
  macSafari: "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.5 Safari/605.1.15",
  macChrome: "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126.0.0.0 Safari/537.36",
  pixelChrome: "Mozilla/5.0 (Linux; Android 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126.0.0.0 Mobile Safari/537.36",
  galaxySamsung: "Mozilla/5.0 (Linux; Android 14; SM-S921B) AppleWebKit/537.36 (KHTML, like Gecko) SamsungBrowser/25.0 Chrome/121.0.0.0 Mobile Safari/537.36",
  androidFirefox: "Mozilla/5.0 (Android 14; Mobile; rv:127.0) Gecko/127.0 Firefox/127.0",
  galaxyTabChrome: "Mozilla/5.0 (Linux; Android 13; SM-X810) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126.0.0.0 Safari/537.36",
  androidTabletFirefox: "Mozilla/5.0 (Android 14; Tablet; rv:127.0) Gecko/127.0 Firefox/127.0",
  windowsEdge: "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126.0.0.0 Safari/537.36 Edg/126.0.0.0",
  linuxFirefox: "Mozilla/5.0 (X11; Linux x86_64; rv:127.0) Gecko/20100101 Firefox/127.0",
  chromebook: "Mozilla/5.0 (X11; CrOS x86_64 14541.0.0) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126.0.0.0 Safari/537.36",
  linuxShell: "Mozilla/5.0 (X11; Ubuntu; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)",
} as const;

describe("the browser edition's device model", () => {
  it.each<[keyof typeof UA, number, string]>([
    ["iPhoneSafari", 5, "iPhone"],
    ["iPhoneChrome", 5, "iPhone"],
    ["iPodTouch", 5, "Web browser"],
    ["iPadOld", 5, "iPad"],
    ["macSafari", 5, "iPad"],
    ["macSafari", 0, "Web browser"],
    ["macChrome", 0, "Web browser"],
    ["pixelChrome", 5, "Android phone"],
    ["galaxySamsung", 5, "Android phone"],
    ["androidFirefox", 5, "Android phone"],
    ["galaxyTabChrome", 10, "Android tablet"],
    ["androidTabletFirefox", 10, "Android tablet"],
    ["windowsEdge", 10, "Web browser"],
    ["linuxFirefox", 0, "Web browser"],
    ["chromebook", 10, "Web browser"],
  ])("%s with %i touch points: %s", (name, touchPoints, model) => {
    expect(deviceModel({ userAgent: UA[name], touchPoints }, "browser")).toBe(model);
  });

  it("is a web browser when the user agent tells nothing", () => {
    expect(deviceModel({ userAgent: "" }, "browser")).toBe("Web browser");
  });

  it.each(Object.keys(UA) as (keyof typeof UA)[])("reports the platform of %s as web", (name) => {
    expect(platformOf({ userAgent: UA[name], system: "MacIntel" }, "browser")).toBe("web");
  });
});

describe("the desktop edition's device", () => {
  it.each<[keyof typeof UA, string, string]>([
    ["macSafari", "mac", "Mac"],
    ["windowsEdge", "windows", "Windows PC"],
    ["linuxShell", "web", "Computer"],
  ])("%s without a reported system is platform %s, model %s, touch screen or not", (name, platform, model) => {
    expect(platformOf({ userAgent: UA[name] }, "desktop")).toBe(platform);
    for (const touchPoints of [0, 5]) expect(deviceModel({ userAgent: UA[name], touchPoints }, "desktop")).toBe(model);
  });

  // The shell sends the same Mac user agent everywhere; the engine still reports its real system.
  it.each<[string, string, string]>([
    ["MacIntel", "mac", "Mac"],
    ["Win32", "windows", "Windows PC"],
    ["Linux x86_64", "web", "Computer"],
  ])("the shell's Mac user agent on %s is platform %s, model %s", (system, platform, model) => {
    expect(platformOf({ userAgent: UA.macSafari, system }, "desktop")).toBe(platform);
    expect(deviceModel({ userAgent: UA.macSafari, system }, "desktop")).toBe(model);
  });
});

describe("deviceRecord", () => {
  it("carries the edition's model and cuts every text to 80 characters", () => {
    const long = "x".repeat(100);
    const record = deviceRecord({ userAgent: UA.pixelChrome, touchPoints: 5, appVersion: long, build: 7, otaNumber: 0, otaId: long, locale: "de" }, "browser");
    expect(record).toEqual({ osVersion: UA.pixelChrome.slice(0, 80), model: "Android phone", appVersion: long.slice(0, 80), build: "7", otaNumber: "0", otaId: long.slice(0, 80), locale: "de" });
  });
});
