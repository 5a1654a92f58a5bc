import { formatHlc, nodeOfValue, nodeValue, parseHlc, type Hlc } from "./hlc";

// The compact forms in which days travel between device and server. A habit's ticks over more
// than a year fit in a 52-byte bitset; when a tick was last changed (and by whom) travels as
// 14-byte stamps; the last three months of focus and app-lock figures travel as fixed-width
// arrays. Every binary form is written as base64url without padding.
//
// Days are counted from 2020-01-01 by calendar arithmetic in UTC, so both sides agree on an
// index whatever their time zones.

export const BITSET_DAYS = 416;
export const BITSET_BYTES = 52;
/** A new window starts this many days before today, leaving room for tomorrow and beyond. */
export const WINDOW_BACK = 407;
/** Ticks are sent for days from today − 415 to today + 1. */
export const TICK_BACK = 415;
export const TICK_AHEAD = 1;
/** Backfills cover what is older than the days a tick can still be changed from the list. */
export const SETTLED_FROM = 14;
export const ROLLING_BACK = 90;
export const ROLLING_LEN = 92;
export const FOCUS_SEEN_SLOTS = 32;
export const SETTLED_SEEN_SLOTS = 16;
export const SEEN_HASH_BYTES = 6;
export const STAMP_BYTES = 14;

const EPOCH_UTC = Date.UTC(2020, 0, 1);
const DAY_MS = 86_400_000;
const DAY_KEY = /^(\d{4})-(\d{2})-(\d{2})$/;

/** Days since 2020-01-01; NaN for a text that isn't a day key. */
export function dayIndex(key: string): number {
  const match = DAY_KEY.exec(key);
  if (!match) return Number.NaN;
  return Math.round((Date.UTC(Number(match[1]), Number(match[2]) - 1, Number(match[3])) - EPOCH_UTC) / DAY_MS);
}

export function dayOfIndex(index: number): string {
  const date = new Date(EPOCH_UTC + index * DAY_MS);
  const year = String(date.getUTCFullYear()).padStart(4, "0");
  return `${year}-${String(date.getUTCMonth() + 1).padStart(2, "0")}-${String(date.getUTCDate()).padStart(2, "0")}`;
}

/** The key `days` after `key` by the same UTC arithmetic. */
export function shiftDay(key: string, days: number): string {
  return dayOfIndex(dayIndex(key) + days);
}

/** The first day of a new bitset window for `today`. */
export function windowStartFor(today: string): string {
  return shiftDay(today, -WINDOW_BACK);
}

// ---- base64url ----

const B64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
const B64_INDEX = new Map([...B64].map((char, index) => [char, index]));

export function encodeBase64Url(bytes: Uint8Array): string {
  let text = "";
  for (let i = 0; i < bytes.length; i += 3) {
    const a = bytes[i] ?? 0;
    const b = bytes[i + 1] ?? 0;
    const c = bytes[i + 2] ?? 0;
    const n = (a << 16) | (b << 8) | c;
    const left = bytes.length - i;
    text += (B64[(n >>> 18) & 63] ?? "") + (B64[(n >>> 12) & 63] ?? "");
    if (left > 1) text += B64[(n >>> 6) & 63] ?? "";
    if (left > 2) text += B64[n & 63] ?? "";
  }
  return text;
}

/** The bytes of a base64url text without padding; null for anything else. */
export function decodeBase64Url(text: unknown): Uint8Array | null {
  if (typeof text !== "string" || text.length % 4 === 1) return null;
  const out = new Uint8Array(Math.floor((text.length * 3) / 4));
  let buffer = 0;
  let bits = 0;
  let at = 0;
  for (const char of text) {
    const value = B64_INDEX.get(char);
    if (value === undefined) return null;
    buffer = ((buffer << 6) | value) & 0xffffff;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out[at++] = (buffer >>> bits) & 0xff;
    }
  }
  // Leftover bits must be zero, or the text has more than one reading.
  if ((buffer & ((1 << bits) - 1)) !== 0) return null;
  return out;
}

// ---- bitsets ----

export function emptyBitset(): Uint8Array {
  return new Uint8Array(BITSET_BYTES);
}

