export { AccountEngine, PROFILE_REFRESH_MS, isSignedIn, sessionEndReason, type AccountState, type AccountStatus, type SessionInfo, type SignIn } from "./accountEngine";
export {
  CLOUD_SYNC_SWITCH,
  SYNC_ACTIVE,
  accountEngineAtom,
  accountStateAtom,
  connectAccountEngine,
  connectionStatusAtom,
  realtimeConnectionAtom,
  startAccountEngine,
  startRealtimeConnection,
} from "./accountServices";
export { accountSchema, readSignedOutNotice, signedOutNoticeAtom, writeSignedOutNotice, type Account, type SignedOutNotice } from "./documents";
export { DEFAULT_TIMEOUT_MS, createHttpClient, type ApiFailure, type ApiResult, type HttpClient } from "./httpClient";
export { NOT_A_PAIRING_CODE, PAIRING_RETRY_MS, PairingLoop, pairingQrText, readPairingCode, type PairingView } from "./pairing";
export { pairingQrImage } from "./pairingQr";
export { RealtimeConnection, type ConnectionStatus, type PushReply } from "./realtimeConnection";
export { signDeviceId } from "./signing";
export { accountProblemOf, type AccountProblem } from "./problems";
export { answerPairing, lookUpPairing, type PairingAnswer, type PairingRequest } from "./phonePairing";
export { sessionEndDue, wipeForSignIn, type SessionEndFacts } from "./sessionEnded";
