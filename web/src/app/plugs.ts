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
