import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "@fontsource/nunito/500.css";
import "@fontsource/nunito/600.css";
import "@fontsource/nunito/700.css";
import "@fontsource/nunito/800.css";
import "@fontsource/caveat/400.css";
import "./design/base.css";
import "./design/components.css";
import { App } from "./app/App";
import { FatalScreen } from "./app/FatalScreen";
import { limitLaunchScreen } from "./app/startup/launchScreen";
import { applyLanguage, applyTheme, systemPrefersDark } from "./app/startup/preferences";
import { appJotaiStore } from "./app/store";
import { themeIdForAppearance } from "./design/theme";
import { builtInCatalogProblem, installRoomRewards } from "./features/room";
import { settingsAtom } from "./features/settings";
import { IS_DESKTOP } from "./platform";
import { initStorage } from "./storage";

// Before anything reads the store, bring it to the current format.
initStorage();
limitLaunchScreen();
// Every reward from here on checks the keepsakes it may have reached.
installRoomRewards();

// The stylesheet keys layout differences off this attribute, e.g. the room the desktop window's
// title bar needs at the top of the page.
document.documentElement.dataset.edition = IS_DESKTOP ? "desktop" : "browser";

// The first screen already speaks the user's language and wears their theme, and the shell's
// menus switch to the language before the user can open them.
const settings = appJotaiStore.get(settingsAtom);
applyLanguage(settings.language);
applyTheme(themeIdForAppearance(settings.appearance, systemPrefersDark()));

const container = document.getElementById("root");
if (!container) throw new Error("index.html has no #root element");

// The room, its shop and the keepsakes stand on the built-in catalogue: one that can't be read
// stops the app here, saying why.
const fatal = builtInCatalogProblem();
if (fatal !== null) console.error(`[room] ${fatal}`);

createRoot(container).render(<StrictMode>{fatal === null ? <App /> : <FatalScreen message={fatal} />}</StrictMode>);
