import { afterEach, describe, expect, it, vi } from "vitest";
import { createStore, MemoryStorage, REMOTE_SETTINGS_KEY } from "../../storage";
import { cleanRemoteSettings, REMOTE_SETTINGS_TIMEOUT_MS, remoteSettingsUrl } from "./remoteSettings";
import { fetchRemoteSettings, readStoredRemoteSettings } from "./remoteSettingsState";

describe("cleanRemoteSettings", () => {
  it.each([
    ["keeps finite build numbers", { min_desktop_build: 5, min_ios_build: 0, min_android_build: -2.5 }, { min_desktop_build: 5, min_ios_build: 0, min_android_build: -2.5 }],
    ["drops builds that are not finite numbers", { min_desktop_build: "5", min_ios_build: null, min_android_build: true }, {}],
    ["trims links with an accepted scheme", { desktop_download_url: "  https://get.example/app \n" }, { desktop_download_url: "https://get.example/app" }],
    [
      "accepts the store schemes",
      { ios_store_url: "itms-apps://apps.example/id1", android_store_url: "market://details?id=x" },
      { ios_store_url: "itms-apps://apps.example/id1", android_store_url: "market://details?id=x" },
    ],
    ["keeps plain http", { desktop_download_url: "http://get.example" }, { desktop_download_url: "http://get.example" }],
    ["drops links with another scheme", { desktop_download_url: "javascript:alert(1)", ios_store_url: "ftp://x", android_store_url: "get.example" }, {}],
    ["drops a link that isn't text", { desktop_download_url: 42 }, {}],
    ["keeps the focus sounds object as it is", { focus_sounds: { sounds: [{ id: "rain" }] } }, { focus_sounds: { sounds: [{ id: "rain" }] } }],
    ["drops focus sounds that aren't an object", { focus_sounds: [{ id: "rain" }] }, {}],
    ["ignores unknown fields", { min_desktop_build: 3, banner: "hello" }, { min_desktop_build: 3 }],
  ])("%s", (_, document, expected) => {
    expect(cleanRemoteSettings(document)).toStrictEqual(expected);
  });
});

describe("remoteSettingsUrl", () => {
  it.each([
    ["", null],
    ["  ", null],
    ["https://content.example", "https://content.example/remote-settings/whiskly/settings.json"],
    ["https://content.example/", "https://content.example/remote-settings/whiskly/settings.json"],
  ])("origin %j → %s", (origin, expected) => {
    expect(remoteSettingsUrl(origin)).toBe(expected);
  });
});

const URL = "https://content.example/remote-settings/whiskly/settings.json";
const STORED = { min_desktop_build: 3 };

function bootStoreHolding(value: unknown) {
  const store = createStore("whiskly.boot", () => new MemoryStorage(), { allowedKeys: [REMOTE_SETTINGS_KEY] });
  store.set(REMOTE_SETTINGS_KEY, JSON.stringify(value));
  return store;
}

function replying(body: string, status = 200): typeof fetch {
  return vi.fn(async () => new Response(body, { status, headers: { "content-type": "application/json" } }));
}

describe("fetchRemoteSettings", () => {
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it("asks past every cache, stores a good reply cleaned, and answers it", async () => {
    const store = bootStoreHolding(STORED);
    const fetchImpl = replying(JSON.stringify({ min_desktop_build: 7, desktop_download_url: " https://get.example ", extra: 1 }));

    const fresh = await fetchRemoteSettings(URL, { fetch: fetchImpl, store });

    const expected = { min_desktop_build: 7, desktop_download_url: "https://get.example" };
    expect(fresh).toStrictEqual(expected);
    expect(readStoredRemoteSettings(store)).toStrictEqual(expected);
    expect(fetchImpl).toHaveBeenCalledWith(URL, expect.objectContaining({ cache: "no-store" }));
  });

  it.each([
    ["an error status", replying(JSON.stringify({ min_desktop_build: 9 }), 503)],
    ["a body that isn't JSON", replying("<html>maintenance</html>")],
    ["a JSON array", replying("[1, 2]")],
    ["a bare JSON value", replying("9")],
    ["a network failure", vi.fn(async () => Promise.reject(new TypeError("Failed to fetch")))],
  ])("keeps the stored copy after %s", async (_, fetchImpl) => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const store = bootStoreHolding(STORED);

    expect(await fetchRemoteSettings(URL, { fetch: fetchImpl as typeof fetch, store })).toBeNull();
    expect(readStoredRemoteSettings(store)).toStrictEqual(STORED);
  });

  it("gives up on a server that doesn't answer in time, keeping the stored copy", async () => {
    vi.useFakeTimers();
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const store = bootStoreHolding(STORED);
    // A server that never answers: only the abort ends the request.
    const silent: typeof fetch = (_url, init) =>
      new Promise((_resolve, reject) => init?.signal?.addEventListener("abort", () => reject(init.signal?.reason)));

    const answer = fetchRemoteSettings(URL, { fetch: silent, store });
    await vi.advanceTimersByTimeAsync(REMOTE_SETTINGS_TIMEOUT_MS - 1);
    let settled = false;
    void answer.then(() => (settled = true));
    await Promise.resolve();
    expect(settled).toBe(false);

    await vi.advanceTimersByTimeAsync(1);
    expect(await answer).toBeNull();
    expect(readStoredRemoteSettings(store)).toStrictEqual(STORED);
  });

  it("reads a stored copy that isn't a settings object as no settings", () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    expect(readStoredRemoteSettings(bootStoreHolding(["not", "settings"]))).toStrictEqual({});
  });
});
