import { useAtomValue, useStore } from "jotai";
import { useEffect, useMemo, useRef, useState } from "react";
import { useLocation, useNavigate, type NavigateFunction } from "react-router";
import { voiceRoomPlugAtom } from "../../../app/plugs";
import type { AppJotaiStore } from "../../../app/store";
import { LOCALES } from "../../../i18n";
import { useLanguage, useT } from "../../../i18n/useT";
import { now } from "../../../time";
import {
  focusCurrentAtom,
  focusRunAtom,
  isPaused,
  pauseFocus,
  resumeFocus,
  sessionLayerOpenAtom,
  type FocusRun,
  type FocusSession,
} from "../../focus";
import { IN_SHELL, onMenuBarAction, updateMenuBar } from "../desktopBridge";
import { MENU_BAR_ACTIONS, menuBarState } from "./menuBarState";
import { menuBarPrefsAtom } from "./prefs";

// Keeps the shell's menu bar item in step with the app, and carries out what the user picks from
// its menu. It pushes a state only when its JSON text changed: the shell rebuilds nothing for a
// repeat, but each push still wakes the page and the shell for nothing.

/**
 * How often the minutes in the menu are brought up to date while something counts. The shell
 * counts the seconds in the title itself; the menu's texts only change by the minute.
 */
export const MENU_BAR_REFRESH_MS = 10_000;

export const MENU_BAR_SETTINGS_PATH = "/you/menu-bar";

/** Whether anything the menu shows changes with time alone: a focus session or a rest running down. */
function counting(session: FocusSession | null, run: FocusRun | null): boolean {
  if (session !== null && session.status === "running") return !isPaused(session);
  return run !== null && run.phase === "rest" && run.phaseEndsAt !== null;
}

interface ActionContext {
  readonly store: AppJotaiStore;
  readonly navigate: NavigateFunction;
  readonly pathname: string;
}

/** Carries out a chosen menu entry. The state is read when the user chooses, never earlier. */
function runAction(id: string, { store, navigate, pathname }: ActionContext): void {
  const voice = store.get(voiceRoomPlugAtom);
  switch (id) {
    case MENU_BAR_ACTIONS.pause:
      // A session shared with a room pauses for everyone or no one; the menu offers no pause
      // then, and a stale menu still open from before the room shared it must not either.
      if (voice?.together !== true) pauseFocus(store);
      return;
    case MENU_BAR_ACTIONS.resume:
      resumeFocus(store);
      return;
    case MENU_BAR_ACTIONS.mute:
      voice?.mute();
      return;
    case MENU_BAR_ACTIONS.unmute:
      voice?.unmute();
      return;
    case MENU_BAR_ACTIONS.leave:
      voice?.leave();
      return;
    case MENU_BAR_ACTIONS.settings:
      // The session layer draws over every screen; the user asked to see this one.
      store.set(sessionLayerOpenAtom, false);
      if (pathname !== MENU_BAR_SETTINGS_PATH) void navigate(MENU_BAR_SETTINGS_PATH);
      return;
  }
}

/** Mounted once around the routes. Outside the shell there is no menu bar item: it does nothing. */
export function MenuBarHost() {
  return IN_SHELL ? <ShellMenuBar /> : null;
}

function ShellMenuBar() {
  const store = useStore();
  const session = useAtomValue(focusCurrentAtom);
  const run = useAtomValue(focusRunAtom);
  const voice = useAtomValue(voiceRoomPlugAtom);
  const prefs = useAtomValue(menuBarPrefsAtom);
  const t = useT();
  const language = useLanguage();

  const [clock, setClock] = useState(now);
  const ticking = counting(session, run);
  // The clock stands still while nothing counts. When counting starts it is set right in this
  // render, so that no picture worked out from the old time reaches the shell first.
  const [wasTicking, setWasTicking] = useState(ticking);
  if (ticking !== wasTicking) {
    setWasTicking(ticking);
    if (ticking) setClock(now());
  }
  useEffect(() => {
    if (!ticking) return;
    const timer = setInterval(() => setClock(now()), MENU_BAR_REFRESH_MS);
    return () => clearInterval(timer);
  }, [ticking]);

  const state = useMemo(
    () => menuBarState({ session, run, voice }, prefs, clock, t, LOCALES[language]),
    [session, run, voice, prefs, clock, t, language],
  );
  const text = useMemo(() => JSON.stringify(state), [state]);
  const sent = useRef<string | null>(null);
  useEffect(() => {
    if (text === sent.current) return;
    sent.current = text;
    updateMenuBar(state);
  }, [text, state]);

  const navigate = useNavigate();
  const { pathname } = useLocation();
  const context = useRef<ActionContext>({ store, navigate, pathname });
  useEffect(() => {
    context.current = { store, navigate, pathname };
  }, [store, navigate, pathname]);
  // One subscription for the life of the page; each action reads the context of its moment.
  useEffect(() => onMenuBarAction((id) => runAction(id, context.current)), []);

  return null;
}
