import { useAtomValue } from "jotai";
import { useEffect, useMemo, useRef, useState } from "react";
import { voiceRoomPlugAtom } from "../../../app/plugs";
import { useT } from "../../../i18n/useT";
import { now } from "../../../time";
import { focusCurrentAtom, focusRunAtom } from "../../focus";
import { IN_SHELL, setDiscordPresence } from "../desktopBridge";
import { discordPresence, PRESENCE_SETTINGS, type PresenceSettings } from "./discordPresence";

// Keeps the chat client's activity in step with the app. It pushes only when the presence's JSON
// text changed and never resends on its own: the shell refreshes the activity itself, and an idle
// page must cost nothing.

/** Mounted once around the routes. Outside the shell there is no chat client to tell: it does nothing. */
export function PresenceHost({ settings = PRESENCE_SETTINGS }: { readonly settings?: PresenceSettings }) {
  return IN_SHELL ? <ShellPresence settings={settings} /> : null;
}

function ShellPresence({ settings }: { readonly settings: PresenceSettings }) {
  const session = useAtomValue(focusCurrentAtom);
  const run = useAtomValue(focusRunAtom);
  const voice = useAtomValue(voiceRoomPlugAtom);
  const t = useT();
  // Fixed for the life of the page: an idle activity counts up from when the app opened.
  const [openedAt] = useState(now);

  const presence = useMemo(() => discordPresence({ session, run, voice }, settings, openedAt, t), [session, run, voice, settings, openedAt, t]);
  const text = useMemo(() => JSON.stringify(presence), [presence]);
  const sent = useRef<string | null>(null);
  useEffect(() => {
    if (text === sent.current) return;
    sent.current = text;
    setDiscordPresence(presence);
  }, [text, presence]);

  return null;
}
