import { useAtomValue, useStore } from "jotai";
import { useEffect, useMemo, useRef, useState } from "react";
import { useNavigate } from "react-router";
import { useSystemPrefersDark } from "../../../app/startup/preferences";
import { noteWidgetAdded } from "../../room";
import { useT } from "../../../i18n/useT";
import { now } from "../../../time";
import { IN_SHELL, onDesktopWidgetLink, setDesktopWidgetPayload, setDesktopWidgets } from "../desktopBridge";
import { desktopWidgetPayload, desktopWidgetPrefsAtom, resolveWidgetPresentation, wantedKinds, widgetLinkPath, type DesktopWidgetPayload } from "./desktopWidgets";
import { desktopWidgetSnapshotAtom } from "./snapshot";

// Keeps the shell's widget windows in line with the user's switches and hands them one payload to
// draw. Nothing is resent unless its JSON text changed: the widget pages poll the shell for it,
// so a repeat would cost nothing there, but every call still wakes this page and the shell.

/** How often the cards' day and streak are brought up to date while nothing else changes. */
export const WIDGET_CLOCK_MS = 60_000;

/** Mounted once around the routes. Outside the shell there are no widgets: it does nothing. */
export function DesktopWidgetsHost() {
  return IN_SHELL ? <ShellWidgets /> : null;
}

interface Sent {
  readonly text: string;
  readonly kinds: string;
}

function ShellWidgets() {
  const prefs = useAtomValue(desktopWidgetPrefsAtom);
  const snapshot = useAtomValue(desktopWidgetSnapshotAtom);
  const prefersDark = useSystemPrefersDark();
  // The texts come in the interface language, so a change of language is a change of payload.
  const t = useT();

  const [clock, setClock] = useState(now);
  useEffect(() => {
    const timer = setInterval(() => setClock(now()), WIDGET_CLOCK_MS);
    return () => clearInterval(timer);
  }, []);

  const kinds = useMemo(() => wantedKinds(prefs), [prefs]);
  const kindsText = kinds.join(",");
  const store = useStore();
  useEffect(() => {
    setDesktopWidgets(kindsText === "" ? [] : kindsText.split(","));
    // A widget on the desktop is one of the room's keepsakes, counted the first time.
    if (kindsText !== "") noteWidgetAdded(store);
  }, [kindsText, store]);

  const payload = useMemo((): { value: DesktopWidgetPayload; text: string } | null => {
    try {
      // Stamped with the host's own clock: the snapshot is as fresh as the page that holds it.
      const presentation = resolveWidgetPresentation({ ...snapshot, updatedAt: clock }, clock, t);
      const value = desktopWidgetPayload(presentation, prefersDark);
      return { value, text: JSON.stringify(value) };
    } catch (error) {
      // A payload that cannot be worked out leaves the cards as they were; the app goes on.
      console.warn("[desktop-widgets] payload skipped", error);
      return null;
    }
  }, [snapshot, clock, prefersDark, t]);

  const sent = useRef<Sent | null>(null);
  useEffect(() => {
    if (payload === null || kindsText === "") return;
    if (sent.current?.text === payload.text && sent.current.kinds === kindsText) return;
    sent.current = { text: payload.text, kinds: kindsText };
    setDesktopWidgetPayload(payload.value);
  }, [payload, kindsText]);

  const navigate = useNavigate();
  const navigateRef = useRef(navigate);
  useEffect(() => {
    navigateRef.current = navigate;
  }, [navigate]);
  // One subscription for the life of the page.
  useEffect(() => onDesktopWidgetLink((link) => void navigateRef.current(widgetLinkPath(link))), []);

  return null;
}
