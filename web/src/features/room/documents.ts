import { z } from "zod";
import { persistedAtom, storageKeys } from "../../storage";
import { isDayKey, type DayKey } from "../../time";
import { tuning } from "../../tuning";
import { LAYER_IDS, type LayerId } from "./catalog";

// The room's stored documents: the choice per layer, what the user owns, the keepsake claims and
// counters, the poster's lines and what the shelf has shown. They come from phones and from the
// server too, so each entry falls back on its own: one odd value never empties a room.

/** The stored choice that takes a layer's piece out altogether. */
export const NO_PIECE = "none";

/** The layers that may stand empty; every other layer always shows a piece. */
export const TAKE_OUT_LAYERS: readonly LayerId[] = ["coffee_table", "coffee_items", "poster", "curtains", "desk_chair", "desk", "stools"];

/** How many seen keepsake ids the shelf remembers. */
export const SHELF_SEEN_KEPT = 64;

/** Floor-note rounds that are ever paid. */
export const FLOOR_BRIBE_ROUNDS = tuning.rewards.floorBribes.length;

const PIECE_NAME = /^[a-z0-9]+(?:_[a-z0-9]+)*$/;
/** An item id: an option id ("wall@moss") or a theme id ("midnight-loft"). */
export const ITEM_ID = /^[a-z0-9_@-]{1,64}$/;
const isoTime = z.iso.datetime({ offset: true });
const dayKey = z.string().refine(isDayKey, { message: "not a day key" });
const wholeAtLeastZero = z.number().int().min(0);

function entriesOf(value: unknown): [string, unknown][] {
  return typeof value === "object" && value !== null && !Array.isArray(value) ? Object.entries(value) : [];
}

// --- Room choices ------------------------------------------------------------------------------

/**
 * Per layer the piece's name (the part after "@") or `NO_PIECE`, and the room's theme; a missing
 * layer shows its default piece, a missing theme the default theme. Stored as it is, one flat
 * object, the way the other devices write it.
 */
export type RoomChoices = Readonly<Partial<Record<LayerId, string>>> & { readonly theme?: string };

export const RoomChoicesSchema = z.record(z.string(), z.unknown()).transform((value): RoomChoices => {
  const choices: Partial<Record<LayerId | "theme", string>> = {};
  for (const layer of LAYER_IDS) {
    const piece = value[layer];
    if (typeof piece === "string" && (PIECE_NAME.test(piece) || piece === NO_PIECE)) choices[layer] = piece;
  }
  const theme = value.theme;
  if (typeof theme === "string" && ITEM_ID.test(theme)) choices.theme = theme;
  return choices;
});

export const EMPTY_ROOM: RoomChoices = Object.freeze({});

// --- Inventory ---------------------------------------------------------------------------------

export type InventoryEntry = { readonly count: number; readonly acquiredAt: string };
export type Inventory = { readonly items: Readonly<Record<string, InventoryEntry>> };

const InventoryEntrySchema = z.object({ count: z.number().int().min(1), acquiredAt: isoTime });

export const InventorySchema = z.looseObject({
  items: z
    .unknown()
    .transform((value) => {
      const items: Record<string, InventoryEntry> = {};
      for (const [id, entry] of entriesOf(value)) {
        const parsed = InventoryEntrySchema.safeParse(entry);
        if (ITEM_ID.test(id) && parsed.success) items[id] = parsed.data;
      }
      return items;
    })
    .default({}),
});
export const EMPTY_INVENTORY: Inventory = Object.freeze({ items: Object.freeze({}) });

export function owns(inventory: Inventory, itemId: string): boolean {
  return (inventory.items[itemId]?.count ?? 0) > 0;
}

/** The inventory with `itemId` added; an item already owned stays as it was. */
export function withItem(inventory: Inventory, itemId: string, acquiredAt: string): Inventory {
  if (owns(inventory, itemId)) return inventory;
  return { ...inventory, items: { ...inventory.items, [itemId]: { count: 1, acquiredAt } } };
}

// --- Milestones --------------------------------------------------------------------------------

export type MilestoneCounter = "textEdits" | "shares" | "widgetAdded";

