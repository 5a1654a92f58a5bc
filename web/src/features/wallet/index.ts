export { CloudSyncEngine, purchaseRefusal, type WalletChannel } from "./cloudSyncEngine";
export { DAILY_CAP, MAX_BACKFILL_DAYS, displayedBalance, waitingBeans } from "./model";
export { cloudSyncEngineAtom, noticeText, startWalletSync, walletWaitingAtom } from "./walletServices";
