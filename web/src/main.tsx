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
import { limitLaunchScreen } from "./app/startup/launchScreen";
import { applyLanguage, applyTheme, systemPrefersDark } from "./app/startup/preferences";
import { appJotaiStore } from "./app/store";
import { themeIdForAppearance } from "./design/theme";
import { settingsAtom } from "./features/settings";
import { IS_DESKTOP } from "./platform";
import { initStorage } from "./storage";

// Before anything reads the store, bring it to the current format.
initStorage();
limitLaunchScreen();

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

createRoot(container).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
