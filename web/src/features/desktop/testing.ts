// A stand-in for the shell in unit tests of the hosts. The shell injects its object at document
// start, before any script runs, and the bridge decides once at load whether it is there; so a
// test installs this from vi.hoisted, before its own imports load:
//
//   const shell = await vi.hoisted(async () => (await import("../testing")).installFakeShell());
//
// It imports nothing, so that loading it cannot load the bridge ahead of the object.

type Handler = (payload: unknown) => void;

export interface FakeShell {
  /** Every command invoked, in order, with its arguments. */
  readonly calls: [string, unknown][];
  /** Every event subscribed to, in order. */
  readonly listens: string[];
  /** The live handlers of each event. */
  readonly handlers: Map<string, Set<Handler>>;
  /** The injected object, for a test that takes it away and puts it back. */
  readonly bridge: Readonly<{
    invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
    listen(event: string, handler: Handler): Promise<() => Promise<void>>;
  }>;
  /** Delivers `payload` to every live handler of `event`, the way the shell relays an event. */
  emit(event: string, payload: unknown): void;
  /** Forgets every call and subscription. */
  reset(): void;
}

/** Puts a recording shell object in place as `window.__WHISKLY_BRIDGE__`; every command answers null. */
export function installFakeShell(): FakeShell {
  const calls: [string, unknown][] = [];
  const listens: string[] = [];
  const handlers = new Map<string, Set<Handler>>();
  const bridge = Object.freeze({
    invoke: async (command: string, args?: Record<string, unknown>) => {
      calls.push([command, args]);
      return null;
    },
    listen: async (event: string, handler: Handler) => {
      listens.push(event);
      const live = handlers.get(event) ?? new Set<Handler>();
      handlers.set(event, live);
      live.add(handler);
      return async () => {
        live.delete(handler);
      };
    },
  });
  Object.defineProperty(window, "__WHISKLY_BRIDGE__", { value: bridge, configurable: true });
  return {
    calls,
    listens,
    handlers,
    bridge,
    emit(event, payload) {
      for (const handler of [...(handlers.get(event) ?? [])]) handler(payload);
    },
    reset() {
      calls.length = 0;
      listens.length = 0;
      handlers.clear();
    },
  };
}
