import type { AppJotaiStore } from "../../app/store";
import { firstRunAfterSignOut, onboardingAtom, type Onboarding } from "../onboarding";
import { resetAllDataAtom } from "../../storage";
import type { AccountStatus } from "./accountEngine";
import { signedOutNoticeAtom, type SignedOutNotice } from "./documents";

// When a session ends, what this device kept belonged to the account that is gone: it is wiped,
// and the app goes back to the sign-in gate. The guard at the root decides when that is due;
// signing out and deleting data on the account screen end the same way.

export interface SessionEndFacts {
  readonly status: AccountStatus;
  readonly notice: SignedOutNotice | null;
  readonly firstRun: Pick<Onboarding, "completed" | "signInGate">;
  readonly isDesktop: boolean;
}

/**
 * True when the local data must be wiped now: a sign-out notice not yet acted on, or a desktop
 * that is signed out although its first run is complete and no sign-in gate is set. Only a
 * signed-out engine counts, so that a notice left over from before a new sign-in can never wipe
 * the new account's data.
 */
export function sessionEndDue(facts: SessionEndFacts): boolean {
  if (facts.status !== "signed-out") return false;
  if (facts.notice !== null && !facts.notice.wiped) return true;
  return facts.isDesktop && facts.firstRun.completed && !facts.firstRun.signInGate;
}

/**
 * Empties the store for the next sign-in. The wipe takes the notice and the first-run record
 * with it, so both are written again afterwards: the notice marked acted on (the sign-in gate
 * says why the user is there), and a fresh first run that goes to the sign-in gate.
 */
export function wipeForSignIn(store: AppJotaiStore, notice: SignedOutNotice | null): void {
  store.set(resetAllDataAtom);
  if (notice !== null) store.set(signedOutNoticeAtom, { ...notice, wiped: true });
  store.set(onboardingAtom, firstRunAfterSignOut());
}
