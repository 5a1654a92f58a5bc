import { atom } from "jotai/vanilla";
import type { AppJotaiStore } from "../../app/store";
import { whisklySyncSigningLabel, whisklySyncSigningSecret, whisklySyncUrl } from "../../app/buildSettings";
import { IS_DESKTOP } from "../../platform";
import { appStore } from "../../storage";
import { dayKeyOf, now } from "../../time";
import { getLanguage } from "../../i18n";
import { AccountEngine, type AccountState } from "./accountEngine";
import { currentDeviceFacts, deviceRecord, platformOf } from "./device";
import { phoenixSocketFactory } from "./phoenixSocket";
import { RealtimeConnection, type ConnectionStatus } from "./realtimeConnection";

// The account feature's root services and the cells the screens read. The engine and the
// connection live as long as the root; the cells mirror their state into the app's jotai store.

/** The build's cloud-sync switch; sync runs only when it is on and a server is configured. */
export const CLOUD_SYNC_SWITCH = true;
export const SYNC_ACTIVE = CLOUD_SYNC_SWITCH && whisklySyncUrl !== "";

const APP_VERSION_MAX_LENGTH = 40;

export const accountStateAtom = atom<AccountState>({ status: whisklySyncUrl === "" ? "unconfigured" : "booting", account: null, awaitingSignIn: false });
export const accountEngineAtom = atom<AccountEngine | null>(null);
export const connectionStatusAtom = atom<ConnectionStatus>("off");
export const realtimeConnectionAtom = atom<RealtimeConnection | null>(null);

function isForeground(): boolean {
  return typeof document === "undefined" || document.visibilityState !== "hidden";
}

function onVisibilityChange(listener: () => void): () => void {
  if (typeof document === "undefined") return () => {};
  document.addEventListener("visibilitychange", listener);
  return () => document.removeEventListener("visibilitychange", listener);
}

export function startAccountEngine(store: AppJotaiStore): () => void {
  const facts = currentDeviceFacts();
  const engine = new AccountEngine({
    baseUrl: whisklySyncUrl,
    store: appStore,
    isDesktop: IS_DESKTOP,
    signing: whisklySyncSigningSecret === "" ? undefined : { secret: whisklySyncSigningSecret, label: whisklySyncSigningLabel },
    platform: platformOf(facts),
    device: () => deviceRecord(currentDeviceFacts()),
  });
  const disconnect = connectAccountEngine(store, engine);
  const stopVisibility = onVisibilityChange(() => {
    if (isForeground()) void engine.onForeground();
  });
  void engine.start();
  return () => {
    stopVisibility();
    disconnect();
  };
}

/** Puts `engine` into the store's cells and mirrors its state there until the returned stop. */
export function connectAccountEngine(store: AppJotaiStore, engine: AccountEngine): () => void {
  store.set(accountEngineAtom, engine);
  store.set(accountStateAtom, engine.getState());
  const unsubscribe = engine.subscribe((state) => store.set(accountStateAtom, state));
  return () => {
    unsubscribe();
    store.set(accountEngineAtom, null);
  };
}

export function startRealtimeConnection(store: AppJotaiStore): () => void {
  const engine = store.get(accountEngineAtom);
  if (engine === null) return () => {};
  const connection = new RealtimeConnection({
    factory: phoenixSocketFactory,
    joinPayload: () => {
      const facts = currentDeviceFacts();
      return {
        deviceId: engine.deviceId(),
        platform: platformOf(facts),
        clientToday: dayKeyOf(now()),
        appVersion: facts.appVersion.slice(0, APP_VERSION_MAX_LENGTH),
        language: getLanguage(),
        build: { build: facts.build },
      };
    },
    verifySession: () => void engine.verifySession(),
    onSessionTerminated: (reason) => engine.handleSessionTerminated(reason),
  });
  store.set(realtimeConnectionAtom, connection);
  const stopStatus = connection.onStatus((status) => store.set(connectionStatusAtom, status));
  const follow = (state: AccountState) => {
    const token = engine.token();
    connection.update({
      syncActive: SYNC_ACTIVE,
      baseUrl: whisklySyncUrl,
      foreground: isForeground(),
      session: state.account !== null && token !== null ? { token, userId: state.account.userId } : null,
    });
  };
  follow(engine.getState());
  const unsubscribe = engine.subscribe(follow);
  const stopVisibility = onVisibilityChange(() => connection.update({ foreground: isForeground() }));
  return () => {
    stopVisibility();
    unsubscribe();
    stopStatus();
    connection.dispose();
    store.set(realtimeConnectionAtom, null);
  };
}
