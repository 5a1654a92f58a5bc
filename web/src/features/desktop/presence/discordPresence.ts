import type { VoiceRoomPlug } from "../../../app/plugs";
import { DISCORD_CLIENT_ID, WEBSITE_URL } from "../../../app/buildSettings";
import { t as currentT, type Translate } from "../../../i18n";
import { isPaused, plannedEnd, type FocusRun, type FocusSession } from "../../focus";
import type { Presence, PresenceButton } from "../desktopBridge";

// What the user's chat-client activity says, worked out from the focus session, the set of rounds
// and the voice room. Only instants go out, never a time left: the chat client counts by itself,
// so the activity changes only when one of the inputs does, and nothing here needs a clock.

/** The fixed parts of every activity, from the build settings. */
export interface PresenceSettings {
  /** When false, no activity is shown. */
  readonly enabled: boolean;
  /** The chat application to present as; "" shows no activity, like enabled = false. */
  readonly clientId: string;
  /** Key of the art asset registered with that application. */
  readonly largeImage: string;
  /** Hover text of the image. */
  readonly largeText: string;
  readonly button: PresenceButton;
}

export const PRODUCT_NAME = "Whiskly";
export const PRESENCE_IMAGE = "jar";

/** The settings for a chat application and the product's website, whose host name labels the button. */
export function presenceSettings(clientId: string, websiteUrl: string): PresenceSettings {
  return {
    enabled: true,
    clientId,
    largeImage: PRESENCE_IMAGE,
    largeText: PRODUCT_NAME,
    button: { label: new URL(websiteUrl).hostname, url: websiteUrl },
  };
}

/** The settings this build was made with. */
export const PRESENCE_SETTINGS: PresenceSettings = presenceSettings(DISCORD_CLIENT_ID, WEBSITE_URL);

export interface PresenceInputs {
  readonly session: FocusSession | null;
  readonly run: FocusRun | null;
  readonly voice: Pick<VoiceRoomPlug, "inCall" | "together"> | null;
}

interface Activity {
  readonly details: string | null;
  readonly startAt: number | null;
  readonly endAt: number | null;
}

// The shell takes only whole milliseconds and turns the whole presence down otherwise.
const instant = (ms: number): number => Math.round(ms);

/** The first situation that holds decides; a session under way outranks the set and the room. */
function activity({ session, run, voice }: PresenceInputs, openedAt: number, t: Translate): Activity {
  if (session !== null && session.status === "running") {
    if (isPaused(session)) return { details: t("menuBar.menu.paused"), startAt: null, endAt: null };
    const details = voice?.together === true ? t("menuBar.menu.focusingTogether") : t("menuBar.menu.focusing");
    return { details, startAt: null, endAt: instant(plannedEnd(session)) };
  }
  if (run !== null && run.phase === "rest" && run.phaseEndsAt !== null) {
    return { details: t("menuBar.menu.rest"), startAt: null, endAt: instant(run.phaseEndsAt) };
  }
  // Between rounds, waiting for the next one, there is nothing to count down to.
  if (run !== null && run.phase !== "focus") return { details: t("menuBar.menu.rest"), startAt: null, endAt: null };
  if (voice?.inCall === true) return { details: t("menuBar.menu.voiceRoom"), startAt: instant(openedAt), endAt: null };
  return { details: null, startAt: instant(openedAt), endAt: null };
}

/**
 * The activity to show, or null for none: the presence is off, or the build names no chat
 * application. `openedAt` is when the page opened, which an idle activity counts up from.
 */
export function discordPresence(inputs: PresenceInputs, settings: PresenceSettings, openedAt: number, t: Translate = currentT): Presence | null {
  if (!settings.enabled || settings.clientId === "") return null;
  return {
    clientId: settings.clientId,
    ...activity(inputs, openedAt, t),
    state: null,
    largeImage: settings.largeImage,
    largeText: settings.largeText,
    buttons: [settings.button],
  };
}
