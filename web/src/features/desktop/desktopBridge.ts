import { invoke, listen, findPageBridge, NOT_IN_SHELL, type Unlisten } from "./pageBridge";

// The one way the web app reaches the shell. Every other module calls these functions, never the
// page library, so that the same code runs in an ordinary browser, where every shell feature
// quietly does nothing.
//
// There are two kinds of function. The state-pushing and notifying ones (updateMenuBar,
// setDesktopWidgets, setDesktopWidgetPayload, setDiscordPresence, setDesktopLanguage, otaBootOk)
// return nothing and never throw: their callers push a picture whenever it changes and have
// nothing to do when the shell turns one down, so a failure is at most a console warning. The
// request functions hand success and failure to their caller, which decides what to show.

/**
 * One entry of the menu bar item's menu, above the shell's own Open and Quit. The id "-" makes a
 * separator. The shell reports the id of a chosen entry back as a "menu-bar-action".
 */
export interface MenuBarItem {
  readonly id: string;
  readonly label: string;
  readonly enabled: boolean;
}

/**
 * The whole picture of the menu bar item. The shell counts the seconds down to `countdownTo`
 * itself (a whole number of milliseconds since the epoch, or null for none) and shows
 * prefix + countdown + suffix, trimmed. A key left out would reset that part to empty in the
 * shell, so every push carries all four.
 */
export interface MenuBarState {
  readonly prefix: string;
  readonly countdownTo: number | null;
  readonly suffix: string;
  readonly items: readonly MenuBarItem[];
}

/** A link button of the chat-client activity. */
export interface PresenceButton {
  readonly label: string;
  readonly url: string;
}

/**
 * The user's chat-client activity. Instants are whole milliseconds since the epoch: the chat
 * client counts up from `startAt` and down to `endAt`, and shows no timer with neither. A key
 * left out counts as null; the shell turns down a fractional instant.
 */
export interface Presence {
  /** The chat application to present as: its identifier in decimal digits. */
  readonly clientId: string;
  readonly details?: string | null;
  readonly state?: string | null;
  readonly startAt?: number | null;
  readonly endAt?: number | null;
  /** Key of an art asset registered with that application. */
  readonly largeImage?: string | null;
  /** Hover text of that image. */
  readonly largeText?: string | null;
  readonly buttons?: readonly PresenceButton[];
}

/** The shell's answer to an over-the-air bundle check. */
export type OtaCheckAnswer = "disabled" | "no-update" | "update" | "rollback";

/** The over-the-air bundle the shell is serving. */
export interface RunningOta {
  readonly id: string;
  readonly number: number | null;
}

/** Called with the downloaded fraction in [0, 1], or null while the size is unknown. */
export type DownloadProgressHandler = (fraction: number | null) => void;

/**
 * True when the page runs inside the shell. Decided once, when the module loads: the shell
 * injects its object before any script runs and never takes it back, so asking again could only
 * give the same answer.
 */
export const IN_SHELL: boolean = findPageBridge() !== undefined;

export function updateMenuBar(state: MenuBarState): void {
  if (!IN_SHELL) return;
  invoke("menu_bar_update", { state }).catch((error: unknown) => {
    console.warn("[menu-bar] update failed", error);
  });
}

/** Calls `handler` with the id of each web-defined menu bar entry the user chooses. */
export function onMenuBarAction(handler: (id: string) => void): () => void {
  return subscribe("menu-bar-action", (payload) => handler(payload as string));
}

export function setDesktopWidgets(kinds: readonly string[]): void {
  if (!IN_SHELL) return;
  invoke("desktop_widgets_set", { kinds }).catch((error: unknown) => {
    console.warn("[desktop-widgets] set failed", error);
  });
}

export function setDesktopWidgetPayload(payload: unknown): void {
  if (!IN_SHELL) return;
  invoke("desktop_widgets_payload_set", { payload }).catch((error: unknown) => {
    console.warn("[desktop-widgets] payload failed", error);
  });
}

/** Null clears the activity. */
export function setDiscordPresence(presence: Presence | null): void {
  if (!IN_SHELL) return;
  // The next change pushes a fresh picture anyway, so a lost one is not worth a warning.
  invoke("discord_presence_set", { presence }).catch(() => {});
}

export function setDesktopLanguage(language: string): void {
  if (!IN_SHELL) return;
  // Sent again at every page start; until then the shell's menus keep their previous language.
  invoke("app_language_set", { language }).catch(() => {});
}

/** Calls `handler` with the link of each widget click the shell relays to this window. */
export function onDesktopWidgetLink(handler: (link: string) => void): () => void {
  return subscribe("desktop-widget-link", (payload) => handler(payload as string));
}

/** In a browser there is no bundle to update, so the check answers "disabled" without asking. */
export async function otaCheck(): Promise<OtaCheckAnswer> {
  if (!IN_SHELL) return "disabled";
  return (await invoke("ota_check")) as OtaCheckAnswer;
}

export async function otaDownload(): Promise<void> {
  if (!IN_SHELL) throw notInShell();
  await invoke("ota_download");
}

