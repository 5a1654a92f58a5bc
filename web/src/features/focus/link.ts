import type { FocusSessionLink } from "../../app/plugs";
import { freeMinutes, roundLength } from "./session";

// A "/focus/session" link (from a widget, the menu bar or another app) names a length, where it
// came from and the mode, all as written in the address. A free length keeps its whole minutes;
// a pomodoro link's length is a round length.

export interface FocusLinkRequest {
  readonly pomodoro: boolean;
  /** Minutes of the session, or of each round in pomodoro mode. */
  readonly minutes: number;
  readonly source: string | null;
}

export function readFocusLink(link: FocusSessionLink): FocusLinkRequest {
  const pomodoro = link.mode === "pomodoro";
  const parsed = link.minutes === null || link.minutes.trim() === "" ? NaN : Number(link.minutes);
  return {
    pomodoro,
    minutes: pomodoro ? roundLength(Number.isFinite(parsed) ? parsed : undefined) : freeMinutes(link.minutes),
    source: link.source,
  };
}
