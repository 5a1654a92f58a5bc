import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { AppJotaiStore } from "../../app/store";
import { toastsAtom } from "../../app/toasts/toasts";
import { memoryStore } from "../../storage/testing";
import { dayKeyOf, now } from "../../time";
import { AccountEngine } from "../account/accountEngine";
import { connectAccountEngine } from "../account/accountServices";
import { deviceRecord } from "../account/device";
import { fakeServer } from "../account/testServer";
import { grantBonus, grantReward } from "../habits";
import { walletAtom } from "../habits/documents";
import { freshStores } from "../habits/testing";
import { inventoryAtom, roomChoicesAtom, type RoomChoices } from "../room/documents";
import type { Timers } from "../sync/rounds";
import { cloudBonusesAtom, cloudEarnedAtom, cloudRoomAtom, cloudStateAtom } from "./schemas";
import { FakeChannel, FakeWalletServer, serverWallet } from "./testing";
import { cloudSyncEngineAtom, startWalletSync } from "./walletServices";

const USER = { userId: "u1", kind: "user", providers: [], username: null, displayName: null, createdAt: null, deletion: null };
const idleTimers: Timers = { setTimeout: () => 0, clearTimeout: () => {} };

let store: AppJotaiStore;
let stops: (() => void)[];

function accountEngine(): AccountEngine {
  const engine = new AccountEngine({
    baseUrl: "http://127.0.0.1:9",
    store: memoryStore(),
    fetch: fakeServer({}).fetch,
    isDesktop: true,
    platform: "windows",
    device: () => deviceRecord({ userAgent: "Windows NT", appVersion: "1", build: 1, otaNumber: 0, otaId: "", locale: "en" }),
    makeId: () => "install-1",
  });
  stops.push(connectAccountEngine(store, engine));
  return engine;
}

/** The root service on a store with a signed-out account engine and a channel not yet joined. */
function started(syncActive = true) {
  const account = accountEngine();
  const server = new FakeWalletServer();
  server.wallet = serverWallet({ economy: { balance: 500 } });
  const channel = new FakeChannel(server, "d1");
  channel.status = "closed";
  stops.push(startWalletSync(store, { syncActive, channel, timers: idleTimers }));
  return { account, server, channel };
}

beforeEach(() => {
  store = freshStores();
  stops = [];
});

afterEach(() => {
  for (const stop of stops.splice(0).reverse()) stop();
});

describe("the wallet sync service", () => {
  it.each([
    // Paired: this computer's own beans, pieces and room give way to the account's save.
    { how: "paired by the phone", paired: true, offersBootstrap: false, coins: 500, piece: undefined, wall: undefined },
    // Any other first sign-in offers this installation's bookkeeping and keeps its uncounted beans.
    { how: "signed in otherwise", paired: false, offersBootstrap: true, coins: 540, piece: 1, wall: "wall@moss" },
  ])("when $how, the first join takes the account's save accordingly", ({ paired, offersBootstrap, coins, piece, wall }) => {
    const { account, channel } = started();
    store.set(walletAtom, { coins: 300, lifetimeCoins: 300 });
    store.set(cloudEarnedAtom, { [dayKeyOf(now())]: { habit: 40 } });
    store.set(inventoryAtom, (inventory) => ({ ...inventory, items: { "wall@moss": { count: 1, acquiredAt: "2026-12-01T10:00:00.000Z" } } }));
    store.set(roomChoicesAtom, { wall: "wall@moss" } as RoomChoices);

    expect(account.completeSignIn({ token: "tok", account: USER, paired })).toBe(true);
    expect(store.get(cloudStateAtom).pendingAdoption).toBe(paired ? "u1" : null);
    channel.join();

    expect("bootstrap" in channel.lastJoinExtras && channel.lastJoinExtras.bootstrap !== undefined).toBe(offersBootstrap);
    expect(store.get(walletAtom).coins).toBe(coins);
    expect(store.get(inventoryAtom).items["wall@moss"]?.count).toBe(piece);
    expect(store.get(roomChoicesAtom).wall).toBe(wall);
    expect(store.get(cloudStateAtom).pendingAdoption).toBeNull();
    expect(store.get(cloudStateAtom).accounts.u1?.server?.economy.balance).toBe(500);
    // Taking over the account's save is what the user asked for: nothing to be told.
    expect(store.get(toastsAtom)).toEqual([]);
  });

  it("books grants as the day's earnings and keepsake beans as bonuses to claim", () => {
    started();
    const day = dayKeyOf(now());
    grantReward({ coins: 12, source: "habit", label: "Drink water" }, { store, reconcile: false });
    grantReward({ coins: 5.9, source: "focus", label: "Focus" }, { store, reconcile: false });
    grantBonus({ coins: 30, label: "First week", bonus: { type: "milestone", id: "first-week" } }, { store, reconcile: false });
    grantBonus({ coins: 17, label: "Floor note", bonus: { type: "floor-bribe", round: 1, day } }, { store, reconcile: false });

    expect(store.get(cloudEarnedAtom)).toEqual({ [day]: { habit: 12, focus: 5 } });
    expect(store.get(cloudBonusesAtom)).toEqual([
      { type: "milestone", id: "first-week", day, coins: 30 },
      { type: "floor-bribe", round: 1, day, coins: 17 },
    ]);
    expect(store.get(cloudSyncEngineAtom)?.waiting()).toBe(12 + 5 + 30 + 17);
  });

  it("stamps room picks made here with the sync clock, and not the ones the server's save writes", () => {
    const { account, channel, server } = started();
    account.completeSignIn({ token: "tok", account: USER });
    channel.join();
    store.set(roomChoicesAtom, { wall: "wall@moss" } as RoomChoices);
    const stamped = store.get(cloudRoomAtom).wall;
    expect(stamped).toMatch(/^\d{13}:[0-9a-f]{4}:\S+$/);
    expect(Object.keys(store.get(cloudRoomAtom))).toEqual(["wall"]);

    // A pick from the other device arrives with the server's clock, which is kept as it is.
    server.wallet = {
      ...server.wallet,
      rev: server.wallet.rev + 1,
      inventory: { "rug@wool": { count: 1, acquiredAt: "2026-12-01T10:00:00.000Z" }, "wall@moss": { count: 1, acquiredAt: "2026-12-01T10:00:00.000Z" } },
      room: { rug: { value: "rug@wool", hlc: "9999999999999:0000:zzzzzz" } },
    };
    channel.join();
    expect(store.get(roomChoicesAtom).rug).toBe("rug@wool");
    expect(store.get(cloudRoomAtom).rug).toBe("9999999999999:0000:zzzzzz");
    expect(store.get(cloudRoomAtom).wall).toBe(stamped);
  });

  it("does nothing in a build with the sync switch off: rewards stay local, no engine", () => {
    started(false);
    const before = store.get(walletAtom).coins;
    grantReward({ coins: 12, source: "habit", label: "Drink water" }, { store, reconcile: false });
    expect(store.get(cloudSyncEngineAtom)).toBeNull();
    expect(store.get(cloudEarnedAtom)).toEqual({});
    expect(store.get(walletAtom).coins).toBe(before + 12);
  });
});
