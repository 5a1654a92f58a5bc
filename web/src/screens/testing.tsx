import { Provider } from "jotai";
import { createStore } from "jotai/vanilla";
import { act, type ReactElement } from "react";
import { createRoot } from "react-dom/client";
import { MemoryRouter, Route, Routes, useLocation } from "react-router";
import { expect, vi } from "vitest";
import type { AppJotaiStore } from "../app/store";
import { AccountEngine, connectAccountEngine } from "../features/account";
import { deviceRecord } from "../features/account/device";
import { fakeServer } from "../features/account/testServer";
import { setLanguage, type LanguageCode } from "../i18n";
import { appStore } from "../storage";

// For component tests that run in a DOM (the "happy-dom" test environment): renders screens
// inside a router and a fresh jotai store, with a real account engine that talks to the fake
// sync server, and finds and works controls the way a user names them. Requests and renders
// take real (short) time here, so a file using these gives its tests room under load.

vi.setConfig({ testTimeout: 30_000 });

export const TEST_SYNC_URL = "http://sync.test";

export interface Place {
  readonly pathname: string;
  readonly hash: string;
}

export interface Rendered {
  readonly container: HTMLElement;
  readonly store: AppJotaiStore;
  /** Where the router is now. */
  place(): Place;
  unmount(): Promise<void>;
}

function PlaceProbe({ onPlace }: { readonly onPlace: (place: Place) => void }) {
  const { pathname, hash } = useLocation();
  onPlace({ pathname, hash });
  return null;
}

/**
 * Renders `routes` (path → screen) in a memory router that starts at `entry`, plus `always`
 * (the root hosts) beside them. A path with no screen of its own renders nothing.
 */
export async function render(entry: string, routes: Readonly<Record<string, ReactElement>>, options: { readonly store?: AppJotaiStore; readonly always?: ReactElement } = {}): Promise<Rendered> {
  const store = options.store ?? createStore();
  const container = document.createElement("div");
  document.body.append(container);
  const root = createRoot(container);
  let place: Place = { pathname: "", hash: "" };
  await inAct(() => {
    root.render(
      <Provider store={store}>
        <MemoryRouter initialEntries={[entry]}>
          <PlaceProbe onPlace={(next) => (place = next)} />
          <Routes>
            {Object.entries(routes).map(([path, element]) => (
              <Route key={path} path={path} element={element} />
            ))}
            <Route path="*" element={null} />
          </Routes>
          {options.always}
        </MemoryRouter>
      </Provider>,
    );
  });
  return {
    container,
    store,
    place: () => place,
    unmount: async () => {
      await inAct(() => root.unmount());
      container.remove();
    },
  };
}

function setActEnvironment(on: boolean): void {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = on;
}

/**
 * Runs what the test does itself (rendering, a click, typing) inside act(), so that its render
 * is done when this returns. Replies and the renders they cause arrive later on their own time,
 * outside any act(), and React schedules them as it would in a page.
 */
export async function inAct(work: () => void): Promise<void> {
  setActEnvironment(true);
  try {
    await act(async () => work());
  } finally {
    setActEnvironment(false);
  }
}

/** Checks `assertion` until it holds, letting replies and renders run in between. */
export async function waitFor(assertion: () => void, timeoutMs = 10_000): Promise<void> {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    try {
      assertion();
      return;
    } catch (error) {
      if (Date.now() > deadline) throw error;
    }
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
}

function accessibleName(element: Element): string {
  return (element.getAttribute("aria-label") ?? element.textContent ?? "").trim();
}

/** The buttons named `name`, by their label or their text, that a screen reader would find. */
export function buttons(container: ParentNode, name: string): HTMLButtonElement[] {
  return [...container.querySelectorAll("button")].filter((button) => button.closest('[aria-hidden="true"]') === null && accessibleName(button) === name);
}

export function button(container: ParentNode, name: string): HTMLButtonElement {
  const found = buttons(container, name);
  expect(found, `one button named "${name}"`).toHaveLength(1);
  return found[0]!;
}

/** The text field labelled `label`. */
export function field(container: ParentNode, label: string): HTMLInputElement {
  const found = [...container.querySelectorAll("input")].filter((input) => {
    const labelId = input.getAttribute("aria-labelledby");
    const labelText = labelId === null ? input.getAttribute("aria-label") : document.getElementById(labelId)?.textContent;
    return labelText?.trim() === label;
  });
  expect(found, `one field labelled "${label}"`).toHaveLength(1);
  return found[0]!;
}

/** The texts of the elements with `role` (status, alert, note, alertdialog…). */
export function texts(container: ParentNode, role: string): string[] {
  return [...container.querySelectorAll(`[role="${role}"]`)].map((element) => (element.textContent ?? "").trim());
}

export async function click(element: HTMLElement): Promise<void> {
  await inAct(() => element.click());
}

/** Changes the interface language the way the settings screen does. */
export async function speak(code: LanguageCode): Promise<void> {
  await inAct(() => setLanguage(code));
}

/** Types `value` into a field as the user would, so that React hears the change. */
export async function type(input: HTMLInputElement, value: string): Promise<void> {
  await inAct(() => {
    // React tracks the value it last set; the prototype's setter goes around that tracking.
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")?.set?.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

export const TEST_USER = {
  userId: "u-1",
  kind: "user",
  providers: ["apple"],
  username: null,
  displayName: null,
  createdAt: "2026-01-02T08:00:00.000Z",
  deletion: null,
} as const;

export interface EngineOptions {
  readonly routes?: Parameters<typeof fakeServer>[0];
  readonly isDesktop?: boolean;
  /** The account to hold a session for. */
  readonly signedIn?: unknown;
  /** Keeps requests to `path` unanswered until `until` resolves. */
  readonly hold?: { readonly path: string; readonly until: Promise<void> };
}

/**
 * A real account engine over the app's store, talking to a fake sync server, and put into
 * `store`'s cells as the root would. With `signedIn`, it holds a session for that account.
 */
export function engineFor(store: AppJotaiStore, options: EngineOptions = {}) {
  const server = fakeServer(options.routes);
  const hold = options.hold;
  const fetch: typeof globalThis.fetch = hold
    ? async (input, init) => {
        if (new URL(String(input)).pathname === `/v1${hold.path}`) await hold.until;
        return server.fetch(input, init);
      }
    : server.fetch;
  const engine = new AccountEngine({
    baseUrl: TEST_SYNC_URL,
    store: appStore,
    fetch,
    isDesktop: options.isDesktop ?? false,
    platform: "web",
    device: () => deviceRecord({ userAgent: "test", appVersion: "1", build: 1, otaNumber: 0, otaId: "", locale: "en" }),
    makeId: () => "install-1",
  });
  if (options.signedIn !== undefined) engine.completeSignIn({ token: "session-token", account: options.signedIn, deviceId: "install-1" });
  const disconnect = connectAccountEngine(store, engine);
  return { engine, server, disconnect };
}

/** A promise the test resolves when it wants, to hold a request in flight. */
export function deferred(): { readonly promise: Promise<void>; readonly resolve: () => void } {
  let resolve = () => {};
  const promise = new Promise<void>((done) => (resolve = done));
  return { promise, resolve };
}
