import { currentBuild } from "../../app/update/build";
import { getLanguage } from "../../i18n";

// What this computer tells the server about itself when it asks to sign in: the phone shows the
// model to the user approving the pairing, and the session list names devices by it.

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

/** "mac", "windows" or "web" from a user-agent text. */
export function platformOf(userAgent: string): DevicePlatform {
  if (/Mac OS X|Macintosh/.test(userAgent)) return "mac";
  if (/Windows/.test(userAgent)) return "windows";
  return "web";
}

const MODELS: Readonly<Record<DevicePlatform, string>> = { mac: "Mac", windows: "Windows PC", web: "Computer" };

export interface DeviceFacts {
  readonly userAgent: string;
  readonly appVersion: string;
  readonly build: number;
  readonly otaNumber: number;
  readonly otaId: string;
  readonly locale: string;
}

export function deviceRecord(facts: DeviceFacts): DeviceRecord {
  const cut = (text: string) => text.slice(0, FIELD_MAX_LENGTH);
  const platform = platformOf(facts.userAgent);
  return {
    osVersion: cut(facts.userAgent),
    model: MODELS[platform],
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
    appVersion: String(currentBuild()),
    build: currentBuild(),
    otaNumber: 0,
    otaId: "",
    locale: getLanguage(),
  };
}
