import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { getSecureItem } from "../../storage";
import { memoryStore } from "../../storage/testing";
import { AccountEngine } from "./accountEngine";
import { deviceRecord } from "./device";
import { NOT_A_PAIRING_CODE, PAIRING_RETRY_MS, PairingLoop, readPairingCode, type PairingView } from "./pairing";
import { fakeServer, type Reply } from "./testServer";

const LINK = "http://127.0.0.1:8080/you/pair";
const code = (letter: string) => letter.repeat(43);
const USER = { userId: "u1", kind: "user", providers: [], username: null, displayName: null, createdAt: null, deletion: null };

describe("readPairingCode", () => {
  it.each([
    ["the raw code", code("A"), code("A")],
    ["the raw code with spaces around", `  ${code("b")}\n`, code("b")],
    ["the pairing link", `${LINK}#${code("c")}`, code("c")],
    ["the pairing text", `whiskly-pair:1:${code("_")}`, code("_")],
  ])("accepts %s", (_name, input, expected) => {
    expect(readPairingCode(input, LINK)).toEqual({ ok: true, code: expected });
  });

  it.each([
    ["a code one character short", code("A").slice(1)],
    ["a code with a character outside the alphabet", `${code("A").slice(1)}+`],
    ["another page's link", `http://127.0.0.1:8080/elsewhere#${code("c")}`],
    ["another version of the pairing text", `whiskly-pair:2:${code("c")}`],
    ["the link without a code", `${LINK}#`],
    ["nothing", ""],
  ])("refuses %s", (_name, input) => {
    expect(readPairingCode(input, LINK)).toEqual({ ok: false, error: NOT_A_PAIRING_CODE });
  });
});

describe("PairingLoop", () => {
  beforeEach(() => {
    vi.useFakeTimers({ now: Date.UTC(2025, 5, 1, 12) });
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  function setup(pollReplies: Reply[], startReplies: Reply[] = []) {
    let starts = 0;
    const server = fakeServer({
      "POST /auth/pair/start": () =>
        startReplies.shift() ?? { status: 200, body: { pairId: `p${++starts}`, pollSecret: "secret", code: code(String.fromCharCode(64 + starts)), pollMs: 2_000 } },
      "POST /auth/pair/poll": () => pollReplies.shift() ?? { status: 200, body: { status: "pending" } },
    });
    const store = memoryStore();
    const engine = new AccountEngine({
      baseUrl: "http://127.0.0.1:9",
      store,
      fetch: server.fetch,
      isDesktop: true,
      platform: "windows",
      device: () => deviceRecord({ userAgent: "Windows NT", appVersion: "1", build: 1, otaNumber: 0, otaId: "", locale: "en" }),
      makeId: () => "install-1",
    });
    const loop = new PairingLoop(engine, LINK);
    const views: PairingView[] = [];
    loop.subscribe((view) => views.push(view));
    return { server, store, engine, loop, views };
  }

  it("shows the code, marks it scanned, and completes sign-in on approval", async () => {
    const { loop, views, engine, store, server } = setup([
      { status: 200, body: { status: "scanned" } },
      { status: 200, body: { status: "approved", token: "desk-tok", account: USER } },
    ]);
    // What follows the account hears of the pairing while no account is current yet, before the
    // first join could offer this computer's own save.
    const paired: { userId: string; accountThen: unknown }[] = [];
    engine.onPaired((userId) => paired.push({ userId, accountThen: engine.getState().account }));
    loop.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(loop.getView()).toEqual({ phase: "showing", code: code("A"), qrText: `${LINK}#${code("A")}`, scanned: false, declined: false });

    await vi.advanceTimersByTimeAsync(2_000);
    expect(loop.getView()).toMatchObject({ phase: "showing", scanned: true });

    await vi.advanceTimersByTimeAsync(2_000);
    expect(views.at(-1)).toEqual({ phase: "signed-in" });
    expect(getSecureItem("whiskly.session", store)).toBe("desk-tok");
    expect(engine.getState()).toMatchObject({ status: "ready", account: { userId: "u1" } });
    expect(paired).toEqual([{ userId: "u1", accountThen: null }]);
    expect(server.requests[0]?.body).toMatchObject({ deviceId: "install-1", platform: "windows", device: { model: "Windows PC" } });
    expect(server.requests[1]?.body).toEqual({ pairId: "p1", pollSecret: "secret" });
  });

  it.each([
    ["expired", false],
    ["rejected", true],
  ])("replaces a code that was %s by a fresh one without being asked", async (status, declined) => {
    const { loop } = setup([{ status: 200, body: { status } }]);
    loop.start();
    await vi.advanceTimersByTimeAsync(2_000);
    expect(loop.getView()).toMatchObject({ phase: "showing", code: code("B"), declined });
  });

  it("tries a failed request again after 5 s", async () => {
    const { loop, server } = setup([{ status: 503, body: { error: "BUSY" } }], ["offline"]);
    loop.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(loop.getView()).toEqual({ phase: "retrying", code: null });
    await vi.advanceTimersByTimeAsync(PAIRING_RETRY_MS);
    expect(loop.getView()).toMatchObject({ phase: "showing", code: code("A") });

    await vi.advanceTimersByTimeAsync(2_000);
    expect(loop.getView()).toEqual({ phase: "retrying", code: code("A") });
    await vi.advanceTimersByTimeAsync(PAIRING_RETRY_MS);
    expect(loop.getView()).toMatchObject({ phase: "showing", code: code("A") });
    expect(server.requests.map((r) => r.path)).toEqual(["/auth/pair/start", "/auth/pair/start", "/auth/pair/poll", "/auth/pair/poll"]);
  });

  it("stops polling when stopped", async () => {
    const { loop, server } = setup([]);
    loop.start();
    await vi.advanceTimersByTimeAsync(0);
    loop.stop();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(server.requests.map((r) => r.path)).toEqual(["/auth/pair/start"]);
  });
});
