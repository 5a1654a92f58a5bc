import { atom } from "jotai/vanilla";
import { purchaseGatewayAtom, serverClaimsLoadedAtom, type PurchaseAnswer } from "../../app/plugs";
import { appJotaiStore, type AppJotaiStore } from "../../app/store";
import { DEFAULT_THEME_ID, THEME_IDS, type ThemeId } from "../../design/theme";
import { t, type TextKey } from "../../i18n";
import { dayKeyOf, now, type DayKey } from "../../time";
import { tuning } from "../../tuning";
import { SYNC_ACTIVE } from "../account/accountServices";
import { CAT_LINES } from "../cat/lines";
import { catStateAtom } from "../cat/documents";
import { propPlaced, roomEdited } from "../cat/rules";
import { sayLine } from "../cat/view/catLine";
import {
  focusTotalsAtom,
  grantBonus,
  habitLogsAtom,
  lifetimeTotalsAtom,
  newRewardScope,
  spendCoins,
  activeDaysOf,
  type RewardScope,
} from "../habits";
import { settingsAtom } from "../settings";
import { catalogAtom } from "./builtIn";
import type { LayerId, ResolvedCatalog } from "./catalog";
import {
  FLOOR_BRIBE_ROUNDS,
  NO_PIECE,
  TAKE_OUT_LAYERS,
  inventoryAtom,
  milestonesAtom,
  owns,
  roomChoicesAtom,
  withItem,
  type MilestoneCounter,
  type RoomChoices,
} from "./documents";
import { metricsOf, reachedUnclaimed, type KeepsakeFigures } from "./keepsakes";

// The room's operations over the app's jotai store (or the one given, as with the habit
// operations): picking pieces, buying pieces and themes, the keepsake counters and claims, and
// the floor note's beans. Each returns the result the screens show and changes nothing when it
// refuses.

function catalog(store: AppJotaiStore): ResolvedCatalog {
  return store.get(catalogAtom);
}

function iso(ms: number): string {
  return new Date(ms).toISOString();
}

/**
 * Whether purchases and claims go through the server's wallet: cloud sync is built in and a sync
 * server configured. Tests and the wallet sync may set it.
 */
export const cloudWalletAtom = atom(SYNC_ACTIVE);

/** Keepsakes are claimed at once without cloud sync; with it, once the server's claims have loaded. */
export function claimsReady(store: AppJotaiStore = appJotaiStore): boolean {
  return !store.get(cloudWalletAtom) || store.get(serverClaimsLoadedAtom);
}

// --- Picking -----------------------------------------------------------------------------------

/**
 * Sets a layer's piece: nothing (or undefined) gives the default back and always applies;
 * `NO_PIECE` empties a take-out layer; a piece's name applies only when the user owns it. False
 * when refused, and then nothing changes. A piece newly placed makes the cat curious and a little
 * fonder, and it says so.
 */
export function pickRoomOption(layer: LayerId, piece: string | null | undefined, store: AppJotaiStore = appJotaiStore): boolean {
  const choices = store.get(roomChoicesAtom);
  if (piece === undefined || piece === null) {
    if (choices[layer] !== undefined) {
      const { [layer]: _removed, ...rest } = choices;
      store.set(roomChoicesAtom, rest as RoomChoices);
    }
    return true;
  }
  if (piece === NO_PIECE) {
    if (!TAKE_OUT_LAYERS.includes(layer)) return false;
    if (choices[layer] !== NO_PIECE) store.set(roomChoicesAtom, { ...choices, [layer]: NO_PIECE });
    return true;
  }
  const id = `${layer}@${piece}`;
  if (!catalog(store).optionsById.has(id) || !owns(store.get(inventoryAtom), id)) return false;
  if (choices[layer] === piece) return true;
  store.set(roomChoicesAtom, { ...choices, [layer]: piece });
  const at = now();
  store.set(catStateAtom, (cat) => roomEdited(propPlaced(cat), at));
  sayLine(store, CAT_LINES.roomEdit, undefined, at);
  return true;
}

