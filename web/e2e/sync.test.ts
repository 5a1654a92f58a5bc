import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { startService, type RunningService } from "./service";
import { comparable, eventually, outboxOf, seqOf, startDevice, type Device } from "./syncDevices";

// The habit sync between devices of one account, through the real service: changes reach the
// other device, edits made while the service is down converge once it is back, a service killed
// outright loses nothing it answered, and an over-limit conflict is settled end to end.

let service: RunningService;
let webRoot: string;
const devices: Device[] = [];

beforeAll(async () => {
  webRoot = await mkdtemp(join(tmpdir(), "whiskly-sync-web-"));
  service = await startService(webRoot);
});

afterEach(() => {
  for (const device of devices.splice(0)) device.stop();
});

afterAll(async () => {
  await service?.stop();
  await rm(webRoot, { recursive: true, force: true });
});

async function device(name: string, pairedTo?: Device, before?: Parameters<typeof startDevice>[3]): Promise<Device> {
  const made = await startDevice(name, service, pairedTo, before);
  devices.push(made);
  return made;
}

function addHabit(device: Device, name: string): string {
  const habit = device.modules.operations.addHabit({ name, icon: "book", color: "accent", schedule: { type: "daily" } }, device.store);
  if (habit === null) throw new Error(`${device.name} could not add ${name}`);
  return habit.id;
}

/** Waits until every device has sent everything and all mirror the same seq and state. */
async function settled(...all: Device[]): Promise<void> {
  await eventually(
    "the devices agreeing",
    () => all.map((one) => ({ outbox: outboxOf(one).length, seq: seqOf(one), state: comparable(one) })),
    (views) => views.every((view) => view.outbox === 0 && view.seq !== null && view.seq === views[0]?.seq && JSON.stringify(view.state) === JSON.stringify(views[0]?.state)),
    60_000,
  );
}

function joined(device: Device): Promise<unknown> {
  return eventually(`${device.name} joining`, () => device.connection.status, (status) => status === "joined", 60_000);
}

describe("habit sync between two devices", { timeout: 120_000 }, () => {
  it("a habit and a tick made on the phone show on the computer, and an untick goes back", async () => {
    const phone = await device("phone");
    await joined(phone);
    const id = addHabit(phone, "Read");
    const computer = await device("computer", phone);
    await settled(phone, computer);
    expect(comparable(computer).habits.map((habit) => habit.name)).toEqual(["Read"]);

    phone.modules.operations.toggleHabitToday(id, phone.store);
    await settled(phone, computer);
    expect(comparable(computer).ticks).toHaveLength(1);
    computer.modules.operations.toggleHabitToday(id, computer.store);
    await settled(phone, computer);
    expect(comparable(phone).ticks).toEqual([]);
  });

  it("edits made on both while the service is down converge once it is back, as a fresh device pulls them", async () => {
    const phone = await device("phone");
    await joined(phone);
    const read = addHabit(phone, "Read");
    const walk = addHabit(phone, "Walk");
    const computer = await device("computer", phone);
    await settled(phone, computer);

    await service.halt();
    phone.modules.operations.toggleHabitToday(read, phone.store);
    phone.store.set(phone.modules.catDocs.catColorAtom, "gray");
    computer.modules.operations.updateHabit(read, { name: "Read a chapter" }, computer.store);
    computer.modules.operations.toggleHabitToday(walk, computer.store);
    // The later coat wins on both.
    await new Promise((resolve) => setTimeout(resolve, 5));
    computer.store.set(computer.modules.catDocs.catColorAtom, "black");
    await service.restart();

    await settled(phone, computer);
    const agreed = comparable(phone);
    expect(agreed.habits.map((habit) => habit.name).sort()).toEqual(["Read a chapter", "Walk"]);
    expect(agreed.ticks).toHaveLength(2);
    expect(agreed.catColor).toBe("black");
    const fresh = await device("fresh", phone);
    await settled(phone, computer, fresh);
  });

  it("a service killed outright loses no answered tick, and an unanswered one waits in the outbox", async () => {
    const phone = await device("phone");
    await joined(phone);
    const a = addHabit(phone, "Stretch");
    const b = addHabit(phone, "Journal");
    phone.modules.operations.toggleHabitToday(a, phone.store);
    await eventually("the tick answered", () => outboxOf(phone).length, (left) => left === 0 && seqOf(phone) !== null);
    await service.halt("SIGKILL");
    phone.modules.operations.toggleHabitToday(b, phone.store);
    expect(outboxOf(phone).length).toBeGreaterThan(0);
    phone.reload();
    await service.restart();
    const fresh = await device("fresh", phone);
    await settled(phone, fresh);
    expect(comparable(fresh).ticks).toHaveLength(2);
  });

  it("7 habits on the account and 2 new on the computer: the user keeps 8, the ninth is archived", async () => {
    const phone = await device("phone");
    await joined(phone);
    const server = Array.from({ length: 7 }, (_, i) => addHabit(phone, `Habit ${i + 1}`));
    await eventually("seven habits on the server", () => outboxOf(phone).length, (left) => left === 0);

    const own: string[] = [];
    const computer = await device("computer", phone, (modules, store) => {
      for (const name of ["Mine A", "Mine B"]) {
        const habit = modules.operations.addHabit({ name, icon: "book", color: "accent", schedule: { type: "daily" } }, store);
        if (habit !== null) own.push(habit.id);
      }
    });
    const conflict = await eventually("the conflict", () => computer.engine.snapshot().conflict, (value) => value.kind === "over_limit");
    expect(conflict).toMatchObject({ serverIds: [...server].sort(), localIds: own });

    expect(computer.engine.resolve([own[0] ?? "", ...server])).toBe("sent");
    await settled(phone, computer);
    const active = comparable(phone).habits.filter((habit) => habit.active).map((habit) => habit.id);
    expect(active.sort()).toEqual([own[0], ...server].sort());
    expect(computer.engine.snapshot().conflict.kind).toBe("none");
  });

  it.each([11, 29, 4242])("random edits on both devices, online and off, converge (seed %i)", async (seed) => {
    let state = seed;
    const random = () => {
      state = (state * 1_103_515_245 + 12_345) % 2_147_483_648;
      return state / 2_147_483_648;
    };
    const phone = await device("phone");
    await joined(phone);
    const ids = [addHabit(phone, "One"), addHabit(phone, "Two"), addHabit(phone, "Three")];
    const computer = await device("computer", phone);
    await settled(phone, computer);
    const both = [phone, computer];
    const coats = ["gray", "black", "orange", "cream"] as const;
    try {
      for (let step = 0; step < 16; step++) {
        const one = both[Math.floor(random() * 2)] as Device;
        const habit = ids[Math.floor(random() * ids.length)] ?? "";
        const roll = random();
        if (roll < 0.5) one.modules.operations.toggleHabitToday(habit, one.store);
        else if (roll < 0.7) one.modules.operations.updateHabit(habit, { name: `Name ${step}` }, one.store);
        else if (roll < 0.8) one.store.set(one.modules.catDocs.catColorAtom, coats[step % coats.length] ?? "gray");
        else one.connection.update({ syncActive: roll < 0.9 ? false : true });
        await new Promise((resolve) => setTimeout(resolve, Math.floor(random() * 400)));
      }
      for (const one of both) one.connection.update({ syncActive: true });
      await settled(phone, computer);
    } catch (error) {
      throw new Error(`the run with seed ${seed} did not converge: ${String(error)}`);
    }
  });
});
