import { atomWithLazy } from "jotai/vanilla/utils";
import { bootStore, readDocument, REMOTE_SETTINGS_KEY, writeDocument, type KeyValueStore } from "../../storage";
import { REMOTE_SETTINGS_ORIGIN } from "../buildSettings";
import { appJotaiStore, type AppJotaiStore } from "../store";
import {
  NO_REMOTE_SETTINGS,
  REMOTE_SETTINGS_TIMEOUT_MS,
  remoteSettingsSchema,
  remoteSettingsUrl,
  type RemoteSettings,
} from "./remoteSettings";

// The remote settings the app goes by: the last good reply, kept in the boot store so that the
// next start already knows it before (or without) reaching the server. A fresh reply replaces it
// once per page load; a failed, slow or malformed one changes nothing.

/** The last good remote settings that were stored, or none. */
export function readStoredRemoteSettings(store: KeyValueStore = bootStore): RemoteSettings {
  return readDocument(store, REMOTE_SETTINGS_KEY, remoteSettingsSchema, NO_REMOTE_SETTINGS);
}

/** The remote settings in force: the stored copy until a fresh reply arrives. */
export const remoteSettingsAtom = atomWithLazy(() => readStoredRemoteSettings());

export interface FetchOptions {
  readonly fetch?: typeof fetch;
  readonly store?: KeyValueStore;
  readonly timeoutMs?: number;
}

/**
 * Asks the server at `url` for the remote settings. A good reply is stored and returned; any
 * failure (no answer within the time-out, an error status, a body that isn't a settings object)
 * is logged and answers null, leaving the stored copy as it was.
 */
export async function fetchRemoteSettings(url: string, options: FetchOptions = {}): Promise<RemoteSettings | null> {
  const { fetch: fetchImpl = globalThis.fetch, store = bootStore, timeoutMs = REMOTE_SETTINGS_TIMEOUT_MS } = options;
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(new Error(`no answer within ${timeoutMs}ms`)), timeoutMs);
  try {
    // The document is small and must be current: a cached copy could keep an old build running
    // after the maker retired it.
    const response = await fetchImpl(url, { cache: "no-store", signal: controller.signal });
    if (!response.ok) throw new Error(`status ${response.status}`);
    const parsed = remoteSettingsSchema.safeParse(await response.json());
    if (!parsed.success) throw new Error("the reply is not a settings object");
    writeDocument(store, REMOTE_SETTINGS_KEY, parsed.data);
    return parsed.data;
  } catch (error) {
    console.warn("[remote-settings] fetch failed; keeping the last stored settings", error);
    return null;
  } finally {
    clearTimeout(timer);
  }
}

let refreshing: Promise<RemoteSettings> | undefined;

/**
 * Fetches the remote settings once per page load from the content server the build names, and
 * puts a good reply into `remoteSettingsAtom`. Later calls share the first call's result.
 */
export function refreshRemoteSettings(jotaiStore: AppJotaiStore = appJotaiStore): Promise<RemoteSettings> {
  refreshing ??= (async () => {
    const url = remoteSettingsUrl(REMOTE_SETTINGS_ORIGIN);
    const fresh = url === null ? null : await fetchRemoteSettings(url);
    if (fresh) jotaiStore.set(remoteSettingsAtom, fresh);
    return jotaiStore.get(remoteSettingsAtom);
  })();
  return refreshing;
}
