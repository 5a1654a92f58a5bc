import { vi } from "vitest";
import { WebSocket } from "ws";
import type { RunningService } from "./service";

// Devices for the habit sync's end-to-end tests: each one is the app's own modules loaded afresh
// (so it has its own store, clock and install id), with a real SyncEngine on a real phoenix
// socket to the real service. A guest device signs in the way a phone does; a paired one the way
// a computer does, approved by the guest.

// The phoenix client looks for a WebSocket on the global object, as in a browser.
(globalThis as { WebSocket?: unknown }).WebSocket ??= WebSocket;

type Modules = Awaited<ReturnType<typeof loadModules>>;

async function loadModules() {
  vi.resetModules();
  const [jotai, storage, habits, operations, sync, schemas, engine, connection, phoenix, signing, catDocs] = await Promise.all([
    import("jotai/vanilla"),
    import("../src/storage"),
    import("../src/features/habits/documents"),
    import("../src/features/habits/operations"),
    import("../src/features/sync/localState"),
    import("../src/features/sync/schemas"),
    import("../src/features/sync/syncEngine"),
    import("../src/features/account/realtimeConnection"),
    import("../src/features/account/phoenixSocket"),
    import("../src/features/account/signing"),
    import("../src/features/cat/documents"),
  ]);
  return { jotai, storage, habits, operations, sync, schemas, engine, connection, phoenix, signing, catDocs };
}

interface SignIn {
  readonly token: string;
  readonly userId: string;
}

export interface Device {
  readonly name: string;
  readonly modules: Modules;
  readonly store: ReturnType<Modules["jotai"]["createStore"]>;
  readonly deviceId: string;
  token: string;
  userId: string;
  engine: InstanceType<Modules["engine"]["SyncEngine"]>;
  connection: InstanceType<Modules["connection"]["RealtimeConnection"]>;
  /** A new page on the same stored documents: engine and socket made again. */
  reload(): void;
  stop(): void;
}

async function postJson(origin: string, path: string, body: unknown, headers: Record<string, string> = {}): Promise<Record<string, unknown>> {
  const response = await fetch(`${origin}/v1${path}`, {
    method: "POST",
    headers: { accept: "application/json", "content-type": "application/json", ...headers },
    body: JSON.stringify(body),
  });
  const data = (await response.json()) as Record<string, unknown>;
  if (!response.ok) throw new Error(`${path} answered ${response.status}: ${JSON.stringify(data)}`);
  return data;
}

function deviceFacts(model: string) {
  return { osVersion: "test", model, appVersion: "1", build: "4", otaNumber: "0", otaId: "", locale: "en" };
}

function today(): string {
  const now = new Date();
  if (now.getHours() < 4) now.setDate(now.getDate() - 1);
  return `${now.getFullYear()}-${String(now.getMonth() + 1).padStart(2, "0")}-${String(now.getDate()).padStart(2, "0")}`;
}

async function signInGuest(service: RunningService, modules: Modules, deviceId: string): Promise<SignIn> {
  const signature = await modules.signing.signDeviceId(service.signingSecret, service.signingLabel, deviceId);
  const data = await postJson(service.origin, "/auth/anonymous", { deviceId, platform: "web", clientToday: today(), device: deviceFacts("Web browser") }, { "x-signature": signature });
  return { token: String(data.token), userId: String((data.account as { userId: string }).userId) };
}

async function signInPaired(service: RunningService, deviceId: string, approver: SignIn): Promise<SignIn> {
  const started = await postJson(service.origin, "/auth/pair/start", { deviceId, platform: "mac", clientToday: today(), device: deviceFacts("Mac") });
  const auth = { authorization: `Bearer ${approver.token}` };
  await postJson(service.origin, "/auth/pair/lookup", { code: started.code }, auth);
  await postJson(service.origin, "/auth/pair/approve", { code: started.code }, auth);
  const polled = await postJson(service.origin, "/auth/pair/poll", { pairId: started.pairId, pollSecret: started.pollSecret });
  if (polled.status !== "approved") throw new Error(`pairing answered ${JSON.stringify(polled)}`);
  return { token: String(polled.token), userId: String((polled.account as { userId: string }).userId) };
}

/** A device of a new guest account, or (with `pairedTo`) a computer paired to that account. */
export async function startDevice(
  name: string,
  service: RunningService,
  pairedTo?: Device,
  before?: (modules: Modules, store: ReturnType<Modules["jotai"]["createStore"]>) => void,
): Promise<Device> {
  const modules = await loadModules();
  const deviceId = `${name}-${Math.random().toString(36).slice(2)}`;
  const signIn = pairedTo ? await signInPaired(service, deviceId, pairedTo) : await signInGuest(service, modules, deviceId);
  const store = modules.jotai.createStore();
  // What the device held before it ever synced, such as habits of its own.
  before?.(modules, store);

  const make = () => {
    const connection = new modules.connection.RealtimeConnection({
      factory: modules.phoenix.phoenixSocketFactory,
      joinPayload: () => ({ deviceId, platform: pairedTo ? "mac" : "web", clientToday: today(), appVersion: "1", language: "en", build: { build: 4 } }),
      verifySession: () => {},
      onSessionTerminated: () => {},
    });
    const engine = new modules.engine.SyncEngine({
      store,
      channel: connection,
      installId: () => deviceId,
      accountId: () => device.userId,
      now: () => Date.now(),
      log: () => {},
    });
    engine.start();
    connection.update({ syncActive: true, baseUrl: service.origin, foreground: true, session: { token: device.token, userId: device.userId } });
    return { connection, engine };
  };

  const device: Device = {
    name,
    modules,
    store,
    deviceId,
    token: signIn.token,
    userId: signIn.userId,
    engine: undefined as never,
    connection: undefined as never,
    reload() {
      this.stop();
      const made = make();
      this.engine = made.engine;
      this.connection = made.connection;
    },
    stop() {
      this.engine.stop();
      this.connection.dispose();
    },
  };
  const made = make();
  device.engine = made.engine;
  device.connection = made.connection;
  return device;
}

/** Polls `check` until it holds, or fails after `ms` with what it last saw. */
export async function eventually<T>(what: string, read: () => T, check: (value: T) => boolean, ms = 30_000): Promise<T> {
  const until = Date.now() + ms;
  for (;;) {
    const value = read();
    if (check(value)) return value;
    if (Date.now() > until) throw new Error(`${what} did not come true in ${ms} ms; last: ${JSON.stringify(value)}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

/**
 * What two devices must agree on: the active habits' fields, the done days, the focus sessions
 * and the coat. Archived habits stay on the device that archived them and in the server's
 * archive, which is paged on request, so they aren't compared.
 */
export function comparable(device: Device) {
  const { habits, logs, focus, catColor } = device.store.get(device.modules.sync.syncedStateAtom);
  return {
    habits: habits
      .filter((habit) => habit.archivedAt === null)
      .map((habit) => ({ id: habit.id, name: habit.name, icon: habit.icon, color: habit.color, schedule: habit.schedule, active: habit.archivedAt === null }))
      .sort((a, b) => (a.id < b.id ? -1 : 1)),
    ticks: logs.map((log) => `${log.habitId} ${log.day}`).sort(),
    focus: focus.map((session) => session.id).sort(),
    catColor,
  };
}

export function outboxOf(device: Device): readonly unknown[] {
  return device.store.get(device.modules.schemas.syncOutboxAtom)[device.userId] ?? [];
}

export function seqOf(device: Device): number | null {
  return device.store.get(device.modules.schemas.syncStateAtom)[device.userId]?.mirror?.seq ?? null;
}
