import { atom } from "jotai/vanilla";

// Where features that arrive later take over parts of the root's screens. Each cell is empty
// until its feature fills it; the root reads it and does the plain thing while it is empty.

/**
 * Filled by the focus feature while a focus session is running or a pomodoro run exists: pressing
 * the Focus tab then brings the session layer forward instead of switching tabs.
 */
export const focusTabTakeoverAtom = atom<{ readonly bringSessionForward: () => void } | null>(null);

/** What a "/focus/session" link asks for; every parameter is passed on as written. */
export interface FocusSessionLink {
  readonly minutes: string | null;
  readonly source: string | null;
  readonly mode: string | null;
}

/**
 * Set by the "/focus/session" link route once first run is complete; the focus feature opens its
 * session layer with these parameters and clears the cell.
 */
export const focusSessionLinkAtom = atom<FocusSessionLink | null>(null);

/**
 * The voice room the user is in, as the menu bar shows it and acts on it. Filled by the voice
 * feature while it runs; null until then, and whenever it has nothing to say.
 */
export interface VoiceRoomPlug {
  readonly inCall: boolean;
  readonly muted: boolean;
  /** Everyone in the room, the user included. */
  readonly participantCount: number;
  readonly roomTitle: string | null;
  readonly reconnecting: boolean;
  /** The focus session is shared with the room, so it is not the user's alone to pause. */
  readonly together: boolean;
  readonly mute: () => void;
  readonly unmute: () => void;
  readonly leave: () => void;
}

export const voiceRoomPlugAtom = atom<VoiceRoomPlug | null>(null);

/**
 * The wallet sync's answer to a purchase: it charged the item ("ok"), or why not. "short" carries
 * the beans missing; "offline" means the request never reached the server.
 */
export type PurchaseAnswer =
  | { readonly status: "ok" }
  | { readonly status: "short"; readonly shortBy: number }
  | { readonly status: "owned" | "price-changed" | "unavailable" | "offline" | "failed" };

/**
 * How the room buys while cloud sync is on: the server holds the balance, so the wallet sync
 * charges the item there (syncing first) and the room never spends locally. Installed by the
 * wallet sync while it runs; null until then, and the shop then says the item is unavailable.
 */
export interface PurchaseGateway {
  purchase(itemId: string, expectedPrice: number): Promise<PurchaseAnswer>;
}

export const purchaseGatewayAtom = atom<PurchaseGateway | null>(null);

/**
 * With cloud sync on, keepsakes are claimed only once the server's claims have loaded, so that a
 * keepsake found on another device isn't paid twice. The wallet sync sets this once they have.
 */
export const serverClaimsLoadedAtom = atom(false);
