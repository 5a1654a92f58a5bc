import { useAtomValue, useStore } from "jotai";
import { useEffect } from "react";
import { useNavigate } from "react-router";
import { accountStateAtom, readSignedOutNotice, sessionEndDue, wipeForSignIn } from "../features/account";
import { CatOverlay } from "../features/cat/overlay";
import { MenuBarHost } from "../features/desktop/menuBar";
import { DesktopWidgetsHost } from "../features/desktop/widgets";
import { PresenceHost } from "../features/desktop/presence";
import { onboardingAtom } from "../features/onboarding";
import { SyncConflictHost } from "../features/sync";
import { KeepsakeHost } from "../screens/keepsakes/KeepsakeHost";
import { IS_DESKTOP } from "../platform";
import { appStore } from "../storage";
import { ToastHost } from "./toasts/ToastHost";

// The hosts that stay mounted around the routes for as long as the screens are up. Most belong to
// features that arrive later; each is a named place for its feature to plug into, and renders
// nothing until then.

/**
 * When the account engine has ended a session (or, on the desktop, is signed out past first run),
 * wipes the local data, sets the sign-in gate and replaces the screens with "/welcome". The
 * notice is read from the store itself: the engine writes it there, outside the jotai store.
 */
export function SessionEndedGuard() {
  const { status } = useAtomValue(accountStateAtom);
  const firstRun = useAtomValue(onboardingAtom);
  const store = useStore();
  const navigate = useNavigate();
  useEffect(() => {
    const notice = readSignedOutNotice(appStore);
    if (!sessionEndDue({ status, notice, firstRun, isDesktop: IS_DESKTOP })) return;
    wipeForSignIn(store, notice);
    void navigate("/welcome", { replace: true });
  }, [status, firstRun, store, navigate]);
  return null;
}

export function RootHosts() {
  return (
    <>
      <MenuBarHost />
      <PresenceHost />
      <DesktopWidgetsHost />
      <CatOverlay />
      <KeepsakeHost />
      <SyncConflictHost />
      <SessionEndedGuard />
      <ToastHost />
    </>
  );
}
