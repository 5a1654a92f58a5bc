import { describe, expect, it } from "vitest";
import { getSecureItem, readDocument, setSecureItem, storageKeys, writeDocument } from "../../storage";
import { memoryStore } from "../../storage/testing";
import { AccountEngine, type AccountEngineOptions } from "./accountEngine";
import { readAccountCache, readSignedOutNotice } from "./documents";
import { deviceRecord } from "./device";
import { fakeServer } from "./testServer";
import { z } from "zod";

const USER = { userId: "u1", kind: "user", providers: ["apple"], username: "mo", displayName: "Mo", createdAt: "2025-01-01T00:00:00Z", deletion: null };
const T0 = Date.UTC(2025, 5, 1, 12);

function setup(options: { token?: string; routes?: Parameters<typeof fakeServer>[0]; baseUrl?: string; isDesktop?: boolean } = {}) {
  const store = memoryStore();
  if (options.token) setSecureItem("whiskly.session", options.token, store);
  const server = fakeServer(options.routes);
  let time = T0;
  const engineOptions: AccountEngineOptions = {
    baseUrl: options.baseUrl ?? "http://127.0.0.1:9",
    store,
    fetch: server.fetch,
    now: () => time,
    isDesktop: options.isDesktop ?? true,
    platform: "mac",
    device: () => deviceRecord({ userAgent: "Macintosh", appVersion: "1", build: 1, otaNumber: 0, otaId: "", locale: "en" }),
    makeId: () => "install-1",
  };
  const engine = new AccountEngine(engineOptions);
  const statuses: string[] = [];
  engine.subscribe((state) => statuses.push(state.status));
  return { store, server, engine, statuses, advance: (ms: number) => (time += ms) };
}

describe("AccountEngine start", () => {
  it("stays unconfigured without a sync URL and asks nothing", async () => {
    const { engine, server } = setup({ baseUrl: "", token: "tok" });
    await engine.start();
    expect(engine.getState().status).toBe("unconfigured");
    expect(server.requests).toEqual([]);
  });

  it("waits for sign-in without a token", async () => {
    const { engine, store } = setup();
    await engine.start();
    expect(engine.getState()).toMatchObject({ status: "signed-out", account: null, awaitingSignIn: true });
    expect(readAccountCache(store)).toMatchObject({ account: null, awaitingSignIn: true });
  });

  it("resolves the session's device id from the session list and loads the profile", async () => {
    const { engine, store, server, statuses } = setup({
      token: "tok",
      routes: {
        "GET /me/sessions": { status: 200, body: { sessions: [{ id: "s0", deviceId: "other" }, { id: "s1", deviceId: "dev-9", current: true }] } },
        "GET /me": { status: 200, body: { ...USER, futureField: 7 } },
      },
    });
    await engine.start();
    expect(statuses).toEqual(["booting", "ready"]);
    expect(getSecureItem("whiskly.device", store)).toBe("dev-9");
    // Fields this build doesn't know survive the cache.
    expect(readAccountCache(store).account).toMatchObject({ userId: "u1", futureField: 7 });
    expect(server.requests.map((r) => r.headers.authorization)).toEqual(["Bearer tok", "Bearer tok"]);
  });

  it("prefers the stored device id over asking the server", async () => {
    const { engine, store, server } = setup({ token: "tok", routes: { "GET /me": { status: 200, body: USER } } });
    writeDocument(store, storageKeys.deviceId, "install-7");
    await engine.start();
    expect(getSecureItem("whiskly.device", store)).toBe("install-7");
    expect(server.requests.map((r) => r.path)).toEqual(["/me"]);
  });

  it("is offline with the cached account when the server can't be reached", async () => {
    const { engine, store } = setup({ token: "tok", routes: { "GET /me/sessions": "offline", "GET /me": "offline" } });
    writeDocument(store, storageKeys.account, { account: USER, awaitingSignIn: false, extra: "kept" });
    const cached = new AccountEngine({ ...engineOptionsOf(engine), store });
    await cached.start();
    expect(cached.getState()).toMatchObject({ status: "offline", account: { userId: "u1" } });
    expect(readDocument(store, storageKeys.account, z.looseObject({ extra: z.string() }), { extra: "" }).extra).toBe("kept");
  });
});

function engineOptionsOf(engine: AccountEngine): AccountEngineOptions {
  return (engine as unknown as { options: AccountEngineOptions }).options;
}

