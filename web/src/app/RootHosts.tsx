import { ToastHost } from "./toasts/ToastHost";

// The hosts that stay mounted around the routes for as long as the screens are up. Most belong to
// features that arrive later; each is a named place for its feature to plug into, and renders
// nothing until then.

/** Hook for the menu bar feature: pushes the menu bar item's state and runs its menu actions. */
function MenuBarHost() {
  return null;
}

/** Hook for the presence feature: pushes the user's current activity to the chat client. */
function PresenceHost() {
  return null;
}

/** Hook for the widget feature: pushes the desktop widgets' set and payload. */
function DesktopWidgetsHost() {
  return null;
}

/** Hook for the cat feature: the cat walking in over the screens. */
function CatOverlay() {
  return null;
}

/** Hook for the keepsake feature: reveals a keepsake the moment it is earned. */
function KeepsakeHost() {
  return null;
}

/** Hook for the sync engine: asks the user to settle a habit changed on two devices. */
function SyncConflictHost() {
  return null;
}

/**
 * Hook for the account feature: when the account is signed out (or the server says so), wipes the
 * local data, sets the sign-in gate and replaces the screens with "/welcome".
 */
function SessionEndedGuard() {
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
