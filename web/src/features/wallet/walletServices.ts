import { atom } from "jotai/vanilla";
import type { AppJotaiStore } from "../../app/store";
import { showToast } from "../../app/toasts/toasts";
import { t } from "../../i18n";
import { dayKeyOf, now } from "../../time";
import { SYNC_ACTIVE, accountEngineAtom, accountStateAtom, realtimeConnectionAtom } from "../account/accountServices";
import { beansWord } from "../focus/texts";
import { setRewardHooks } from "../habits";
import { walletAtom } from "../habits/documents";
import { roomChoicesAtom } from "../room/documents";
import { nodeOfInstallId } from "../sync/hlc";
import type { Timers } from "../sync/rounds";
import { CloudSyncEngine, type WalletChannel } from "./cloudSyncEngine";
import type { WalletNotice } from "./rebase";
import { cloudBonusesAtom, cloudEarnedAtom, cloudStateAtom } from "./schemas";

// The wallet sync as a root service: the engine for the signed-in account, the reward hooks that
// book earnings and bonuses for it, the clocks of room choices made here, the beans shown as
// waiting, and the balance notices.

export const cloudSyncEngineAtom = atom<CloudSyncEngine | null>(null);
/** Beans earned or won here that the server hasn't counted yet. */
export const walletWaitingAtom = atom(0);

export function noticeText(notice: WalletNotice): string {
  if (notice.kind === "spent-elsewhere") return t("wallet.spentElsewhere", { coins: notice.beans, beans: beansWord(notice.beans) });
  return t("wallet.updated", { beans: t("focus.beans") });
}

export interface WalletSyncOptions {
  /** The build's sync switch, for tests of builds with it off or on. */
  readonly syncActive?: boolean;
  readonly channel?: WalletChannel;
  readonly now?: () => number;
  readonly timers?: Timers;
}

/** The "wallet sync" root service. */
export function startWalletSync(store: AppJotaiStore, options: WalletSyncOptions = {}): () => void {
  const connection = options.channel ?? store.get(realtimeConnectionAtom);
  const account = store.get(accountEngineAtom);
  if (!(options.syncActive ?? SYNC_ACTIVE) || connection === null || account === null) return () => {};
  const accountId = () => store.get(accountStateAtom).account?.userId ?? null;
  const engine = new CloudSyncEngine({
    store,
    channel: connection,
    deviceId: () => account.deviceId(),
    node: nodeOfInstallId(account.deviceId()),
    accountId,
    now: options.now ?? now,
    ...(options.timers === undefined ? {} : { timers: options.timers }),
    onNotice: (notice) => showToast(noticeText(notice), store),
  });
  store.set(cloudSyncEngineAtom, engine);
  const restoreHooks = setRewardHooks({
    bookEarning: (reward) => engine.bookEarning(reward.source, reward.coins, reward.at),
    bookBonus: (reward, bonus) =>
      engine.bookBonus(
        bonus.type === "milestone"
          ? { type: "milestone", id: bonus.id, day: dayKeyOf(reward.at), coins: reward.coins }
          : { type: "floor-bribe", round: bonus.round, day: bonus.day, coins: reward.coins },
      ),
  });
  // Choices made here get a clock; those written from the server's wallet keep the server's.
  let choices = store.get(roomChoicesAtom) as Readonly<Record<string, string>>;
  const stopRoom = store.sub(roomChoicesAtom, () => {
    const next = store.get(roomChoicesAtom) as Readonly<Record<string, string>>;
    const changed = [...new Set([...Object.keys(choices), ...Object.keys(next)])].filter((key) => choices[key] !== next[key]);
    choices = next;
    if (!engine.applyingServer) engine.stampRoom(changed);
  });
  const publishWaiting = () => store.set(walletWaitingAtom, engine.waiting());
  const stops = [cloudEarnedAtom, cloudBonusesAtom, cloudStateAtom, walletAtom].map((cell) => store.sub(cell, publishWaiting));
  // A computer the phone just paired takes over the account's save instead of offering its own.
  const stopPaired = account.onPaired((userId) => engine.adopt(userId));
  // Rounds wait while no one is signed in (the sign-in screen shows), and go on after.
  const follow = () => (accountId() === null ? engine.suspend() : engine.resume());
  const stopAccount = store.sub(accountStateAtom, follow);
  follow();
  engine.start();
  publishWaiting();
  return () => {
    stopAccount();
    stopPaired();
    for (const stop of stops) stop();
    stopRoom();
    restoreHooks();
    engine.stop();
    store.set(cloudSyncEngineAtom, null);
  };
}
