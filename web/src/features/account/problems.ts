import type { ApiFailure } from "./httpClient";

// What went wrong with an account request, in the few kinds the screens tell apart. Each kind
// has one text for the user; the server's own message is for the log, not for the screen.

export type AccountProblem =
  /** No reply: no network, or the server is down or slow. */
  | "offline"
  /** The server wants fewer requests for a while. */
  | "rate-limited"
  /** The request needs a signed-in device and this one isn't (any more). */
  | "signed-out"
  /** The server didn't accept this build's signature. */
  | "refused"
  /** A pairing code that was answered already. */
  | "used"
  /** A pairing code that ran out. */
  | "expired"
  | "failed";

export function accountProblemOf(failure: ApiFailure): AccountProblem {
  if (failure.status === 0) return "offline";
  if (failure.code === "RATE_LIMITED" || failure.status === 429) return "rate-limited";
  if (failure.code === "NOT_FOUND" && (failure.reason === "used" || failure.reason === "expired")) return failure.reason;
  if (failure.code === "BAD_SIGNATURE") return "refused";
  if (failure.status === 401 || failure.code === "SIGN_IN_REQUIRED") return "signed-out";
  return "failed";
}