export interface Milestones {
  /** Keepsake id → when it was claimed (ISO). */
  readonly claimed: Readonly<Record<string, string>>;
  readonly counters: {
    readonly textEdits: number;
    readonly shares: number;
    readonly themesUsed: readonly string[];
    readonly widgetAdded: boolean;
    readonly togetherByGroup: Readonly<Record<string, number>>;
  };
  /** The days the floor note paid, one per round. */
  readonly floorBribes: readonly DayKey[];
}

const countersSchema = z
  .looseObject({
    textEdits: wholeAtLeastZero.default(0).catch(0),
    shares: wholeAtLeastZero.default(0).catch(0),
    themesUsed: z
      .unknown()
      .transform((value) =>
        Array.isArray(value) ? [...new Set(value.filter((id): id is string => typeof id === "string" && ITEM_ID.test(id)))] : [],
      )
      .default([]),
    widgetAdded: z.boolean().default(false).catch(false),
    togetherByGroup: z
      .unknown()
      .transform((value) => {
        const groups: Record<string, number> = {};
        for (const [id, days] of entriesOf(value)) {
          if (typeof days === "number" && Number.isInteger(days) && days >= 0) groups[id] = days;
        }
        return groups;
      })
      .default({}),
  })
  .default({ textEdits: 0, shares: 0, themesUsed: [], widgetAdded: false, togetherByGroup: {} })
  .catch({ textEdits: 0, shares: 0, themesUsed: [], widgetAdded: false, togetherByGroup: {} });

export const MilestonesSchema = z.looseObject({
  claimed: z
    .unknown()
    .transform((value) => {
      const claimed: Record<string, string> = {};
      for (const [id, at] of entriesOf(value)) if (typeof at === "string" && isoTime.safeParse(at).success) claimed[id] = at;
      return claimed;
    })
    .default({}),
  counters: countersSchema,
  floorBribes: z
    .unknown()
    .transform((value) =>
      Array.isArray(value) ? value.filter((day): day is DayKey => dayKey.safeParse(day).success).slice(0, FLOOR_BRIBE_ROUNDS) : [],
    )
    .default([]),
});
export const EMPTY_MILESTONES: Milestones = Object.freeze(MilestonesSchema.parse({})) as Milestones;

// --- Poster and shelf --------------------------------------------------------------------------

/** The poster's lines; absent until the user writes their own, and the language's default shows. */
export const GoldenRoomSchema = z.looseObject({
  poster: z.array(z.string()).max(2).optional().catch(undefined),
});
export type GoldenRoom = z.output<typeof GoldenRoomSchema>;

export const ShelfSeenSchema = z
  .unknown()
  .transform((value) =>
    Array.isArray(value) ? value.filter((id): id is string => typeof id === "string").slice(-SHELF_SEEN_KEPT) : [],
  );

/** The ids seen with `ids` added at the end, the oldest dropped past `SHELF_SEEN_KEPT`. */
export function withSeen(seen: readonly string[], ids: readonly string[]): string[] {
  const next = seen.filter((id) => !ids.includes(id));
  next.push(...ids);
  return next.slice(-SHELF_SEEN_KEPT);
}

/** ms from which new keepsakes count as unseen; null before the shelf was ever opened. */
export const ShelfSeenSinceSchema = z.number().int().min(0).nullable().catch(null);

// --- Cells -------------------------------------------------------------------------------------

export const roomChoicesAtom = persistedAtom<RoomChoices>(storageKeys.room, RoomChoicesSchema as z.ZodType<RoomChoices>, EMPTY_ROOM);
export const inventoryAtom = persistedAtom<Inventory>(storageKeys.inventory, InventorySchema as z.ZodType<Inventory>, EMPTY_INVENTORY);
export const milestonesAtom = persistedAtom<Milestones>(
  storageKeys.milestones,
  MilestonesSchema as unknown as z.ZodType<Milestones>,
  EMPTY_MILESTONES,
);
export const goldenRoomAtom = persistedAtom<GoldenRoom>(storageKeys.goldenRoom, GoldenRoomSchema, {});
export const shelfSeenAtom = persistedAtom<readonly string[]>(storageKeys.shelfSeen, ShelfSeenSchema, []);
export const shelfSeenSinceAtom = persistedAtom<number | null>(storageKeys.shelfSeenSince, ShelfSeenSinceSchema, null);
