import { useEffect, useState } from "react";
import { IN_SHELL, secureItemRemove, secureItemSet, secureItemsLoad } from "../../features/desktop";
import { keepSecureItemsIn, type SecureItemsKeeper } from "../../storage";

// In the shell the secure items (the session token above all) are kept by the shell, and the
// page must have them in hand before the account engine asks for the session. The splash stays
// up until then; in a browser they are in the store already, and nothing waits.

/** The shell's secret store, as the desktop bridge reaches it. */
const shellKeeper: SecureItemsKeeper = { load: secureItemsLoad, set: secureItemSet, remove: secureItemRemove };

let loading: Promise<void> | undefined;

/** Once per page: hands the app's secure items to the shell when the page runs in it. */
export function loadSecureItems(): Promise<void> {
  if (!IN_SHELL) return Promise.resolve();
  loading ??= keepSecureItemsIn(shellKeeper).then(() => {});
  return loading;
}

/** False until the secure items are where the app reads them. */
export function useSecureItemsLoaded(): boolean {
  const [loaded, setLoaded] = useState(!IN_SHELL);
  useEffect(() => {
    if (loaded) return;
    let current = true;
    void loadSecureItems().then(() => {
      if (current) setLoaded(true);
    });
    return () => {
      current = false;
    };
  }, [loaded]);
  return loaded;
}
