// Reading JSON of unknown shape: stored documents, the server's replies, the shell's events.

/** True for a plain object, the only kind of value whose keys are names. */
export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** The entries of a plain object; none for anything else. */
export function entriesOf(value: unknown): [string, unknown][] {
  return isRecord(value) ? Object.entries(value) : [];
}
