import { z } from "zod";

// The remote settings: a small JSON document the maker publishes on its content server, read at
// every start. It can require a newer build of the app (with a link to get one) and adjusts the
// focus sound catalogue. Whatever the server sends is cleaned field by field before anything uses
// it, because a mistake on the server must never stop the app: a field that doesn't have its
// expected form simply counts as absent.

/** The document's path on the content server. */
export const REMOTE_SETTINGS_PATH = "/remote-settings/whiskly/settings.json";

/** A reply that takes longer than this is given up; the last stored copy applies instead. */
export const REMOTE_SETTINGS_TIMEOUT_MS = 8_000;

export interface RemoteSettings {
  readonly min_ios_build?: number;
  readonly min_android_build?: number;
  readonly min_desktop_build?: number;
  readonly ios_store_url?: string;
  readonly android_store_url?: string;
  readonly desktop_download_url?: string;
  /** Read by the focus sound catalogue, which checks its own entries. */
  readonly focus_sounds?: Readonly<Record<string, unknown>>;
}

const BUILD_FIELDS = ["min_ios_build", "min_android_build", "min_desktop_build"] as const;
const LINK_FIELDS = ["ios_store_url", "android_store_url", "desktop_download_url"] as const;

/** Schemes a store or download link may use: the web, and the two phone stores' own schemes. */
const LINK_SCHEMES = ["http://", "https://", "itms-apps://", "market://"] as const;

function cleanBuild(value: unknown): number | undefined {
  return typeof value === "number" && Number.isFinite(value) ? value : undefined;
}

function cleanLink(value: unknown): string | undefined {
  if (typeof value !== "string") return undefined;
  const link = value.trim();
  return LINK_SCHEMES.some((scheme) => link.startsWith(scheme)) ? link : undefined;
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/**
 * The known fields of a reply that have their expected form; everything else is dropped, so the
 * result holds only fields that are present and usable.
 */
export function cleanRemoteSettings(document: Readonly<Record<string, unknown>>): RemoteSettings {
  const cleaned: Record<string, unknown> = {};
  for (const field of BUILD_FIELDS) {
    const build = cleanBuild(document[field]);
    if (build !== undefined) cleaned[field] = build;
  }
  for (const field of LINK_FIELDS) {
    const link = cleanLink(document[field]);
    if (link !== undefined) cleaned[field] = link;
  }
  if (isPlainObject(document.focus_sounds)) cleaned.focus_sounds = document.focus_sounds;
  return cleaned as RemoteSettings;
}

/**
 * Reads a reply or the stored copy: any JSON object is usable once cleaned; anything else (an
 * array, a bare value) is not a settings document at all.
 */
export const remoteSettingsSchema: z.ZodType<RemoteSettings> = z
  .record(z.string(), z.unknown())
  .transform((document) => cleanRemoteSettings(document));

export const NO_REMOTE_SETTINGS: RemoteSettings = Object.freeze({});

/** The document's address on the content server at `origin`, or null when none is configured. */
export function remoteSettingsUrl(origin: string): string | null {
  const base = origin.trim().replace(/\/+$/, "");
  return base === "" ? null : base + REMOTE_SETTINGS_PATH;
}
