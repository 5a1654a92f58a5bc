import { appJotaiStore, type AppJotaiStore } from "../../app/store";
import { dayKeyOf, now, type DayKey } from "../../time";
import { activeDay } from "../cat/rules";
import { catStateAtom, ledgerOn, storedLedgerAtom, streakAtom, walletAtom } from "./documents";
import { recordStreakDay } from "./dayStreak";

// Beans in and out of the wallet, and what follows every grant: the server hears of the earning,
// listeners (the bean counter's animation, the cat) hear of the reward, the day counts for the
// streak, and keepsakes are checked. Focus sessions and keepsakes pay through here too.

export type RewardSource = "habit" | "all-habits" | "focus" | "focus-day" | "milestone" | "floor" | (string & {});

export interface Reward {
  /** "r" followed by a count that runs for the page's lifetime. */
  readonly id: string;
  readonly source: RewardSource;
  /** Beans: positive for a grant, negative for a refund. */
  readonly coins: number;
  readonly label: string;
  /** When, in ms. */
  readonly at: number;
  /** The keepsake a "milestone" reward is for. */
  readonly keepsakeId?: string;
  /** The floor note's round and day, for a "floor" reward. */
  readonly floorRound?: { readonly round: number; readonly day: DayKey };
  /** What the paying feature tells listeners about it (a focus session's minutes, say). */
  readonly details?: Readonly<Record<string, unknown>>;
}

export interface RewardHooks {
  /** Books the earning (or a refund's negative amount) for the server's wallet. */
  bookEarning(reward: Reward, store: AppJotaiStore): void;
  /**
   * Claims the keepsakes that are now reached. True when one the user should see was revealed:
   * its reveal then takes the place of the stamp toast.
   */
  reconcileKeepsakes(store: AppJotaiStore): boolean;
  /**
   * Books a bonus (a keepsake's or the floor note's beans) for the server's wallet. Bonuses are
   * claimed there one by one rather than counted against the day's earnings.
   */
  bookBonus(reward: Reward, bonus: Bonus, store: AppJotaiStore): void;
}

/** What a bonus is paid for: a keepsake claimed, or one round of the floor note. */
export type Bonus =
  | { readonly type: "milestone"; readonly id: string }
  | { readonly type: "floor-bribe"; readonly round: number; readonly day: DayKey };

const NO_HOOKS: RewardHooks = { bookEarning: () => {}, reconcileKeepsakes: () => false, bookBonus: () => {} };
let hooks: RewardHooks = NO_HOOKS;

/**
 * Fills the hooks that later features provide (the wallet sync, the room). Returns the function
 * that puts back the ones before.
 */
export function setRewardHooks(next: Partial<RewardHooks>): () => void {
  const previous = hooks;
  hooks = { ...hooks, ...next };
  return () => {
    hooks = previous;
  };
}

type RewardListener = (reward: Reward) => void;
const listeners = new Set<RewardListener>();

/** Calls `listener` with every reward and refund; returns the function that stops it. */
export function onReward(listener: RewardListener): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

let rewardCount = 0;

function announce(store: AppJotaiStore, reward: Omit<Reward, "id">, bonus?: Bonus): Reward {
  rewardCount++;
  const recorded: Reward = { ...reward, id: `r${rewardCount}` };
  if (bonus) hooks.bookBonus(recorded, bonus, store);
  else hooks.bookEarning(recorded, store);
  for (const listener of [...listeners]) {
    try {
      listener(recorded);
    } catch (error) {
      console.warn("[rewards] listener failed", error);
    }
  }
  return recorded;
}

/** What one user action has led to so far, so that its toasts can be chosen at the end. */
export interface RewardScope {
  revealedKeepsake: boolean;
}

export function newRewardScope(): RewardScope {
  return { revealedKeepsake: false };
}

export function reconcileKeepsakesIn(store: AppJotaiStore, scope: RewardScope = newRewardScope()): void {
  if (hooks.reconcileKeepsakes(store)) scope.revealedKeepsake = true;
}

/** Counts today as an active day of the day streak. */
export function recordStreakToday(store: AppJotaiStore, at: number = now()): void {
  store.set(streakAtom, (streak) => recordStreakDay(streak, dayKeyOf(at)).streak);
}

export interface Grant {
  readonly coins: number;
  readonly source: RewardSource;
  readonly label: string;
  /** False for beans that don't make the day active (a late tick, the floor note). */
  readonly countsForStreak?: boolean;
  readonly keepsakeId?: string;
  readonly details?: Readonly<Record<string, unknown>>;
}

