import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { startService, type RunningService } from "./service";
import { eventually, startDevice, type Device } from "./syncDevices";

// The wallet sync between two devices of one account, through the real service: beans earned on
// both while apart count once within the day's cap, and a keepsake reached on both pays once.

let service: RunningService;
let webRoot: string;
const running: { device: Device; stop: () => void }[] = [];

beforeAll(async () => {
  webRoot = await mkdtemp(join(tmpdir(), "whiskly-wallet-web-"));
  service = await startService(webRoot);
});

afterEach(() => {
  for (const one of running.splice(0)) {
    one.stop();
    one.device.stop();
  }
});

afterAll(async () => {
  await service?.stop();
  await rm(webRoot, { recursive: true, force: true });
});

type WalletChannel = import("../src/features/wallet/cloudSyncEngine").WalletChannel;

/**
 * A device with the wallet sync beside its habit sync, both on its one connection. `channelOf`
 * may stand between the engine and the connection.
 */
async function walletDevice(name: string, pairedTo?: Device, channelOf: (device: Device) => WalletChannel = (device) => device.connection) {
  const device = await startDevice(name, service, pairedTo);
  // Loaded right after the device's own modules, so the wallet shares its store's documents.
  const [wallet, schemas, habits, room] = await Promise.all([
    import("../src/features/wallet/cloudSyncEngine"),
    import("../src/features/wallet/schemas"),
    import("../src/features/habits/documents"),
    import("../src/features/room/documents"),
  ]);
  const notices: unknown[] = [];
  const make = () => new wallet.CloudSyncEngine({
    store: device.store,
    channel: channelOf(device),
    deviceId: () => device.deviceId,
    node: "abcdef",
    accountId: () => device.userId,
    now: () => Date.now(),
    onNotice: (notice) => notices.push(notice),
    log: () => {},
  });
  let engine = make();
  engine.start();
  running.push({ device, stop: () => engine.stop() });
  /** A new page on the same stored documents: socket, habit sync and wallet sync made again. */
  const reload = () => {
    engine.stop();
    device.reload();
    engine = make();
    engine.start();
    return engine;
  };
  const server = () => device.store.get(schemas.cloudStateAtom).accounts[device.userId]?.server ?? null;
  const coins = () => device.store.get(habits.walletAtom).coins;
  await eventually(`${name} holding the server's wallet`, server, (state) => state !== null, 60_000);
  const owned = (itemId: string) => device.store.get(room.inventoryAtom).items[itemId]?.count ?? 0;
  return { device, get engine() { return engine; }, reload, server, coins, owned, schemas, notices };
}

function today(): string {
  const now = new Date();
  if (now.getHours() < 4) now.setDate(now.getDate() - 1);
  return `${now.getFullYear()}-${String(now.getMonth() + 1).padStart(2, "0")}-${String(now.getDate()).padStart(2, "0")}`;
}

