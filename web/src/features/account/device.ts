import { APP_VERSION } from "../../app/buildSettings";
import { currentBuild } from "../../app/update/build";
import { clientBuild } from "../../app/update/runningOta";
import { getLanguage } from "../../i18n";
import { IS_DESKTOP } from "../../platform";

// What this device tells the server about itself when it signs in: the phone shows the model to
// the user approving a computer's pairing, and the session list names devices by it. The desktop
// edition always runs on a computer; the browser edition may run on anything, so it names the
// kind of device its browser is on.

const FIELD_MAX_LENGTH = 80;

export type DevicePlatform = "mac" | "windows" | "web";

export interface DeviceRecord {
  readonly osVersion: string;
  readonly model: string;
  readonly appVersion: string;
  readonly build: string;
  readonly otaNumber: string;
  readonly otaId: string;
  readonly locale: string;
}

export type Edition = "desktop" | "browser";

const THIS_EDITION: Edition = IS_DESKTOP ? "desktop" : "browser";

/**
 * "mac", "windows" or "web". The desktop edition names the computer's system: the shell gives
 * every page the same Mac user agent, so the system the browser engine reports decides, and the
 * user agent only where there is none. The browser edition is "web" wherever it runs, since a
 * phone's browser says "like Mac OS X" too.
 */
export function platformOf(facts: Pick<DeviceFacts, "userAgent" | "system">, edition: Edition = THIS_EDITION): DevicePlatform {
  if (edition === "browser") return "web";
  const system = facts.system ?? "";
  if (system !== "") return /^mac/i.test(system) ? "mac" : /^win/i.test(system) ? "windows" : "web";
  if (/Mac OS X|Macintosh/.test(facts.userAgent)) return "mac";
  if (/Windows/.test(facts.userAgent)) return "windows";
  return "web";
}

const DESKTOP_MODELS: Readonly<Record<DevicePlatform, string>> = { mac: "Mac", windows: "Windows PC", web: "Computer" };

/**
 * The kind of device a browser runs on. Android marks phones (not tablets) "Mobile"; an iPad asks
 * for desktop pages and passes for a Mac, which has no touch screen.
 */
function browserModelOf(userAgent: string, touchPoints = 0): string {
  if (/\(iPhone[;)]/.test(userAgent)) return "iPhone";
  if (/\(iPad[;)]/.test(userAgent) || (/Macintosh/.test(userAgent) && touchPoints > 1)) return "iPad";
  if (/Android/.test(userAgent)) return /Mobile/.test(userAgent) ? "Android phone" : "Android tablet";
  return "Web browser";
}

export interface DeviceFacts {
  readonly userAgent: string;
  /** The system the browser engine says it runs on ("MacIntel", "Win32", "Linux x86_64"), if any. */
  readonly system?: string;
  /** The screen's simultaneous touch points; 0 or absent without a touch screen. */
  readonly touchPoints?: number;
  readonly appVersion: string;
  readonly build: number;
  readonly otaNumber: number;
  readonly otaId: string;
  readonly locale: string;
}

/** The model the server records: the computer's kind on the desktop, the device's in a browser. */
export function deviceModel(facts: Pick<DeviceFacts, "userAgent" | "system" | "touchPoints">, edition: Edition = THIS_EDITION): string {
  return edition === "desktop" ? DESKTOP_MODELS[platformOf(facts, edition)] : browserModelOf(facts.userAgent, facts.touchPoints);
}

export function deviceRecord(facts: DeviceFacts, edition: Edition = THIS_EDITION): DeviceRecord {
  const cut = (text: string) => text.slice(0, FIELD_MAX_LENGTH);
  return {
    osVersion: cut(facts.userAgent),
    model: deviceModel(facts, edition),
    appVersion: cut(facts.appVersion),
    build: cut(String(facts.build)),
    otaNumber: cut(String(facts.otaNumber)),
    otaId: cut(facts.otaId),
    locale: cut(facts.locale),
  };
}

/** The facts of the running page. */
export function currentDeviceFacts(): DeviceFacts {
  return {
    userAgent: typeof navigator === "undefined" ? "" : navigator.userAgent,
    system: typeof navigator === "undefined" ? "" : navigator.platform,
    touchPoints: typeof navigator === "undefined" ? 0 : navigator.maxTouchPoints,
    appVersion: APP_VERSION,
    build: currentBuild(),
    otaNumber: Number(clientBuild().otaNumber ?? 0),
    otaId: clientBuild().otaId ?? "",
    locale: getLanguage(),
  };
}
