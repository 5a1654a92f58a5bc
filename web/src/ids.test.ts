import { afterEach, describe, expect, it } from "vitest";
import {
  encodeBase32,
  newGroupHabitId,
  newHabitId,
  newOperationId,
  newSessionId,
  newUuid,
  randomBytes,
  resetIdCounters,
} from "./ids";
import { setNow } from "./time/clock";

const TIME = 1_710_000_000_000; // "ltk9ukg0" in base 36

afterEach(() => {
  resetIdCounters();
  setNow(null);
});

describe("time-and-counter ids", () => {
  it("count per kind from 1 within a run, in base 36 after the creation time", () => {
    setNow(TIME);
    const habits = Array.from({ length: 36 }, () => newHabitId());
    expect(habits.slice(0, 2)).toEqual(["h-ltk9ukg0-1", "h-ltk9ukg0-2"]);
    expect(habits.at(-1)).toBe("h-ltk9ukg0-10");
    expect(newGroupHabitId()).toBe("h-ltk9ukg0-g1");
    expect(newSessionId("f")).toBe("f-ltk9ukg0-1");
    expect(newSessionId("f", TIME + 35)).toBe("f-ltk9ukgz-2");
    expect(newSessionId("p")).toBe("p-ltk9ukg0-1");
    expect(newHabitId(TIME + 1)).toBe("h-ltk9ukg1-11");
  });

  it("start again from 1 on a new run", () => {
    newHabitId(TIME);
    resetIdCounters();
    expect(newHabitId(TIME)).toBe("h-ltk9ukg0-1");
  });
});

describe("encodeBase32", () => {
  it.each([
    [[], ""],
    [[0xff], "74"],
    [[0x00, 0x01], "aaaq"],
    [[..."foobar"].map((char) => char.charCodeAt(0)), "mzxw6ytboi"],
    [[..."helloworld"].map((char) => char.charCodeAt(0)), "nbswy3dpo5xxe3de"],
    [[0, 1, 2, 3, 4, 5, 6, 7, 8, 9], "aaaqeayeaudaocaj"],
  ])("%j → %j", (bytes, expected) => {
    expect(encodeBase32(Uint8Array.from(bytes))).toBe(expected);
  });
});

describe("newOperationId", () => {
  it("writes 10 bytes as 16 characters, most significant bits first", () => {
    expect(newOperationId(new Uint8Array(10))).toBe("o_aaaaaaaaaaaaaaaa");
    expect(newOperationId(new Uint8Array(10).fill(0xff))).toBe("o_7777777777777777");
    // 0x80 sets only the very first bit; 0x01 at the end only the very last.
    expect(newOperationId(Uint8Array.from([0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0x01]))).toBe("o_qaaaaaaaaaaaaaab");
  });

  it("makes random ids from the alphabet", () => {
    const ids = new Set(Array.from({ length: 200 }, () => newOperationId()));
    expect(ids.size).toBe(200);
    for (const id of ids) expect(id).toMatch(/^o_[a-z2-7]{16}$/);
  });

  it("refuses a byte count other than 10", () => {
    expect(() => newOperationId(new Uint8Array(9))).toThrow();
  });
});

describe("newUuid", () => {
  const V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

  it("uses randomUUID where there is one", () => {
    expect(newUuid({ randomUUID: () => "00000000-0000-4000-8000-000000000000" })).toBe("00000000-0000-4000-8000-000000000000");
    expect(newUuid()).toMatch(V4);
  });

  it("builds a version 4 UUID from random bytes without it", () => {
    const allOnes = { getRandomValues: <T extends ArrayBufferView | null>(array: T) => (array instanceof Uint8Array && array.fill(0xff), array) };
    expect(newUuid(allOnes)).toBe("ffffffff-ffff-4fff-bfff-ffffffffffff");
    expect(newUuid(undefined)).toMatch(V4);
    expect(randomBytes(16, undefined)).toHaveLength(16);
  });
});
