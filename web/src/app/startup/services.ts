import { startAccountEngine, startRealtimeConnection } from "../../features/account";
import { startFocusTimers, startReminders } from "../../features/focus";
import { startFocusSoundEngine } from "../../features/focus/sounds";
import { keepMetOn } from "../../features/progress";
import { startHabitSync } from "../../features/sync";
import { startWalletSync } from "../../features/wallet";
import { startCatLife } from "../../features/cat/view/catLife";
import { startRoomArtPrefetch } from "../../screens/room/roomPictures";
import { startClock } from "../../time";
import type { AppJotaiStore } from "../store";

// The root's long-lived services, started once in this order while the splash is still up, and
// stopped in reverse order if the root goes away. The order matters to the features behind them:
// the account engine must be running before the realtime connection, the wallet sync and the
// habit sync, which act for the signed-in account, and deep-link routing comes after the engines
// so that a link's screen finds its data being loaded.
//
// Each feature plugs its engine into its entry. An entry marked `inert` has no counterpart in
// this app (it drives a phone's widgets, watch, app lock or lock-screen activity) and stays
// empty; it is listed so that the order reads the same on every platform.

/** Stops a service; called once. */
export type StopService = () => void;

export interface RootService {
  readonly name: string;
  /** Starts the service and returns how to stop it. */
  readonly start: (store: AppJotaiStore) => StopService;
  readonly inert?: true;
}

const nothingToStop: StopService = () => {};
const idle = (): StopService => nothingToStop;

export const ROOT_SERVICES: readonly RootService[] = [
  { name: "minute clock", start: (store) => startClock(store) },
  { name: "phone widget sync", start: idle, inert: true },
  { name: "watch link", start: idle, inert: true },
  // The focus feature's boundary timers: a session, pause or rest that ends while nobody looks is
  // settled at its moment, and the session layer comes forward to say so.
  { name: "focus timers", start: (store) => startFocusTimers(store) },
  // Keeps the scheduled notifications equal to the focus feature's reminder plan (none on the
  // desktop, which can't notify).
  { name: "reminders", start: (store) => startReminders(store) },
  { name: "app-lock engine", start: idle, inert: true },
  { name: "session live activity", start: idle, inert: true },
  // Plays the chosen ambient sound while a focus session or set runs; silent and timer-free
  // until a sound is wanted.
  { name: "focus sound engine", start: (store) => startFocusSoundEngine(store) },
  // The cat's life: its energy by the minute, the user leaving and coming back, the daily
  // greeting, sleeping through focus sessions and the session lines. Timer-free while hidden.
  { name: "cat", start: (store) => startCatLife(store) },
  // Hook for the account feature: keeps the sign-in state and the session token fresh.
  { name: "account engine", start: startAccountEngine },
  // Hook for the account feature: reports the guest snapshot to the server.
  { name: "guest report", start: idle },
  // Hook for the account feature: holds the realtime channel to the server.
  { name: "realtime connection", start: startRealtimeConnection },
  // Hook for the wallet feature: keeps beans and room choices the same across devices.
  { name: "wallet sync", start: startWalletSync },
  // Hook for the sync engine: sends habit and focus changes and merges those of other devices.
  { name: "habit sync", start: startHabitSync },
  // Hook for the progress views: keeps the day the user and the cat met, which only moves earlier.
  { name: "meeting day", start: keepMetOn },
  // Hook for the widget feature: opens the screen a clicked desktop widget links to.
  { name: "deep-link routing", start: idle },
  // Hook for the friends feature: shows a toast when a friend invites the user into a room.
  { name: "room-invite toast", start: idle },
  // Hook for support: watches for replies to the user's tickets.
  { name: "support inbox", start: idle },
  // Decodes the room's pictures as it stands, each cut to its own piece, ahead of Home's painting.
  { name: "room art prefetch", start: (store) => startRoomArtPrefetch(store) },
];

/**
 * Starts `services` in order and returns the function that stops them in reverse order. A
 * service that fails to start is logged and skipped, so one broken feature never keeps the
 * others (or the app) from starting.
 */
export function startRootServices(store: AppJotaiStore, services: readonly RootService[] = ROOT_SERVICES): StopService {
  const stops: StopService[] = [];
  for (const service of services) {
    try {
      stops.push(service.start(store));
    } catch (error) {
      console.warn(`[root] ${service.name} failed to start`, error);
    }
  }
  return () => {
    for (const stop of stops.reverse()) stop();
  };
}
