import { sha256 } from "@noble/hashes/sha2.js";

// Hybrid logical clocks. Every synced change carries one, and "newer wins" between two devices
// means "the larger clock value wins". A value is the physical time in milliseconds (the wall),
// a counter that orders events within the same millisecond, and the node that made it, so that
// two devices never produce the same value:
//
//     "{wall: 13 decimal digits}:{counter: 4 hex digits}:{node: 6 characters}"
//
// The widths are fixed, so values compare correctly as plain text. A clock never goes back: when
// the device's time stutters or runs behind a value seen from elsewhere, the wall stays and the
// counter moves on. A value from a device whose clock runs far ahead is believed only up to a
// limit, so one wrong clock can't drag every other device into the future.

export interface Hlc {
  readonly wall: number;
  readonly counter: number;
  readonly node: string;
}

export const NODE_ALPHABET = "abcdefghijklmnopqrstuvwxyz234567";
/** Values written on behalf of data that existed before sync (backfills, first joins). */
export const MIGRATION_NODE = "------";
/** The server's own values. */
export const SERVER_NODE = "~~~~~~";
export const HLC_ZERO_TEXT = "0000000000000:0000:------";
export const HLC_ZERO: Hlc = Object.freeze({ wall: 0, counter: 0, node: MIGRATION_NODE });

/** How far ahead of this device's clock a received value is believed: one day. */
export const DEVICE_MAX_DRIFT_MS = 86_400_000;

const MAX_COUNTER = 0xffff;
const MAX_WALL = 9_999_999_999_999;
const HLC_TEXT = /^(\d{13}):([0-9a-f]{4}):([a-z2-7]{6}|------|~~~~~~)$/;

export function parseHlc(text: unknown): Hlc | null {
  if (typeof text !== "string") return null;
  const match = HLC_TEXT.exec(text);
  if (!match) return null;
  return { wall: Number(match[1]), counter: parseInt(match[2] ?? "0", 16), node: match[3] ?? MIGRATION_NODE };
}

export function isHlc(text: unknown): text is string {
  return parseHlc(text) !== null;
}

export function formatHlc(hlc: Hlc): string {
  return `${String(hlc.wall).padStart(13, "0")}:${hlc.counter.toString(16).padStart(4, "0")}:${hlc.node}`;
}

/** Orders two values as text, which is their order as clocks. */
export function compareHlc(a: string, b: string): number {
  return a < b ? -1 : a > b ? 1 : 0;
}

export function maxHlc(a: string, b: string): string {
  return compareHlc(a, b) >= 0 ? a : b;
}

// A counter past its width moves the wall on by a millisecond, so the clock still only grows.
function settle(wall: number, counter: number, node: string): Hlc {
  if (counter > MAX_COUNTER) return { wall: Math.min(wall + 1, MAX_WALL), counter: 0, node };
  return { wall: Math.min(wall, MAX_WALL), counter, node };
}

/** The clock's next value for a local event at `physical` ms. */
export function hlcNow(state: Hlc, physical: number): Hlc {
  const wall = Math.max(state.wall, Math.floor(physical));
  return settle(wall, wall === state.wall ? state.counter + 1 : 0, state.node);
}

/**
 * The clock after seeing `remote` at `physical` ms. The remote wall counts only up to
 * `physical + maxDrift`; the counter goes past both counters that share the new wall.
 */
export function hlcReceive(state: Hlc, remote: Hlc, physical: number, maxDrift: number): Hlc {
  const now = Math.floor(physical);
  const remoteWall = Math.min(remote.wall, now + maxDrift);
  const wall = Math.max(state.wall, remoteWall, now);
  let counter: number;
  if (wall === state.wall && wall === remoteWall) counter = Math.max(state.counter, remote.counter) + 1;
  else if (wall === state.wall) counter = state.counter + 1;
  else if (wall === remoteWall) counter = remote.counter + 1;
  else counter = 0;
  return settle(wall, counter, state.node);
}

/** The 30-bit number a node's six characters stand for; the two special nodes sit above it. */
export function nodeValue(node: string): number {
  if (node === SERVER_NODE) return 0xffffffff;
  if (node === MIGRATION_NODE) return 0xfffffffe;
  let value = 0;
  for (const char of node) value = value * 32 + NODE_ALPHABET.indexOf(char);
  return value;
}

export function nodeOfValue(value: number): string {
  if (value === 0xffffffff) return SERVER_NODE;
  if (value === 0xfffffffe) return MIGRATION_NODE;
  let node = "";
  for (let i = 0; i < 6; i++) node = (NODE_ALPHABET[(value >>> (5 * i)) & 31] ?? "a") + node;
  return node;
}

export function sha256Bytes(text: string): Uint8Array {
  return sha256(new TextEncoder().encode(text));
}

/**
 * The node of this installation: the first four bytes of SHA-256 of its install id, as a
 * big-endian number, with the lowest two bits dropped to leave 30 bits for six characters.
 */
export function nodeOfInstallId(installId: string): string {
  const hash = sha256Bytes(installId);
  const first = (((hash[0] ?? 0) << 24) | ((hash[1] ?? 0) << 16) | ((hash[2] ?? 0) << 8) | (hash[3] ?? 0)) >>> 0;
  return nodeOfValue(Math.floor(first / 4));
}

export interface ClockStorage {
  load(): string | null;
  save(text: string): void;
}

/**
 * The device's clock: the rules above over a stored last value, so that a restart never hands
 * out a value below one already sent.
 */
export class DeviceClock {
  private state: Hlc;

  constructor(
    node: string,
    private readonly storage: ClockStorage,
    private readonly physical: () => number,
    private readonly maxDrift: number = DEVICE_MAX_DRIFT_MS,
  ) {
    const stored = parseHlc(storage.load());
    this.state = { wall: stored?.wall ?? 0, counter: stored?.counter ?? 0, node };
  }

  /** The last value handed out or seen, without moving the clock. */
  current(): string {
    return formatHlc(this.state);
  }

  now(): string {
    return this.advance(hlcNow(this.state, this.physical()));
  }

  /** Observes a value from elsewhere; an unreadable one changes nothing. */
  observe(remote: unknown): void {
    const parsed = parseHlc(remote);
    if (parsed !== null) this.advance(hlcReceive(this.state, parsed, this.physical(), this.maxDrift));
  }

  private advance(next: Hlc): string {
    this.state = next;
    const text = formatHlc(next);
    this.storage.save(text);
    return text;
  }
}
