import type { VoiceRoomPlug } from "../../../app/plugs";
import { currentLocale, t as currentT, type TextKey, type Translate } from "../../../i18n";
import { clockText, isPaused, plannedEnd, remaining, type FocusRun, type FocusSession } from "../../focus";
import type { MenuBarItem, MenuBarState } from "../desktopBridge";
import type { MenuBarPrefs } from "./prefs";

// What the menu bar item says, worked out from the focus session, the set of rounds and the
// voice room. The shell counts the seconds itself, so the title only needs the moment a countdown
// ends; what changes by the minute (the menu's "12 min left") is worked out here from `now`,
// which the host renews while something counts.

const MINUTE_MS = 60_000;

export const PAUSE_GLYPH = "\u23F8";
export const REST_GLYPH = "\u2615";
export const MUTED_GLYPH = "\u{1F507}";
export const MIC_GLYPH = "\u{1F399}";
export const PEOPLE_GLYPH = "\u{1F465}";
const DOT = " \u00B7 ";

/** The entry ids the menu sends back; the host carries them out. */
export const MENU_BAR_ACTIONS = {
  pause: "focus.pause",
  resume: "focus.resume",
  mute: "voice.mute",
  unmute: "voice.unmute",
  leave: "voice.leave",
  settings: "open:menu-bar-settings",
} as const;

/** What the voice feature tells the menu about the room; its operations are the host's. */
export type VoiceRoomState = Pick<VoiceRoomPlug, "inCall" | "muted" | "participantCount" | "roomTitle" | "reconnecting" | "together">;

export interface MenuBarInputs {
  readonly session: FocusSession | null;
  readonly run: FocusRun | null;
  readonly voice: VoiceRoomState | null;
}

/** "under a minute left" up to a whole minute, else "12 min left": the minutes are rounded up. */
export function minutesLeftText(ms: number, t: Translate = currentT): string {
  const n = Math.ceil(ms / MINUTE_MS);
  return n <= 1 ? t("menuBar.menu.underAMinute") : t("menuBar.menu.minutesLeft", { n });
}

const OTHERS: Readonly<Record<string, TextKey>> = {
  one: "menuBar.menu.others.one",
  few: "menuBar.menu.others.few",
  many: "menuBar.menu.others.many",
};

/** "1 other", "3 others": the form follows the language's own plural rule for `n`. */
export function othersText(n: number, t: Translate = currentT, locale: string = currentLocale()): string {
  const form = new Intl.PluralRules(locale).select(n);
  return t(OTHERS[form] ?? "menuBar.menu.others.other", { n });
}

const separator: MenuBarItem = { id: "-", label: "", enabled: false };
const info = (label: string): MenuBarItem => ({ id: "info", label, enabled: false });
const action = (id: string, label: string): MenuBarItem => ({ id, label, enabled: true });

interface Title {
  readonly prefix: string;
  readonly countdownTo: number | null;
}

const NO_TITLE: Title = { prefix: "", countdownTo: null };

function focusPart(inputs: MenuBarInputs, prefs: MenuBarPrefs, now: number, t: Translate): { title: Title; group: MenuBarItem[] } | null {
  const { session, run, voice } = inputs;
  if (session !== null && session.status === "running") {
    const paused = isPaused(session);
    const shared = voice?.together === true;
    const left = remaining(session, now);
    const title: Title = !prefs.focusTimer
      ? NO_TITLE
      : paused
        ? { prefix: `${PAUSE_GLYPH} ${clockText(left)}`, countdownTo: null }
        : { prefix: "", countdownTo: plannedEnd(session) };
    const what = paused ? "menuBar.menu.paused" : shared ? "menuBar.menu.focusingTogether" : "menuBar.menu.focusing";
    const group = [info(t(what) + DOT + minutesLeftText(left, t))];
    if (paused) group.push(action(MENU_BAR_ACTIONS.resume, t("menuBar.menu.resume")));
    else if (!shared) group.push(action(MENU_BAR_ACTIONS.pause, t("menuBar.menu.pause")));
    return { title, group };
  }
  if (run === null || run.phase === "focus") return null;
  if (run.phase === "rest" && run.phaseEndsAt !== null) {
    return {
      title: prefs.focusTimer ? { prefix: `${REST_GLYPH} `, countdownTo: run.phaseEndsAt } : NO_TITLE,
      group: [info(t("menuBar.menu.rest") + DOT + minutesLeftText(Math.max(0, run.phaseEndsAt - now), t))],
    };
  }
  return {
    title: prefs.focusTimer ? { prefix: REST_GLYPH, countdownTo: null } : NO_TITLE,
    group: [info(t("menuBar.menu.roundReady", { n: run.round + 1 }))],
  };
}

function voicePart(voice: VoiceRoomState, prefs: MenuBarPrefs, t: Translate, locale: string): { glyphs: string[]; group: MenuBarItem[] } {
  const glyphs: string[] = [];
  if (prefs.mic) glyphs.push(voice.muted ? MUTED_GLYPH : MIC_GLYPH);
  if (prefs.people) glyphs.push(`${PEOPLE_GLYPH}${voice.participantCount}`);
  const room = voice.roomTitle ?? t("menuBar.menu.voiceRoom");
  const company = voice.reconnecting ? t("menuBar.menu.reconnecting") : othersText(voice.participantCount - 1, t, locale);
  const group = [
    info(room + DOT + company),
    info(t(voice.muted ? "menuBar.menu.micMuted" : "menuBar.menu.micOn")),
    voice.muted ? action(MENU_BAR_ACTIONS.unmute, t("menuBar.menu.unmute")) : action(MENU_BAR_ACTIONS.mute, t("menuBar.menu.mute")),
    action(MENU_BAR_ACTIONS.leave, t("menuBar.menu.leave")),
  ];
  return { glyphs, group };
}

/**
 * The state to push to the shell at `now`. `locale` picks the plural form of "others"; it
 * belongs to the language of `t`.
 */
export function menuBarState(
  inputs: MenuBarInputs,
  prefs: MenuBarPrefs,
  now: number,
  t: Translate = currentT,
  locale: string = currentLocale(),
): MenuBarState {
  const groups: MenuBarItem[][] = [];
  const focus = focusPart(inputs, prefs, now, t);
  if (focus !== null) groups.push(focus.group);
  const voice = inputs.voice?.inCall ? voicePart(inputs.voice, prefs, t, locale) : null;
  if (voice !== null) groups.push(voice.group);

  const items = groups.flatMap((group, index) => (index === 0 ? group : [separator, ...group]));
  if (items.length > 0) items.push(separator);
  items.push(action(MENU_BAR_ACTIONS.settings, t("menuBar.menu.settings")));

  const { prefix, countdownTo } = focus?.title ?? NO_TITLE;
  const glyphs = voice?.glyphs.join(" ") ?? "";
  if (countdownTo !== null) {
    // The shell takes only whole milliseconds, and turns the whole state down otherwise.
    return { prefix, countdownTo: Math.round(countdownTo), suffix: glyphs === "" ? "" : ` ${glyphs}`, items };
  }
  return { prefix: [prefix, glyphs].filter((part) => part !== "").join(" "), countdownTo: null, suffix: "", items };
}