// --- Buying ------------------------------------------------------------------------------------

export type BuyRefusal =
  | "insufficient-coins"
  | "owned"
  | "not-for-sale"
  | "price-changed"
  | "unavailable"
  | "offline"
  | "failed"
  | "busy";

export type BuyResult =
  | { readonly ok: true; readonly claimed: readonly string[] }
  | { readonly ok: false; readonly reason: BuyRefusal; readonly shortBy: number; readonly message: string };

const REFUSAL_TEXTS: Readonly<Record<Exclude<BuyRefusal, "insufficient-coins">, TextKey>> = {
  owned: "room.buy.owned",
  "not-for-sale": "room.buy.notForSale",
  "price-changed": "room.buy.priceChanged",
  unavailable: "room.buy.notForSale",
  offline: "room.buy.offline",
  failed: "room.buy.failed",
  busy: "room.buy.busy",
};

function refused(reason: BuyRefusal, shortBy = 0): BuyResult {
  const message = reason === "insufficient-coins" ? t("room.buy.short", { n: shortBy }) : t(REFUSAL_TEXTS[reason]);
  return { ok: false, reason, shortBy, message };
}

const ANSWERS: Readonly<Record<Exclude<PurchaseAnswer["status"], "ok" | "short">, BuyRefusal>> = {
  owned: "owned",
  "price-changed": "price-changed",
  unavailable: "unavailable",
  offline: "offline",
  failed: "failed",
};

// One purchase at a time per store: a second tap while the first is on its way sends nothing.
const buying = new WeakSet<AppJotaiStore>();

interface Sellable {
  readonly id: string;
  readonly price: number;
}

/** Pays for an item, locally or through the server's wallet, and adds it to the inventory. */
async function buyItem(item: Sellable, store: AppJotaiStore): Promise<BuyResult | null> {
  if (buying.has(store)) return refused("busy");
  if (store.get(cloudWalletAtom)) {
    const gateway = store.get(purchaseGatewayAtom);
    if (gateway === null) return refused("unavailable");
    buying.add(store);
    let answer: PurchaseAnswer;
    try {
      answer = await gateway.purchase(item.id, item.price);
    } catch (error) {
      console.warn("[room] the purchase failed", error);
      answer = { status: "failed" };
    } finally {
      buying.delete(store);
    }
    if (answer.status === "short") return refused("insufficient-coins", Math.max(0, answer.shortBy));
    if (answer.status !== "ok") return refused(ANSWERS[answer.status]);
  } else {
    const spent = spendCoins(item.price, store);
    if (!spent.ok) return refused("insufficient-coins", spent.shortBy);
  }
  store.set(inventoryAtom, (inventory) => withItem(inventory, item.id, iso(now())));
  return null;
}

/**
 * Buys a room piece and places it at once. Refused when the piece isn't a live one the shop
 * sells, when it is already owned, or when the beans fall short (locally) or the server says no
 * (with cloud sync on, where nothing is spent locally). A purchase reconciles the keepsakes; the
 * result names the ones it claimed.
 */
export async function buyRoomOption(optionId: string, store: AppJotaiStore = appJotaiStore): Promise<BuyResult> {
  const option = catalog(store).optionsById.get(optionId);
  if (option === undefined || !option.live || option.keepsakeId !== null || option.price === null) return refused("not-for-sale");
  if (owns(store.get(inventoryAtom), optionId)) return refused("owned");
  const refusal = await buyItem({ id: optionId, price: option.price }, store);
  if (refusal) return refusal;
  pickRoomOption(option.layer, option.piece, store);
  return { ok: true, claimed: reconcileMilestones(store) };
}

function isThemeId(id: string): id is ThemeId {
  return (THEME_IDS as readonly string[]).includes(id);
}

function ownsTheme(themeId: string, store: AppJotaiStore): boolean {
  const theme = catalog(store).themes.get(themeId);
  return theme !== undefined && (theme.price === null || owns(store.get(inventoryAtom), themeId));
}

