// The client of the sync server's HTTP API. Every call resolves to a result, never an exception:
// a reply the server gave (with its status and body), or status 0 "offline" when the server
// couldn't be reached in time. Callers decide what to retry.

/** A request that gets no reply within this is given up as offline. */
export const DEFAULT_TIMEOUT_MS = 10_000;

/** The error text of a failure whose body carries no message of its own. */
export const GENERIC_ERROR_TEXT = "Something went wrong. Please try again.";

/** The error text (and reason) of a request that never got a reply. */
export const OFFLINE_ERROR = "offline";

export interface ApiSuccess<T> {
  readonly ok: true;
  readonly status: number;
  readonly data: T;
}

export interface ApiFailure {
  readonly ok: false;
  /** The HTTP status, or 0 when no reply came. */
  readonly status: number;
  /** The body's "message", else the generic error text; "offline" without a reply. */
  readonly error: string;
  /** The body's "reason", else the lower-cased code (or error). */
  readonly reason: string;
  /** The body's "error" code, such as "SESSION_EXPIRED", or null. */
  readonly code: string | null;
  /** The parsed body, its text when it isn't JSON, or null. */
  readonly body: unknown;
}

export type ApiResult<T> = ApiSuccess<T> | ApiFailure;

export type HttpMethod = "GET" | "POST" | "PUT" | "DELETE";

export interface RequestOptions {
  /** Sent as JSON. */
  readonly body?: unknown;
  /** The "x-signature" header, for the signed calls. */
  readonly signature?: string;
  /** False sends no token even when signed in (the pairing calls of a computer that isn't yet). */
  readonly authorized?: boolean;
  readonly timeoutMs?: number;
}

export interface HttpClientOptions {
  /** The sync base URL, without "/v1". */
  readonly baseUrl: string;
  readonly fetch?: typeof fetch;
  /** The session token, or null when signed out. */
  readonly getToken: () => string | null;
  /**
   * Called when a request sent with a token is refused with 401. Resolves to the token to retry
   * with once, or null when the session is over and the failure stands.
   */
  readonly recoverSession?: (failure: ApiFailure) => Promise<string | null>;
  readonly timeoutMs?: number;
}

export interface HttpClient {
  request<T = unknown>(method: HttpMethod, path: string, options?: RequestOptions): Promise<ApiResult<T>>;
}

export function createHttpClient(options: HttpClientOptions): HttpClient {
  const doFetch = options.fetch ?? ((input, init) => fetch(input, init));
  const base = options.baseUrl.replace(/\/+$/, "") + "/v1";

  async function send<T>(method: HttpMethod, path: string, request: RequestOptions, token: string | null): Promise<ApiResult<T>> {
    const headers: Record<string, string> = { accept: "application/json" };
    const hasBody = request.body !== undefined;
    if (hasBody) headers["content-type"] = "application/json";
    if (token !== null) headers.authorization = `Bearer ${token}`;
    if (request.signature !== undefined) headers["x-signature"] = request.signature;

    const controller = new AbortController();
    const timer = setTimeout(() => controller.abort(), request.timeoutMs ?? options.timeoutMs ?? DEFAULT_TIMEOUT_MS);
    try {
      const response = await doFetch(base + path, {
        method,
        headers,
        body: hasBody ? JSON.stringify(request.body) : undefined,
        signal: controller.signal,
      });
      const text = await response.text();
      return resultOf<T>(response.status, response.ok, text);
    } catch {
      // Refused connections, lost networks and the time-out's abort all mean the same to callers.
      return offline();
    } finally {
      clearTimeout(timer);
    }
  }

  return {
    async request<T>(method: HttpMethod, path: string, request: RequestOptions = {}): Promise<ApiResult<T>> {
      const token = request.authorized === false ? null : options.getToken();
      const result = await send<T>(method, path, request, token);
      if (result.ok || result.status !== 401 || token === null || !options.recoverSession) return result;
      const renewed = await options.recoverSession(result);
      return renewed === null ? result : send<T>(method, path, request, renewed);
    },
  };
}

function offline(): ApiFailure {
  return { ok: false, status: 0, error: OFFLINE_ERROR, reason: OFFLINE_ERROR, code: null, body: null };
}

function parseBody(text: string): { readonly json: boolean; readonly value: unknown } {
  if (text === "") return { json: false, value: null };
  try {
    return { json: true, value: JSON.parse(text) as unknown };
  } catch {
    return { json: false, value: text };
  }
}

function field(body: unknown, name: string): string | null {
  if (typeof body !== "object" || body === null) return null;
  const value = (body as Record<string, unknown>)[name];
  return typeof value === "string" ? value : null;
}

/** The result of a reply with `status` whose body is `text`. */
export function resultOf<T>(status: number, ok: boolean, text: string): ApiResult<T> {
  const body = parseBody(text);
  if (ok) return { ok: true, status, data: (body.json ? body.value : null) as T };
  const code = body.json ? field(body.value, "error") : null;
  const error = (body.json ? field(body.value, "message") : null) ?? GENERIC_ERROR_TEXT;
  const reason = (body.json ? field(body.value, "reason") : null) ?? (code ?? error).toLowerCase();
  return { ok: false, status, error, reason, code, body: body.value };
}
