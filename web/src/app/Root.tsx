import { useAtomValue } from "jotai";
import { useEffect, useState } from "react";
import { FocusSessionHost } from "../screens/focus/SessionLayer";
import { DOWNLOAD_PAGE_URL } from "./buildSettings";
import { forceUpdateUrl } from "./remoteSettings/forceUpdate";
import { refreshRemoteSettings, remoteSettingsAtom } from "./remoteSettings/remoteSettingsState";
import { RootHosts } from "./RootHosts";
import { AppRoutes } from "./routes/AppRoutes";
import { Splash } from "./splash/Splash";
import { StorageBanner } from "./StorageBanner";
import { loadAppFonts } from "./startup/fonts";
import { hideLaunchScreen, hideLaunchScreenAfterFrames } from "./startup/launchScreen";
import { usePreferencesFollowSettings } from "./startup/preferences";
import { useSecureItemsLoaded } from "./startup/secureItems";
import { startRootServices } from "./startup/services";
import { appJotaiStore } from "./store";
import { currentBuild } from "./update/build";
import { useAppUpdater } from "./update/useAppUpdater";

// The root layout. The store is open and the language handed to the shell before it first
// renders (main.tsx); once the secure items are in hand (in the shell, they come from it) it
// starts the long-lived services, and meanwhile loads the fonts, checks the remote settings and
// runs the start-up bundle flow behind the splash. The screens mount once the flow is over, the
// secure items are in hand and the fonts have loaded (or failed), unless this build is too old to
// go on: then the splash shows the update notice and the screens never mount.

function useFontsSettled(): boolean {
  const [settled, setSettled] = useState(false);
  useEffect(() => {
    let current = true;
    void loadAppFonts().then(() => {
      if (current) setSettled(true);
    });
    return () => {
      current = false;
    };
  }, []);
  return settled;
}

export function Root() {
  usePreferencesFollowSettings();
  // The account engine, among the services, reads the session token as it starts.
  const secureItemsLoaded = useSecureItemsLoaded();
  useEffect(() => (secureItemsLoaded ? startRootServices(appJotaiStore) : undefined), [secureItemsLoaded]);
  useEffect(() => void refreshRemoteSettings(appJotaiStore), []);
  const fontsSettled = useFontsSettled();

  const remoteSettings = useAtomValue(remoteSettingsAtom);
  const updateUrl = forceUpdateUrl(remoteSettings, currentBuild(), DOWNLOAD_PAGE_URL);
  const updater = useAppUpdater({ enabled: updateUrl === null });
  const routesMount = updateUrl === null && updater.isComplete && fontsSettled && secureItemsLoaded;

  useEffect(() => hideLaunchScreenAfterFrames(), []);
  useEffect(() => {
    if (routesMount) hideLaunchScreen();
  }, [routesMount]);

  if (!routesMount) return <Splash updatePhase={updater.phase} forceUpdateUrl={updateUrl} />;
  return (
    <>
      <StorageBanner />
      <AppRoutes />
      {/* The focus session, drawn over whatever screen is showing. */}
      <FocusSessionHost />
      <RootHosts />
    </>
  );
}
