import type { ApiResult, HttpClient } from "./httpClient";

// The phone's half of pairing a computer: it looks up the code the computer shows, so the user
// can check which computer asks, and then approves or rejects it. Both need the phone's session.

/** The computer that asks to sign in, as the server describes it. */
export interface PairingRequest {
  readonly model: string;
  readonly platform: string;
  /** A two-letter region code, or "unknown" when the server couldn't tell. */
  readonly country: string;
  readonly expiresAt: string | null;
}

export type PairingAnswer = "approve" | "reject";

function text(value: unknown, fallback: string): string {
  return typeof value === "string" && value !== "" ? value : fallback;
}

function pairingRequestOf(data: unknown): PairingRequest {
  const fields = typeof data === "object" && data !== null ? (data as Record<string, unknown>) : {};
  return {
    model: text(fields.model, ""),
    platform: text(fields.platform, ""),
    country: text(fields.country, "unknown"),
    expiresAt: typeof fields.expiresAt === "string" ? fields.expiresAt : null,
  };
}

/** Looks the code up; the computer then shows that its code was scanned. */
export async function lookUpPairing(http: HttpClient, code: string): Promise<ApiResult<PairingRequest>> {
  const result = await http.request("POST", "/auth/pair/lookup", { body: { code } });
  return result.ok ? { ...result, data: pairingRequestOf(result.data) } : result;
}

/** Approves or rejects the computer's sign-in. */
export async function answerPairing(http: HttpClient, code: string, answer: PairingAnswer): Promise<ApiResult<unknown>> {
  return http.request("POST", `/auth/pair/${answer}`, { body: { code } });
}