export function bitAt(bits: Uint8Array, offset: number): boolean {
  if (offset < 0 || offset >= BITSET_DAYS) return false;
  return (((bits[offset >> 3] ?? 0) >> (offset & 7)) & 1) === 1;
}

export function setBit(bits: Uint8Array, offset: number, on = true): void {
  if (offset < 0 || offset >= BITSET_DAYS) return;
  const byte = offset >> 3;
  const mask = 1 << (offset & 7);
  bits[byte] = on ? (bits[byte] ?? 0) | mask : (bits[byte] ?? 0) & ~mask;
}

/** A bitset from `from` with the given days set; days outside the window are left out. */
export function bitsetOf(from: string, days: Iterable<string>): Uint8Array {
  const start = dayIndex(from);
  const bits = emptyBitset();
  for (const day of days) setBit(bits, dayIndex(day) - start);
  return bits;
}

/** The days a bitset from `from` has set, oldest first. */
export function daysOfBitset(from: string, bits: Uint8Array): string[] {
  const start = dayIndex(from);
  const days: string[] = [];
  for (let i = 0; i < BITSET_DAYS; i++) if (bitAt(bits, i)) days.push(dayOfIndex(start + i));
  return days;
}

/** A bitset from its wire form: 52 bytes, or null. */
export function decodeBitset(text: unknown): Uint8Array | null {
  const bytes = decodeBase64Url(text);
  return bytes !== null && bytes.length === BITSET_BYTES ? bytes : null;
}

export function encodeBitset(bits: Uint8Array): string {
  return encodeBase64Url(bits);
}

/**
 * The same days seen from a window starting at `to`: days that fall outside it are gone. A
 * move by whole bytes shifts the bytes; any other move places the bits one by one.
 */
export function moveWindow(bits: Uint8Array, from: string, to: string): Uint8Array {
  const shift = dayIndex(to) - dayIndex(from);
  const moved = emptyBitset();
  if (shift % 8 === 0) {
    const byteShift = shift / 8;
    for (let i = 0; i < BITSET_BYTES; i++) {
      const source = i + byteShift;
      if (source >= 0 && source < BITSET_BYTES) moved[i] = bits[source] ?? 0;
    }
    return moved;
  }
  for (let i = 0; i < BITSET_DAYS; i++) if (bitAt(bits, i)) setBit(moved, i - shift);
  return moved;
}

// ---- tick stamps ----

export interface TickStamp {
  readonly day: string;
  readonly hlc: string;
}

function compareStamps(a: TickStamp, b: TickStamp): number {
  const byDay = dayIndex(a.day) - dayIndex(b.day);
  if (byDay !== 0) return byDay;
  return a.hlc < b.hlc ? -1 : a.hlc > b.hlc ? 1 : 0;
}

const TWO_32 = 0x1_0000_0000;

export function encodeStamps(stamps: readonly TickStamp[]): string {
  const sorted = stamps
    .map((stamp) => ({ stamp, hlc: parseHlc(stamp.hlc) }))
    .filter((entry): entry is { stamp: TickStamp; hlc: Hlc } => entry.hlc !== null && Number.isFinite(dayIndex(entry.stamp.day)))
    .sort((a, b) => compareStamps(a.stamp, b.stamp));
  const bytes = new Uint8Array(sorted.length * STAMP_BYTES);
  const view = new DataView(bytes.buffer);
  sorted.forEach(({ stamp, hlc }, i) => {
    const at = i * STAMP_BYTES;
    view.setUint16(at, dayIndex(stamp.day));
    view.setUint16(at + 2, Math.floor(hlc.wall / TWO_32));
    view.setUint32(at + 4, hlc.wall % TWO_32);
    view.setUint16(at + 8, hlc.counter);
    view.setUint32(at + 10, nodeValue(hlc.node));
  });
  return encodeBase64Url(bytes);
}

/** Stamps from their wire form; null when it isn't whole 14-byte records with readable nodes. */
export function decodeStamps(text: unknown): TickStamp[] | null {
  const bytes = decodeBase64Url(text);
  if (bytes === null || bytes.length % STAMP_BYTES !== 0) return null;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const stamps: TickStamp[] = [];
  for (let at = 0; at < bytes.length; at += STAMP_BYTES) {
    const node = view.getUint32(at + 10);
    if (node > 0x3fffffff && node < 0xfffffffe) return null;
    const wall = view.getUint16(at + 2) * TWO_32 + view.getUint32(at + 4);
    stamps.push({ day: dayOfIndex(view.getUint16(at)), hlc: formatHlc({ wall, counter: view.getUint16(at + 8), node: nodeOfValue(node) }) });
  }
  return stamps;
}

