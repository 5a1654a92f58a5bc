import type { TextKey } from "../../i18n";

// Why the user is back at the sign-in gate, from the reason the session ended with. Revoking
// comes from the session list of another device; on a computer that is the phone.

export function signedOutNoteKey(reason: string, isDesktop: boolean): TextKey {
  switch (reason) {
    case "revoked":
      return isDesktop ? "welcome.signedOut.revoked" : "welcome.signedOut.revokedElsewhere";
    case "expired":
      return "welcome.signedOut.expired";
    case "logout":
      return "welcome.signedOut.logout";
    case "replaced":
      return "welcome.signedOut.replaced";
    default:
      return "welcome.signedOut.other";
  }
}
