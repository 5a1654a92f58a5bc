import type { DownloadIndicator } from "../../app/update/otaDownload";
import type { TextKey } from "../../i18n";

// What the home screen's "You" button shows besides its icon. Several things may want the
// user's attention there; this one function decides which one the button speaks of, so that
// pending friend requests and support replies join it here rather than beside it.

export interface YouButtonFacts {
  readonly update: DownloadIndicator;
}

export interface YouButtonLook {
  /** The button's spoken label. */
  readonly label: TextKey;
  /** A ring of download progress: a fraction from 0 to 1, null for progress not yet known. */
  readonly ring: { readonly progress: number | null } | null;
  /** A dot that asks the user to look. */
  readonly badge: boolean;
}

export function youButtonLook(facts: YouButtonFacts): YouButtonLook {
  const { update } = facts;
  if (update.kind === "ready") return { label: "home.youUpdateReady", ring: null, badge: true };
  if (update.kind === "downloading") return { label: "home.you", ring: { progress: update.progress }, badge: false };
  return { label: "home.you", ring: null, badge: false };
}
