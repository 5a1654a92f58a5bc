// The page library: the two calls the shell offers every page it shows, on top of the object it
// injects into the top frame at document start. Calls and their answers travel to the shell and
// back; events arrive from it. Errors come back as the shell's own text (a plain string), and
// stay that way here, because the owning features show or compare those texts as they are.

/** Ends a subscription; resolves once the shell has dropped it. */
export type Unlisten = () => Promise<void>;

/** The object the shell injects as `window.__WHISKLY_BRIDGE__`. It is frozen and non-writable. */
export interface PageBridge {
  /** Calls a shell command. Rejects with the shell's error text. */
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  /**
   * Subscribes to a shell event. Resolves to its unlisten function once the shell has registered
   * the subscription; rejects with the shell's error text if it refuses it.
   */
  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten>;
  /** The label of the window the page is shown in ("main", "widget-cat", …). */
  readonly label?: string;
}

declare global {
  interface Window {
    /** Present only in pages the shell shows; a plain browser has none. */
    readonly __WHISKLY_BRIDGE__?: PageBridge;
  }
}

export const NOT_IN_SHELL = "not running in the desktop app";

/** The injected object, or undefined when there is no window (tests, tools) or no shell. */
export function findPageBridge(): PageBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__WHISKLY_BRIDGE__;
}

function requirePageBridge(): PageBridge {
  const bridge = findPageBridge();
  if (bridge === undefined) throw new Error(NOT_IN_SHELL);
  return bridge;
}

/**
 * Calls `command`. Commands without page-supplied arguments are sent without an argument object.
 * Being async, it turns anything the injected object throws on the spot (a payload it cannot
 * serialise, say) into a rejection, so callers handle every failure in one place.
 */
export async function invoke(command: string, args?: Record<string, unknown>): Promise<unknown> {
  const bridge = requirePageBridge();
  return args === undefined ? bridge.invoke(command) : bridge.invoke(command, args);
}

/** Subscribes `handler` to `event`; resolves to the unlisten function once the shell agreed. */
export async function listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten> {
  return requirePageBridge().listen(event, handler);
}
