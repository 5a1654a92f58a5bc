// Identifiers the application makes. Records made on this device (habits, focus sessions) are
// named by their creation time plus a counter that restarts with every run: the time keeps them
// unique across runs and devices in practice, the counter within one millisecond of one run.
// Sync operations and devices need ids no other device can produce, so they are random.

import { now } from "./time/clock";

const counters = new Map<string, number>();

function nextCount(series: string): number {
  const count = (counters.get(series) ?? 0) + 1;
  counters.set(series, count);
  return count;
}

/** For tests: every counter starts again from 1, as on a fresh run. */
export function resetIdCounters(): void {
  counters.clear();
}

function base36(value: number): string {
  return Math.floor(value).toString(36);
}

/** "h-" + creation time in base 36 + "-" + this run's habit count in base 36. */
export function newHabitId(at: number = now()): string {
  return `h-${base36(at)}-${base36(nextCount("habit"))}`;
}

/** A habit copied from a group: "h-" + time + "-g" + count, so it never clashes with own habits. */
export function newGroupHabitId(at: number = now()): string {
  return `h-${base36(at)}-g${base36(nextCount("group-habit"))}`;
}

/** `prefix` names the kind ("f" for a focus session, "p" for a pomodoro run); each kind counts on its own. */
export function newSessionId(prefix: string, at: number = now()): string {
  return `${prefix}-${base36(at)}-${base36(nextCount(`session:${prefix}`))}`;
}

type RandomSource = Partial<Pick<Crypto, "getRandomValues" | "randomUUID">> | undefined;

function systemRandom(): RandomSource {
  return typeof crypto === "undefined" ? undefined : crypto;
}

/**
 * `length` random bytes. Without a cryptographic source (a very old web view) it makes do with
 * Math.random: the ids stay spread out but become guessable, which is harmless because none of
 * them is a secret.
 */
export function randomBytes(length: number, random: RandomSource = systemRandom()): Uint8Array {
  const bytes = new Uint8Array(length);
  if (random?.getRandomValues) return random.getRandomValues(bytes);
  for (let i = 0; i < length; i++) bytes[i] = Math.floor(Math.random() * 256);
  return bytes;
}

const BASE32_ALPHABET = "abcdefghijklmnopqrstuvwxyz234567";

/**
 * The bytes as base 32, five bits per character, most significant bit first; a final group of
 * fewer than five bits is padded with zero bits. No "=" padding.
 */
export function encodeBase32(bytes: Uint8Array): string {
  let text = "";
  let buffer = 0;
  let bits = 0;
  for (const byte of bytes) {
    buffer = (buffer << 8) | byte;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      text += BASE32_ALPHABET[(buffer >>> bits) & 31];
    }
    // Only the bits not yet written are kept, so the buffer never outgrows 32 bits.
    buffer &= (1 << bits) - 1;
  }
  if (bits > 0) text += BASE32_ALPHABET[(buffer << (5 - bits)) & 31];
  return text;
}

const OPERATION_ID_BYTES = 10;

/** "o_" + 16 characters: 10 random bytes in base 32 (80 bits, so no padding). */
export function newOperationId(bytes: Uint8Array = randomBytes(OPERATION_ID_BYTES)): string {
  if (bytes.length !== OPERATION_ID_BYTES) {
    throw new Error(`an operation id takes ${OPERATION_ID_BYTES} bytes, got ${bytes.length}`);
  }
  return `o_${encodeBase32(bytes)}`;
}

/**
 * A random (version 4) UUID. `crypto.randomUUID` exists only in secure contexts, so a page
 * served otherwise builds one from random bytes.
 */
export function newUuid(random: RandomSource = systemRandom()): string {
  if (random?.randomUUID) return random.randomUUID();
  const bytes = randomBytes(16, random);
  bytes[6] = ((bytes[6] ?? 0) & 0x0f) | 0x40; // version 4
  bytes[8] = ((bytes[8] ?? 0) & 0x3f) | 0x80; // the RFC 4122 variant
  const hex = Array.from(bytes, (byte) => byte.toString(16).padStart(2, "0")).join("");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}