/** Buys a theme without applying it. A free theme is the user's already. */
export async function purchaseTheme(themeId: string, store: AppJotaiStore = appJotaiStore): Promise<BuyResult> {
  const theme = catalog(store).themes.get(themeId);
  if (theme === undefined || !theme.live || !isThemeId(themeId)) return refused("not-for-sale");
  if (ownsTheme(themeId, store)) return refused("owned");
  const refusal = await buyItem({ id: themeId, price: theme.price! }, store);
  if (refusal) return refusal;
  return { ok: true, claimed: reconcileMilestones(store) };
}

/** Buys a theme (a free one needs no buying) and, when asked, applies it. */
export async function buyTheme(themeId: string, apply = true, store: AppJotaiStore = appJotaiStore): Promise<BuyResult> {
  const bought = ownsTheme(themeId, store) && isThemeId(themeId) ? ({ ok: true, claimed: [] } as const) : await purchaseTheme(themeId, store);
  if (!bought.ok) return bought;
  if (apply) applyTheme(themeId, store);
  return bought;
}

const APPEARANCE_OF: Readonly<Record<ThemeId, "light" | "dark">> = { "sage-morning": "light", "midnight-loft": "dark" };

/**
 * Dresses the app in an owned theme: the appearance setting follows (the app's colours take it
 * from there), the theme counts as used, and the room remembers it (the default as no choice).
 */
export function applyTheme(themeId: string, store: AppJotaiStore = appJotaiStore): boolean {
  if (!isThemeId(themeId) || !ownsTheme(themeId, store)) return false;
  store.set(settingsAtom, (settings) => ({ ...settings, appearance: APPEARANCE_OF[themeId] }));
  store.set(roomChoicesAtom, (choices) => {
    const { theme: _theme, ...rest } = choices;
    return themeId === DEFAULT_THEME_ID ? rest : { ...rest, theme: themeId };
  });
  markThemeUsed(themeId, store);
  return true;
}

// --- Counters ----------------------------------------------------------------------------------

/** Counts a poster edit, a share or a first desktop widget, and claims what that reaches. */
export function recordMilestoneEvent(kind: MilestoneCounter, store: AppJotaiStore = appJotaiStore): readonly string[] {
  store.set(milestonesAtom, (milestones) => {
    const { counters } = milestones;
    const next = kind === "widgetAdded" ? { ...counters, widgetAdded: true } : { ...counters, [kind]: counters[kind] + 1 };
    return { ...milestones, counters: next };
  });
  return reconcileMilestones(store);
}

/** The first desktop widget the user puts out counts once; later ones change nothing. */
export function noteWidgetAdded(store: AppJotaiStore = appJotaiStore): readonly string[] {
  return store.get(milestonesAtom).counters.widgetAdded ? [] : recordMilestoneEvent("widgetAdded", store);
}

export function markThemeUsed(themeId: string, store: AppJotaiStore = appJotaiStore): readonly string[] {
  const { counters } = store.get(milestonesAtom);
  if (!counters.themesUsed.includes(themeId)) {
    store.set(milestonesAtom, (milestones) => ({
      ...milestones,
      counters: { ...milestones.counters, themesUsed: [...milestones.counters.themesUsed, themeId] },
    }));
  }
  return reconcileMilestones(store);
}

/** The days spent together per shared group; a group's count only ever rises. */
export function raiseTogetherDays(groups: Readonly<Record<string, number>>, store: AppJotaiStore = appJotaiStore): readonly string[] {
  store.set(milestonesAtom, (milestones) => {
    const byGroup = { ...milestones.counters.togetherByGroup };
    for (const [id, days] of Object.entries(groups)) {
      if (Number.isInteger(days) && days > (byGroup[id] ?? 0)) byGroup[id] = days;
    }
    return { ...milestones, counters: { ...milestones.counters, togetherByGroup: byGroup } };
  });
  return reconcileMilestones(store);
}

// --- Claiming keepsakes ------------------------------------------------------------------------

/** Keepsakes claimed on this device whose reveal the user hasn't seen yet, oldest first. */
export const keepsakeRevealsAtom = atom<readonly string[]>([]);