/**
 * Makes the shell serve the staged (or the embedded) bundle, then reloads the page so that it
 * runs. A failed apply leaves the page as it is, still on the bundle it loaded.
 */
export async function otaApply(): Promise<void> {
  if (!IN_SHELL) throw notInShell();
  await invoke("ota_apply");
  window.location.reload();
}

export function otaBootOk(): void {
  if (!IN_SHELL) return;
  invoke("ota_boot_ok").catch((error: unknown) => {
    console.warn("[ota] boot ok failed", error);
  });
}

/**
 * The over-the-air bundle being served, or null for the embedded one. The answer is only shown
 * and reported, so not knowing it is no worse than the embedded bundle: failures resolve to null.
 */
export async function otaRunning(): Promise<RunningOta | null> {
  if (!IN_SHELL) return null;
  try {
    return ((await invoke("ota_running")) as RunningOta | null | undefined) ?? null;
  } catch {
    return null;
  }
}

/** The build number the release host offers, or null when there is none. */
export async function nativeUpdateCheck(): Promise<number | null> {
  if (!IN_SHELL) return null;
  return (await invoke("native_update_check")) as number | null;
}

/**
 * Downloads the offered build, reporting progress as it goes. The subscription starts before the
 * download so that its first progress events are not missed, and ends with the download either
 * way, so a failed attempt leaves no handler behind to report for the next one.
 */
export async function nativeUpdateDownload(onProgress: DownloadProgressHandler): Promise<void> {
  if (!IN_SHELL) throw notInShell();
  const unsubscribe = subscribe("native-update-progress", (payload) => onProgress(progressFraction(payload)));
  try {
    await invoke("native_update_download");
  } finally {
    unsubscribe();
  }
}

/** On success the shell restarts the application, so the returned promise never settles. */
export async function nativeUpdateInstall(): Promise<void> {
  if (!IN_SHELL) throw notInShell();
  await invoke("native_update_install");
}

export async function openExternal(url: string): Promise<void> {
  if (!IN_SHELL) throw notInShell();
  await invoke("open_external", { url });
}

// The secure items (the session token and its device id) held in the user's secret store by the
// shell, so that they never sit in the web view's storage. The shell keeps only the names it
// knows and rejects others with its own text. Outside the shell there is nowhere to keep them:
// every call fails, and the caller keeps them where it kept them before.

/** Every stored secure item, by name. */
export async function secureItemsLoad(): Promise<Record<string, string>> {
  if (!IN_SHELL) throw notInShell();
  const items = await invoke("secure_items_load");
  return typeof items === "object" && items !== null ? (items as Record<string, string>) : {};
}

export async function secureItemSet(name: string, value: string): Promise<void> {
  if (!IN_SHELL) throw notInShell();
  await invoke("secure_item_set", { name, value });
}

export async function secureItemRemove(name: string): Promise<void> {
  if (!IN_SHELL) throw notInShell();
  await invoke("secure_item_remove", { name });
}

// "Open at login": whether the session starts the shell (hidden, in the tray) when the user logs
// in. Only the shell can say; outside it the answer is no, and nothing can be changed.

export async function autostartGet(): Promise<boolean> {
  if (!IN_SHELL) return false;
  return (await invoke("autostart_get")) === true;
}

export async function autostartSet(enabled: boolean): Promise<void> {
  if (!IN_SHELL) throw notInShell();
  await invoke("autostart_set", { enabled });
}

function notInShell(): Error {
  return new Error(NOT_IN_SHELL);
}

/**
 * Subscribes `handler` to `event` and returns its unsubscribe function at once, because the
 * callers are effects that clean up synchronously. The shell registers a subscription
 * asynchronously, so an unsubscribe can come first; the subscription is then ended as soon as it
 * is established, and the handler is cut off right away, since the shell may deliver events
 * before its answer arrives.
 */
function subscribe(event: string, handler: (payload: unknown) => void): () => void {
  if (!IN_SHELL) return () => {};
  let ended = false;
  let unlisten: Unlisten | undefined;
  const end = (fn: Unlisten) => {
    // The handler is already cut off, so a failed unlisten changes nothing the page can see.
    fn().catch(() => {});
  };
  listen(event, (payload) => {
    if (!ended) handler(payload);
  }).then(
    (fn) => {
      if (ended) end(fn);
      else unlisten = fn;
    },
    (error: unknown) => {
      console.warn(`[desktop] listening to "${event}" failed`, error);
    },
  );
  return () => {
    if (ended) return;
    ended = true;
    if (unlisten !== undefined) end(unlisten);
  };
}

/** min(1, received ÷ total), or null when the total is not known (null) or 0. */
function progressFraction(payload: unknown): number | null {
  if (typeof payload !== "object" || payload === null) return null;
  const { received, total } = payload as { received?: unknown; total?: unknown };
  if (typeof received !== "number" || typeof total !== "number" || !(total > 0)) return null;
  return Math.min(1, received / total);
}