describe("wallet sync between two devices", { timeout: 120_000 }, () => {
  it("beans earned on both while apart count once, within the day's cap, and both show the same balance", async () => {
    const phone = await walletDevice("phone");
    const computer = await walletDevice("computer", phone.device);
    const start = phone.server()!.economy.balance;
    phone.engine.suspend();
    computer.engine.suspend();
    phone.engine.bookEarning("habit", 250, Date.now());
    computer.engine.bookEarning("focus", 250, Date.now());
    phone.engine.resume();
    computer.engine.resume();
    await phone.engine.runRound();
    await computer.engine.runRound();
    await phone.engine.runRound();
    const day = today();
    expect(computer.server()!.economy.dailyEarned[day]).toBe(350);
    await eventually("the balances agreeing", () => [phone.coins(), computer.coins()], ([a, b]) => a === b && a === start + 350);
    expect(phone.engine.waiting()).toBe(0);
    expect(computer.engine.waiting()).toBe(0);
  });

  it("a keepsake reached on both devices pays its beans once", async () => {
    const phone = await walletDevice("phone");
    const computer = await walletDevice("computer", phone.device);
    const start = phone.server()!.economy.balance;
    const bonus = { type: "milestone", id: "first_habit", day: today(), coins: 50 } as const;
    phone.engine.bookBonus(bonus);
    computer.engine.bookBonus(bonus);
    await Promise.all([phone.engine.runRound(), computer.engine.runRound()]);
    await phone.engine.runRound();
    expect(phone.server()!.economy.bonusEarned).toBe(50);
    await eventually("the balances agreeing", () => [phone.coins(), computer.coins()], ([a, b]) => a === b && a === start + 50);
    expect(Object.keys(computer.server()!.economy.bonusesClaimed.milestones)).toEqual(["first_habit"]);
  });

  it("a piece bought on one device is owned on both, and the other is told of the spending", async () => {
    const phone = await walletDevice("phone");
    const computer = await walletDevice("computer", phone.device);
    phone.engine.bookEarning("habit", 300, Date.now());
    await phone.engine.runRound();
    await computer.engine.runRound();
    const answer = await phone.engine.purchase("wall@sage", 120);
    expect(answer).toEqual({ status: "ok" });
    expect(phone.server()!.economy.totalSpent).toBe(120);
    expect(phone.owned("wall@sage")).toBe(1);
    // The other device hears of it by the service's patch, or at its next round at the latest.
    await computer.engine.runRound();
    await eventually("the computer owning the piece", () => computer.owned("wall@sage"), (count) => count === 1);
    await eventually("the balances agreeing", () => [phone.coins(), computer.coins()], ([a, b]) => a === b);
    expect(computer.notices).toEqual([{ kind: "spent-elsewhere", beans: 120 }]);
    expect(await phone.engine.purchase("wall@sage", 120)).toEqual({ status: "owned" });
    expect(phone.server()!.economy.totalSpent).toBe(120);
  });

  it("a purchase whose socket drops right after sending, the app restarted, is charged once", async () => {
    let dropNextPurchase = true;
    // Sends the purchase, then drops the socket before any answer can come back.
    const dropping = (device: Device): WalletChannel => ({
      get status() {
        return device.connection.status;
      },
      push(event, payload, options) {
        const sent = device.connection.push(event, payload, options);
        if (dropNextPurchase && (payload as { type?: string }).type === "purchase") {
          dropNextPurchase = false;
          const connection = device.connection;
          setTimeout(() => connection.dispose(), 0);
          return Promise.resolve({ status: "offline" } as const);
        }
        return sent;
      },
      onJoined: (listener) => device.connection.onJoined(listener),
      on: (event, listener) => device.connection.on(event, listener),
      addJoinExtras: (key, provider) => device.connection.addJoinExtras(key, provider),
    });
    const phone = await walletDevice("phone");
    const computer = await walletDevice("computer", phone.device, dropping);
    computer.engine.bookEarning("habit", 300, Date.now());
    await computer.engine.runRound();
    await phone.engine.runRound();
    const spentBefore = computer.server()!.economy.totalSpent;
    expect(await computer.engine.purchase("wall@sage", 120)).toEqual({ status: "offline" });
    const pending = computer.device.store.get(computer.schemas.cloudStateAtom).pendingPurchase;
    expect(pending).toMatchObject({ itemId: "wall@sage" });
    // Let the dropped socket go before the page comes back.
    await eventually("the socket dropped", () => computer.device.connection.status, (status) => status === "off");
    computer.reload();
    await eventually("the purchase settled", () => computer.device.store.get(computer.schemas.cloudStateAtom).pendingPurchase, (held) => held === null, 60_000);
    await eventually("the piece owned here", () => computer.owned("wall@sage"), (count) => count === 1);
    expect(computer.server()!.economy.totalSpent).toBe(spentBefore + 120);
    await phone.engine.runRound();
    expect(phone.server()!.economy.totalSpent).toBe(spentBefore + 120);
    expect(phone.owned("wall@sage")).toBe(1);
    expect(phone.notices).toEqual([{ kind: "spent-elsewhere", beans: 120 }]);
  });
});