describe("AccountEngine session end", () => {
  it.each([
    ["an expired session", { error: "SESSION_EXPIRED" }, "expired"],
    ["a revoked session", { error: "SESSION_REVOKED", revokeReason: "revoked_by_user" }, "revoked_by_user"],
  ])("after a 401 for %s signs out with a notice", async (_name, body, reason) => {
    const { engine, store, statuses } = setup({ token: "tok", routes: { "GET /me": { status: 401, body } } });
    setSecureItem("whiskly.device", "dev", store);
    await engine.start();
    expect(statuses.at(-1)).toBe("signed-out");
    expect(getSecureItem("whiskly.session", store)).toBeNull();
    expect(getSecureItem("whiskly.device", store)).toBeNull();
    expect(readSignedOutNotice(store)).toEqual({ reason, at: new Date(T0).toISOString(), wiped: false });
    expect(readAccountCache(store)).toMatchObject({ account: null, awaitingSignIn: true });
  });

  it("ends the session on session_terminated, except for its own sign-in's replaced or logout", async () => {
    const { engine, store } = setup({ token: "tok", routes: { "GET /me": { status: 200, body: USER } } });
    setSecureItem("whiskly.device", "dev", store);
    await engine.start();

    await engine.signingIn(async () => {
      engine.handleSessionTerminated("replaced");
      engine.handleSessionTerminated("logout");
      expect(engine.getState().status).toBe("ready");
    });
    engine.handleSessionTerminated("replaced");
    expect(engine.getState().status).toBe("signed-out");
    expect(readSignedOutNotice(store)?.reason).toBe("replaced");
  });

  it.each([
    [{}, {}],
    [{ all: true }, { all: true }],
  ])("signs out with %o", async (options, body) => {
    const { engine, store, server } = setup({ token: "tok", routes: { "GET /me": { status: 200, body: USER }, "POST /auth/logout": { status: 200, body: {} } } });
    setSecureItem("whiskly.device", "dev", store);
    await engine.start();
    await engine.signOut(options);
    expect(server.requests.at(-1)).toMatchObject({ method: "POST", path: "/auth/logout", body });
    expect(engine.getState()).toMatchObject({ status: "signed-out", account: null });
    expect(getSecureItem("whiskly.session", store)).toBeNull();
  });
});

describe("AccountEngine refresh", () => {
  it("reloads the profile on return to the foreground only when older than a minute", async () => {
    const { engine, store, server, advance } = setup({ token: "tok", routes: { "GET /me": { status: 200, body: USER } } });
    setSecureItem("whiskly.device", "dev", store);
    await engine.start();
    server.on("GET /me", { status: 200, body: { ...USER, displayName: "Momo" } });

    advance(59_999);
    await engine.onForeground();
    expect(engine.getState().account?.displayName).toBe("Mo");
    advance(1);
    await engine.onForeground();
    expect(engine.getState().account?.displayName).toBe("Momo");
  });

  it("checks the session at most every 30 s", async () => {
    const { engine, store, server, advance } = setup({ token: "tok", routes: { "GET /me": { status: 200, body: USER } } });
    setSecureItem("whiskly.device", "dev", store);
    await engine.verifySession();
    advance(29_999);
    await engine.verifySession();
    advance(1);
    await engine.verifySession();
    expect(server.requests.filter((r) => r.path === "/me")).toHaveLength(2);
  });
});

describe("AccountEngine guest sign-in", () => {
  it("signs the device id and stores the guest session", async () => {
    const { engine, store, server } = setup({
      isDesktop: false,
      routes: { "POST /auth/anonymous": { status: 200, body: { token: "guest-tok", account: { ...USER, kind: "anonymous" } } } },
    });
    const signed = new AccountEngine({ ...engineOptionsOf(engine), signing: { secret: "s3cret", label: "ab-cdefg" } });
    // A new guest brings its own save to the account: nothing is to be taken over.
    const paired: string[] = [];
    signed.onPaired((userId) => paired.push(userId));
    await signed.signInAsGuest();
    expect(paired).toEqual([]);
    const request = server.requests[0];
    expect(request?.headers["x-signature"]).toMatch(/^[0-9a-f]{64}$/);
    expect(request?.headers.authorization).toBeUndefined();
    expect(request?.body).toMatchObject({ deviceId: "install-1", platform: "mac", clientToday: "2025-06-01" });
    expect(getSecureItem("whiskly.session", store)).toBe("guest-tok");
    expect(signed.getState()).toMatchObject({ status: "ready", account: { kind: "anonymous" } });
  });
});
