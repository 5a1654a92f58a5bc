import { z } from "zod";
import { persistedAtom, readDocument, storageKeys, writeDocument, type KeyValueStore } from "../../storage";
import { newUuid } from "../../ids";

// The account's stored documents. The account record comes from the server, which may add
// fields this build doesn't know yet; they are kept (loose objects), so that a newer server's
// data survives being cached and written back by an older app.

export const accountSchema = z.looseObject({
  userId: z.string(),
  kind: z.enum(["anonymous", "user"]),
  providers: z.array(z.string()).default(() => []),
  username: z.string().nullable().default(null),
  displayName: z.string().nullable().default(null),
  createdAt: z.string().nullable().default(null),
  deletion: z.looseObject({ requestedAt: z.string(), purgeAfter: z.string() }).nullable().default(null),
});
export type Account = z.output<typeof accountSchema>;

export const accountCacheSchema = z.looseObject({
  account: accountSchema.nullable().catch(null).default(null),
  awaitingSignIn: z.boolean().default(false),
});
export type AccountCache = z.output<typeof accountCacheSchema>;
export const DEFAULT_ACCOUNT_CACHE: AccountCache = { account: null, awaitingSignIn: false };

export const signedOutNoticeSchema = z.object({
  reason: z.string(),
  /** ISO date and time of the sign-out. */
  at: z.string(),
  /** True once the session-ended guard has wiped the local data for it. */
  wiped: z.boolean().default(false),
});
export type SignedOutNotice = z.output<typeof signedOutNoticeSchema>;

export function readAccountCache(store: KeyValueStore): AccountCache {
  return readDocument(store, storageKeys.account, accountCacheSchema, DEFAULT_ACCOUNT_CACHE);
}

export function writeAccountCache(store: KeyValueStore, cache: AccountCache): void {
  writeDocument(store, storageKeys.account, cache);
}

export function readSignedOutNotice(store: KeyValueStore): SignedOutNotice | null {
  return readDocument(store, storageKeys.signedOutNotice, signedOutNoticeSchema.nullable(), null);
}

export function writeSignedOutNotice(store: KeyValueStore, notice: SignedOutNotice): void {
  writeDocument(store, storageKeys.signedOutNotice, notice);
}

/**
 * The notice as the screens see it. The engine writes the document directly, outside any jotai
 * store, so code that must not miss a new notice reads it with `readSignedOutNotice` instead.
 */
export const signedOutNoticeAtom = persistedAtom(storageKeys.signedOutNotice, signedOutNoticeSchema.nullable(), null);

const deviceIdSchema = z.string().min(1).nullable();

/** This installation's device id: a random UUID made the first time it is asked for. */
export function installationDeviceId(store: KeyValueStore, makeId: () => string = newUuid): string {
  const stored = storedDeviceId(store);
  if (stored !== null) return stored;
  const id = makeId();
  writeDocument(store, storageKeys.deviceId, id);
  return id;
}

/** The stored installation device id, without making one. */
export function storedDeviceId(store: KeyValueStore): string | null {
  return readDocument(store, storageKeys.deviceId, deviceIdSchema, null);
}
