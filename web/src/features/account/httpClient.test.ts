import { afterEach, describe, expect, it, vi } from "vitest";
import { DEFAULT_TIMEOUT_MS, GENERIC_ERROR_TEXT, createHttpClient, type ApiFailure } from "./httpClient";

interface Sent {
  readonly url: string;
  readonly method: string;
  readonly headers: Record<string, string>;
  readonly body: string | undefined;
}

/** A fetch that records each request and answers with the next reply in line. */
function fakeFetch(...replies: ((sent: Sent) => Response | Promise<Response>)[]) {
  const sent: Sent[] = [];
  const fetch = vi.fn(async (url: string | URL | Request, init?: RequestInit) => {
    const request: Sent = {
      url: String(url),
      method: init?.method ?? "GET",
      headers: init?.headers as Record<string, string>,
      body: init?.body as string | undefined,
    };
    sent.push(request);
    const reply = replies.shift();
    if (!reply) throw new Error("no reply left");
    return reply(request);
  });
  return { fetch: fetch as unknown as typeof globalThis.fetch, sent };
}

const json = (status: number, body: unknown) => () => new Response(JSON.stringify(body), { status });

afterEach(() => {
  vi.useRealTimers();
});

describe("createHttpClient", () => {
  it("sends to the base URL + /v1 with the headers the request calls for", async () => {
    const { fetch, sent } = fakeFetch(json(200, { a: 1 }), json(200, {}));
    const client = createHttpClient({ baseUrl: "http://127.0.0.1:8080/", fetch, getToken: () => "tok" });

    await expect(client.request("POST", "/auth/anonymous", { body: { deviceId: "d" }, signature: "abcd" })).resolves.toEqual({
      ok: true,
      status: 200,
      data: { a: 1 },
    });
    await client.request("GET", "/me", { authorized: false });

    expect(sent[0]).toEqual({
      url: "http://127.0.0.1:8080/v1/auth/anonymous",
      method: "POST",
      headers: { accept: "application/json", "content-type": "application/json", authorization: "Bearer tok", "x-signature": "abcd" },
      body: '{"deviceId":"d"}',
    });
    expect(sent[1]).toEqual({ url: "http://127.0.0.1:8080/v1/me", method: "GET", headers: { accept: "application/json" }, body: undefined });
  });

  it.each<[string, () => Response, Omit<ApiFailure, "ok">]>([
    [
      "a body with message and reason",
      json(403, { error: "BLOCKED", message: "Blocked.", reason: "blocked_by_user" }),
      { status: 403, error: "Blocked.", reason: "blocked_by_user", code: "BLOCKED", body: { error: "BLOCKED", message: "Blocked.", reason: "blocked_by_user" } },
    ],
    [
      "a body with a code only",
      json(409, { error: "USERNAME_TAKEN" }),
      { status: 409, error: GENERIC_ERROR_TEXT, reason: "username_taken", code: "USERNAME_TAKEN", body: { error: "USERNAME_TAKEN" } },
    ],
    [
      "a body that isn't JSON",
      () => new Response("<html>bad gateway</html>", { status: 502 }),
      { status: 502, error: GENERIC_ERROR_TEXT, reason: GENERIC_ERROR_TEXT.toLowerCase(), code: null, body: "<html>bad gateway</html>" },
    ],
  ])("describes a failure from %s", async (_name, reply, failure) => {
    const { fetch } = fakeFetch(reply);
    const client = createHttpClient({ baseUrl: "http://127.0.0.1:1", fetch, getToken: () => null });
    await expect(client.request("GET", "/me")).resolves.toEqual({ ok: false, ...failure });
  });

  it("treats a network failure as offline", async () => {
    const { fetch } = fakeFetch(() => Promise.reject(new TypeError("Failed to fetch")));
    const client = createHttpClient({ baseUrl: "http://127.0.0.1:1", fetch, getToken: () => null });
    await expect(client.request("GET", "/me")).resolves.toMatchObject({ ok: false, status: 0, error: "offline" });
  });

  it("gives up a request without a reply after the time-out, as offline", async () => {
    vi.useFakeTimers();
    let aborted = false;
    // Never answers; only the abort ends it, as with a real fetch.
    const hangingFetch = ((_url: string, init: RequestInit) =>
      new Promise<Response>((_resolve, reject) =>
        init.signal?.addEventListener("abort", () => {
          aborted = true;
          reject(new DOMException("aborted", "AbortError"));
        }),
      )) as typeof globalThis.fetch;
    const client = createHttpClient({ baseUrl: "http://127.0.0.1:1", fetch: hangingFetch, getToken: () => null });

    const result = client.request("GET", "/me");
    await vi.advanceTimersByTimeAsync(DEFAULT_TIMEOUT_MS - 1);
    expect(aborted).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await expect(result).resolves.toMatchObject({ ok: false, status: 0, error: "offline" });
  });

  it("retries once with the recovered token after a 401", async () => {
    const { fetch, sent } = fakeFetch(json(401, { error: "SESSION_REVOKED" }), json(200, { userId: "u1" }));
    const recoverSession = vi.fn(async () => "new-token");
    const client = createHttpClient({ baseUrl: "http://127.0.0.1:1", fetch, getToken: () => "old-token", recoverSession });

    await expect(client.request("GET", "/me")).resolves.toEqual({ ok: true, status: 200, data: { userId: "u1" } });
    expect(recoverSession).toHaveBeenCalledWith(expect.objectContaining({ status: 401, code: "SESSION_REVOKED" }));
    expect(sent.map((request) => request.headers.authorization)).toEqual(["Bearer old-token", "Bearer new-token"]);
  });

  it.each<[string, string | null, () => Promise<string | null>, number]>([
    ["recovery ends the session", "tok", async () => null, 1],
    ["the request carried no token", null, async () => "tok", 0],
  ])("keeps the 401 when %s", async (_name, token, recover, recoveries) => {
    const { fetch, sent } = fakeFetch(json(401, { error: "UNAUTHORIZED" }));
    const recoverSession = vi.fn(recover);
    const client = createHttpClient({ baseUrl: "http://127.0.0.1:1", fetch, getToken: () => token, recoverSession });

    await expect(client.request("GET", "/me")).resolves.toMatchObject({ ok: false, status: 401, code: "UNAUTHORIZED" });
    expect(recoverSession).toHaveBeenCalledTimes(recoveries);
    expect(sent).toHaveLength(1);
  });
});
