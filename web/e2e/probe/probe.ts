// A test-only page entry: it hands the desktop bridge, as bundled for the desktop edition, to the
// browser tests. The app itself exposes nothing globally.
import * as desktopBridge from "../../src/features/desktop";

declare global {
  interface Window {
    desktopBridge?: typeof desktopBridge;
  }
}

window.desktopBridge = desktopBridge;