// ---- rolling day arrays ----

/** The wire form of the rolling arrays: 92 days from `from`, each array base64url. */
export interface RollingWire {
  readonly from: string;
  readonly focusMin: string;
  readonly focusN: string;
  readonly detoxMin: string;
  readonly detoxTries: string;
  readonly focusSeen?: string;
  readonly settledSeen?: string;
}

export interface RollingDays {
  readonly from: string;
  readonly focusMin: readonly number[];
  readonly focusN: readonly number[];
  readonly detoxMin: readonly number[];
  readonly detoxTries: readonly number[];
}

/** The rolling window's first day for `today`. */
export function rollingFromFor(today: string): string {
  return shiftDay(today, -ROLLING_BACK);
}

function clampTo(value: number, max: number): number {
  if (!Number.isFinite(value) || value < 0) return 0;
  return Math.min(Math.floor(value), max);
}

function encodeWidth(values: readonly number[], width: 1 | 2): string {
  const bytes = new Uint8Array(ROLLING_LEN * width);
  const view = new DataView(bytes.buffer);
  for (let i = 0; i < ROLLING_LEN; i++) {
    const value = values[i] ?? 0;
    if (width === 1) view.setUint8(i, clampTo(value, 0xff));
    else view.setUint16(i * 2, clampTo(value, 0xffff));
  }
  return encodeBase64Url(bytes);
}

function decodeWidth(text: unknown, width: 1 | 2): number[] | null {
  const bytes = decodeBase64Url(text);
  if (bytes === null || bytes.length !== ROLLING_LEN * width) return null;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  return Array.from({ length: ROLLING_LEN }, (_, i) => (width === 1 ? view.getUint8(i) : view.getUint16(i * 2)));
}

export function encodeRolling(days: RollingDays): RollingWire {
  return {
    from: days.from,
    focusMin: encodeWidth(days.focusMin, 2),
    focusN: encodeWidth(days.focusN, 1),
    detoxMin: encodeWidth(days.detoxMin, 2),
    detoxTries: encodeWidth(days.detoxTries, 2),
  };
}

export function decodeRolling(wire: unknown): RollingDays | null {
  if (typeof wire !== "object" || wire === null) return null;
  const record = wire as Record<string, unknown>;
  if (typeof record.from !== "string" || !Number.isFinite(dayIndex(record.from))) return null;
  const focusMin = decodeWidth(record.focusMin, 2);
  const focusN = decodeWidth(record.focusN, 1);
  const detoxMin = decodeWidth(record.detoxMin, 2);
  const detoxTries = decodeWidth(record.detoxTries, 2);
  if (focusMin === null || focusN === null || detoxMin === null || detoxTries === null) return null;
  return { from: record.from, focusMin, focusN, detoxMin, detoxTries };
}

/** The rolling arrays' values on `day`, or null outside their 92 days. */
export function rollingOn(days: RollingDays, day: string): { focusMin: number; focusN: number; detoxMin: number; detoxTries: number } | null {
  const i = dayIndex(day) - dayIndex(days.from);
  if (!(i >= 0 && i < ROLLING_LEN)) return null;
  return { focusMin: days.focusMin[i] ?? 0, focusN: days.focusN[i] ?? 0, detoxMin: days.detoxMin[i] ?? 0, detoxTries: days.detoxTries[i] ?? 0 };
}

/** A ring of `slots` truncated SHA-256 hashes; the server writes it, the client only reads it. */
export function decodeSeenRing(text: unknown, slots: number): Uint8Array[] | null {
  const bytes = decodeBase64Url(text);
  if (bytes === null || bytes.length !== slots * SEEN_HASH_BYTES) return null;
  return Array.from({ length: slots }, (_, i) => bytes.slice(i * SEEN_HASH_BYTES, (i + 1) * SEEN_HASH_BYTES));
}
