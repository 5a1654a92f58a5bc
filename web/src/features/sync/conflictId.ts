import { encodeBase32 } from "../../ids";
import { sha256Bytes } from "./hlc";

/**
 * Names the server's active set that a conflict was raised against: "c_" and 12 base-32
 * characters of SHA-256 over the sorted ids, one per line. A resolution made against another set
 * (the server changed meanwhile) is refused by that name.
 */
export function conflictIdOf(serverIds: readonly string[]): string {
  const sorted = [...serverIds].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
  return `c_${encodeBase32(sha256Bytes(sorted.join("\n"))).slice(0, 12)}`;
}
