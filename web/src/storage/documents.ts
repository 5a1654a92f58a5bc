import type { z } from "zod";
import type { KeyValueStore } from "./keyValueStore";

// Every stored value is a JSON document read through its schema. A document that cannot be read
// is not fatal and is not silently dropped either: it is parked under "corrupt:" + its key, where
// it can still be looked at, and the app goes on with the default.

export const CORRUPT_PREFIX = "corrupt:";

/**
 * The document under `key`, validated by `schema` (which fills in defaults for missing fields and
 * applies per-field fallbacks). A missing document gives `defaultValue`; so does an unreadable
 * one, after it has been quarantined. Never throws.
 */
export function readDocument<T>(store: KeyValueStore, key: string, schema: z.ZodType<T>, defaultValue: T): T {
  let text: string | null;
  try {
    text = store.get(key);
  } catch (error) {
    console.warn(`[storage] read failed for ${key}`, error);
    return defaultValue;
  }
  if (text === null) return defaultValue;

  let json: unknown;
  try {
    json = JSON.parse(text);
  } catch {
    quarantine(store, key, text, "invalid JSON");
    return defaultValue;
  }

  const result = schema.safeParse(json);
  if (result.success) return result.data;
  quarantine(store, key, text, issuesText(result.error));
  return defaultValue;
}

/** Replaces the document under `key`. A failure (a full store, a value JSON can't hold) is logged. */
export function writeDocument(store: KeyValueStore, key: string, value: unknown): void {
  try {
    const text = JSON.stringify(value);
    if (text === undefined) throw new TypeError("value has no JSON form");
    store.set(key, text);
  } catch (error) {
    console.warn(`[storage] write failed for ${key}`, error);
  }
}

function quarantine(store: KeyValueStore, key: string, text: string, reason: string): void {
  console.warn(`[storage] ${key} unreadable (${reason}); using default and parking the old value`);
  // Parked first: if that fails, the text stays where it was rather than being lost.
  try {
    store.set(CORRUPT_PREFIX + key, text);
    store.remove(key);
  } catch (error) {
    console.warn(`[storage] quarantine failed for ${key}`, error);
  }
}

/** The validator's complaints on one line, each with the field it concerns. */
function issuesText(error: z.ZodError): string {
  return error.issues
    .map((issue) => (issue.path.length > 0 ? `${issue.path.join(".")}: ${issue.message}` : issue.message))
    .join("; ");
}