export function figuresOf(store: AppJotaiStore, resolved: ResolvedCatalog = catalog(store)): KeepsakeFigures {
  return {
    metrics: metricsOf(store.get(lifetimeTotalsAtom), store.get(milestonesAtom), store.get(inventoryAtom), resolved),
    activeDays: activeDaysOf(store.get(habitLogsAtom), store.get(focusTotalsAtom)),
  };
}

function unlockedBy(keepsakeId: string, resolved: ResolvedCatalog): string[] {
  const ids: string[] = [];
  for (const option of resolved.optionsById.values()) if (option.keepsakeId === keepsakeId) ids.push(option.id);
  return ids;
}

/**
 * Claims every keepsake reached and returns the ids claimed. Every claim's pieces are made sure
 * of first (a piece lost with a device comes back). Each claim is written down before it is paid:
 * paying reconciles again, and that reconcile then finds the keepsake claimed.
 */
export function reconcileMilestones(store: AppJotaiStore = appJotaiStore, scope: RewardScope = newRewardScope()): string[] {
  const resolved = catalog(store);
  const { claimed } = store.get(milestonesAtom);
  for (const [id, at] of Object.entries(claimed)) {
    for (const optionId of unlockedBy(id, resolved)) store.set(inventoryAtom, (inventory) => withItem(inventory, optionId, at));
  }
  if (!claimsReady(store)) return [];

  const reached = reachedUnclaimed(resolved, figuresOf(store, resolved), claimed);
  const ids: string[] = [];
  for (const keepsake of reached) {
    const at = iso(now());
    store.set(milestonesAtom, (milestones) => ({ ...milestones, claimed: { ...milestones.claimed, [keepsake.id]: at } }));
    for (const optionId of unlockedBy(keepsake.id, resolved)) store.set(inventoryAtom, (inventory) => withItem(inventory, optionId, at));
    grantBonus(
      { coins: keepsake.coins, label: keepsake.name, bonus: { type: "milestone", id: keepsake.id } },
      { store, scope, reconcile: false },
    );
    ids.push(keepsake.id);
    if (!keepsake.hidden) {
      store.set(keepsakeRevealsAtom, (queue) => [...queue, keepsake.id]);
      scope.revealedKeepsake = true;
    }
  }
  // Beans, a piece or a counter just claimed can reach the next keepsake (a bought piece the
  // first buy, say); one more pass claims those too.
  if (ids.length > 0) ids.push(...reconcileMilestones(store, scope));
  return ids;
}

/** The reward hook: every grant and refund ends here, and a visible claim replaces the stamp toast. */
export function reconcileAfterReward(store: AppJotaiStore): boolean {
  const scope = newRewardScope();
  reconcileMilestones(store, scope);
  return scope.revealedKeepsake;
}

// --- The floor note ----------------------------------------------------------------------------

/** The round the floor note would pay today (0-based), or null: all paid, or one paid today. */
export function openFloorRound(paidDays: readonly DayKey[], today: DayKey): number | null {
  if (paidDays.length >= FLOOR_BRIBE_ROUNDS) return null;
  const last = paidDays[paidDays.length - 1];
  if (last !== undefined && last >= today) return null;
  return paidDays.length;
}

/**
 * Pays the next floor-note round, if one is open today. The day is written down before the beans
 * go out, so a release fired twice pays once. Returns the beans paid, or null.
 */
export function payFloorBribe(label: string = t("room.floor.label"), store: AppJotaiStore = appJotaiStore): number | null {
  const today = dayKeyOf(now());
  const round = openFloorRound(store.get(milestonesAtom).floorBribes, today);
  if (round === null) return null;
  const coins = tuning.rewards.floorBribes[round]!;
  store.set(milestonesAtom, (milestones) => ({ ...milestones, floorBribes: [...milestones.floorBribes, today] }));
  grantBonus({ coins, label, bonus: { type: "floor-bribe", round: round + 1, day: today } }, { store });
  return coins;
}
