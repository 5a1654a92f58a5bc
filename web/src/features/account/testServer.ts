// A stand-in for the sync server in unit tests: answers requests by method and path from a table
// the test fills in, and records what was sent. Only for tests; the real server is exercised by
// the browser tests.

export interface RecordedRequest {
  readonly method: string;
  readonly path: string;
  readonly headers: Record<string, string>;
  readonly body: unknown;
}

export type Reply = { readonly status: number; readonly body?: unknown } | "offline";
export type Handler = (request: RecordedRequest) => Reply;

export function fakeServer(routes: Record<string, Handler | Reply> = {}) {
  const requests: RecordedRequest[] = [];
  const table = new Map(Object.entries(routes));
  const fetch = async (url: string | URL | Request, init?: RequestInit): Promise<Response> => {
    const path = new URL(String(url)).pathname.replace(/^\/v1/, "");
    const method = init?.method ?? "GET";
    const request: RecordedRequest = {
      method,
      path,
      headers: (init?.headers ?? {}) as Record<string, string>,
      body: typeof init?.body === "string" ? (JSON.parse(init.body) as unknown) : undefined,
    };
    requests.push(request);
    const route = table.get(`${method} ${path}`);
    const reply = typeof route === "function" ? route(request) : (route ?? { status: 404, body: { error: "NOT_FOUND" } });
    if (reply === "offline") throw new TypeError("Failed to fetch");
    return new Response(reply.body === undefined ? "" : JSON.stringify(reply.body), { status: reply.status });
  };
  return {
    fetch: fetch as typeof globalThis.fetch,
    requests,
    /** Replaces the answer to `route` ("METHOD /path"). */
    on(route: string, reply: Handler | Reply) {
      table.set(route, reply);
    },
  };
}
