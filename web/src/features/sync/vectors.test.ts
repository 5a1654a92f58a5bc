import { describe, expect, it } from "vitest";
import vectors from "./testdata/vectors.json";
import { conflictIdOf } from "./conflictId";
import {
  ROLLING_LEN,
  SETTLED_FROM,
  TICK_AHEAD,
  TICK_BACK,
  bitsetOf,
  dayIndex,
  dayOfIndex,
  daysOfBitset,
  decodeBitset,
  decodeRolling,
  decodeStamps,
  encodeBitset,
  encodeRolling,
  encodeStamps,
  moveWindow,
  rollingFromFor,
  shiftDay,
  windowStartFor,
} from "./dayRanges";
import { DeviceClock, formatHlc, hlcReceive, nodeOfInstallId, nodeOfValue, nodeValue, parseHlc, type Hlc } from "./hlc";

// The shared cases: the service's tests read the same file, so both sides encode alike.

const hlc = (text: string): Hlc => {
  const parsed = parseHlc(text);
  if (parsed === null) throw new Error(`bad HLC in the fixture: ${text}`);
  return parsed;
};

describe("hybrid logical clock", () => {
  it("hands out growing values while the device clock stutters", () => {
    const start = hlc(vectors.hlcNow.start);
    let physical = 0;
    let stored: string | null = vectors.hlcNow.start;
    const clock = new DeviceClock(start.node, { load: () => stored, save: (text) => (stored = text) }, () => physical);
    for (const step of vectors.hlcNow.steps) {
      physical = step.physical;
      expect(clock.now()).toBe(step.expected);
    }
    expect(stored).toBe(vectors.hlcNow.steps.at(-1)?.expected);
  });

  it.each(vectors.hlcReceive)("receive: $name", ({ state, remote, physical, maxDrift, expected }) => {
    expect(formatHlc(hlcReceive(hlc(state), hlc(remote), physical, maxDrift))).toBe(expected);
  });

  it.each(vectors.nodeOfInstallId)("node of install id '$installId'", ({ installId, node, value }) => {
    expect(nodeOfInstallId(installId)).toBe(node);
    expect(nodeValue(node)).toBe(value);
  });

  it.each(vectors.nodeValues)("node $node is the number $value", ({ node, value }) => {
    expect(nodeValue(node)).toBe(value);
    expect(nodeOfValue(value)).toBe(node);
  });
});

describe("day ranges", () => {
  it.each(vectors.dayIndexes)("$day is day $index", ({ day, index }) => {
    expect(dayIndex(day)).toBe(index);
    expect(dayOfIndex(index)).toBe(day);
  });

  it.each(vectors.windows)("the windows around $today", (window) => {
    expect(windowStartFor(window.today)).toBe(window.bitsetFrom);
    expect(shiftDay(window.today, -TICK_BACK)).toBe(window.tickFrom);
    expect(shiftDay(window.today, TICK_AHEAD)).toBe(window.tickTo);
    expect(shiftDay(window.today, -SETTLED_FROM)).toBe(window.settledTo);
    expect(rollingFromFor(window.today)).toBe(window.rollingFrom);
  });

  it.each(vectors.bitsets)("bitset from $from, and the same days seen from moved windows", (set) => {
    const bits = bitsetOf(set.from, set.days);
    expect(encodeBitset(bits)).toBe(set.b);
    const decoded = decodeBitset(set.b);
    expect(decoded).not.toBeNull();
    expect(daysOfBitset(set.from, decoded ?? new Uint8Array())).toEqual(set.setDays);
    for (const move of set.moves) {
      const moved = moveWindow(bits, set.from, move.to);
      expect([move.to, encodeBitset(moved)]).toEqual([move.to, move.b]);
      expect(daysOfBitset(move.to, moved)).toEqual(move.days);
    }
  });

  it.each(vectors.stamps)("tick stamps sort by day, then clock, and read back", ({ stamps, t }) => {
    expect(encodeStamps(stamps)).toBe(t);
    const sorted = [...stamps].sort((a, b) => dayIndex(a.day) - dayIndex(b.day) || (a.hlc < b.hlc ? -1 : a.hlc > b.hlc ? 1 : 0));
    expect(decodeStamps(t)).toEqual(sorted);
  });

  it.each(vectors.rolling)("rolling arrays: $name", ({ from, values, clamped, wire }) => {
    const dense = (sparse: Record<string, number>) => Array.from({ length: ROLLING_LEN }, (_, i) => sparse[String(i)] ?? 0);
    const days = { from, focusMin: dense(values.focusMin), focusN: dense(values.focusN), detoxMin: dense(values.detoxMin), detoxTries: dense(values.detoxTries) };
    expect(encodeRolling(days)).toEqual(wire);
    expect(decodeRolling(wire)).toEqual({
      from,
      focusMin: dense(clamped.focusMin),
      focusN: dense(clamped.focusN),
      detoxMin: dense(clamped.detoxMin),
      detoxTries: dense(clamped.detoxTries),
    });
  });

  it.each(vectors.conflictIds)("conflict id of $serverIds", ({ serverIds, conflictId }) => {
    expect(conflictIdOf(serverIds)).toBe(conflictId);
  });
});