export interface GrantOptions {
  readonly store?: AppJotaiStore;
  readonly scope?: RewardScope;
  /** False when the caller reconciles keepsakes itself once it has finished. */
  readonly reconcile?: boolean;
}

/** Pays whole beans into the wallet; nothing happens for less than one. Returns the reward, if any. */
export function grantReward(grant: Grant, options: GrantOptions = {}): Reward | null {
  const { store = appJotaiStore, scope = newRewardScope(), reconcile = true } = options;
  const coins = Math.floor(grant.coins);
  if (!(coins > 0)) return null;
  const at = now();
  store.set(walletAtom, (wallet) => ({ coins: wallet.coins + coins, lifetimeCoins: wallet.lifetimeCoins + coins }));
  const reward = announce(store, {
    source: grant.source,
    coins,
    label: grant.label,
    at,
    ...(grant.keepsakeId === undefined ? {} : { keepsakeId: grant.keepsakeId }),
    ...(grant.details === undefined ? {} : { details: grant.details }),
  });
  if (grant.countsForStreak !== false) recordStreakToday(store, at);
  if (reconcile) reconcileKeepsakesIn(store, scope);
  return reward;
}

/**
 * Pays a bonus: a keepsake's beans ("milestone", with its id) or a floor-note round's ("floor",
 * with the round and day). Like a grant it adds to the balance and to the lifetime beans and tells
 * the listeners; unlike one it records no streak day and isn't booked as the day's earnings.
 */
export function grantBonus(
  grant: Pick<Grant, "coins" | "label"> & { readonly bonus: Bonus },
  options: GrantOptions = {},
): Reward | null {
  const { store = appJotaiStore, scope = newRewardScope(), reconcile = true } = options;
  const coins = Math.floor(grant.coins);
  if (!(coins > 0)) return null;
  store.set(walletAtom, (wallet) => ({ coins: wallet.coins + coins, lifetimeCoins: wallet.lifetimeCoins + coins }));
  const { bonus } = grant;
  const reward = announce(
    store,
    {
      source: bonus.type === "milestone" ? "milestone" : "floor",
      coins,
      label: grant.label,
      at: now(),
      ...(bonus.type === "milestone" ? { keepsakeId: bonus.id } : { floorRound: { round: bonus.round, day: bonus.day } }),
    },
    bonus,
  );
  if (reconcile) reconcileKeepsakesIn(store, scope);
  return reward;
}

export type Spend = { readonly ok: true; readonly coins: number } | { readonly ok: false; readonly shortBy: number };

/**
 * Pays `price` beans out of the wallet, or refuses with how many are missing. A purchase spends
 * the balance only: the lifetime beans count what was earned, which buying doesn't undo.
 */
export function spendCoins(price: number, store: AppJotaiStore = appJotaiStore): Spend {
  const wallet = store.get(walletAtom);
  if (!Number.isInteger(price) || price < 0) return { ok: false, shortBy: 0 };
  if (wallet.coins < price) return { ok: false, shortBy: price - wallet.coins };
  store.set(walletAtom, { ...wallet, coins: wallet.coins - price });
  return { ok: true, coins: wallet.coins - price };
}

/**
 * Takes back up to `coins` beans, never below an empty wallet. Returns the beans actually taken.
 * A refund never touches the streak.
 */
export function refundReward(
  refund: Pick<Grant, "coins" | "source" | "label">,
  options: GrantOptions = {},
): number {
  const { store = appJotaiStore, scope = newRewardScope(), reconcile = true } = options;
  const wallet = store.get(walletAtom);
  const taken = Math.min(wallet.coins, Math.max(0, Math.floor(refund.coins)));
  if (taken > 0) {
    store.set(walletAtom, {
      coins: wallet.coins - taken,
      lifetimeCoins: Math.max(0, wallet.lifetimeCoins - taken),
    });
    announce(store, { source: refund.source, coins: -taken, label: refund.label, at: now() });
  }
  if (reconcile) reconcileKeepsakesIn(store, scope);
  return taken;
}

/**
 * The first habit tick or finished focus session of the day makes it an active day, which the
 * cat feels. True when this call was the first.
 */
export function settleActiveDay(store: AppJotaiStore = appJotaiStore, at: number = now()): boolean {
  const ledger = ledgerOn(store.get(storedLedgerAtom), dayKeyOf(at));
  if (ledger.activeDayPaid) return false;
  store.set(storedLedgerAtom, { ...ledger, activeDayPaid: true });
  store.set(catStateAtom, activeDay);
  return true;
}
