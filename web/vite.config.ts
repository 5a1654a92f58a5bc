/// <reference types="vitest/config" />
import react from "@vitejs/plugin-react";
import { fileURLToPath } from "node:url";
import { defineConfig, loadEnv } from "vite";
import { appVersion } from "./tooling/appVersion.ts";
import { buildStampPlugin } from "./tooling/buildStamp.ts";
import { editionForMode } from "./tooling/editions.ts";
import { discordClientIdSetting, websiteUrlSetting } from "./tooling/presenceSettings.ts";
import { themeStylePlugin } from "./tooling/themeStyle.ts";
import { woff2OnlyPlugin } from "./tooling/woff2Only.ts";
import { widgetPagePlugin } from "./tooling/widgetPage.ts";

// Build settings of the web app. They come from the build's environment or from the mode's .env
// files (".env.desktop", ".env.browser"), never from the running app: WHISKLY_REMOTE_SETTINGS_ORIGIN
// names the content server of the remote settings (empty: none, nothing is fetched), and
// WHISKLY_DOWNLOAD_PAGE_URL the page a user is sent to for a new build. The account settings:
// WHISKLY_SYNC_URL is the sync server's base URL (empty: sync and sign-in are unavailable),
// WHISKLY_SYNC_SIGNING_SECRET and WHISKLY_SYNC_SIGNING_LABEL the request-signing secret and label
// shared with that server (generated for local runs, never committed), and WHISKLY_PAIRING_LINK
// the web link a pairing QR code opens on the phone. WHISKLY_WEB_LINK is the product's web page,
// which every share card's caption ends with. The chat-client presence: WHISKLY_DISCORD_CLIENT_ID
// is the chat application's identifier (empty: no presence), WHISKLY_WEBSITE_URL the https site
// its button opens; a malformed value of either fails the build.
const DEFAULT_DOWNLOAD_PAGE_URL = "https://whiskly.app/download";
const DEFAULT_WEB_LINK = "https://whiskly.app";
const webDirectory = fileURLToPath(new URL(".", import.meta.url));

// `vite build --mode desktop` writes the edition the shell embeds (dist-web), `--mode browser`
// the one the service serves (dist-browser); see tooling/editions.ts.
export default defineConfig(({ mode }) => {
  const edition = editionForMode(mode);
  const env = loadEnv(mode, webDirectory, "WHISKLY_");
  return {
    // The app server serves the bundle at the origin's root and answers index.html for unknown
    // paths, so asset addresses must be absolute: a relative one would break on a deep route.
    base: "/",
    define: {
      __IS_DESKTOP__: JSON.stringify(edition.isDesktop),
      __APP_VERSION__: JSON.stringify(appVersion(new URL("../shell/CMakeLists.txt", import.meta.url))),
      __REMOTE_SETTINGS_ORIGIN__: JSON.stringify(env.WHISKLY_REMOTE_SETTINGS_ORIGIN ?? ""),
      __DOWNLOAD_PAGE_URL__: JSON.stringify(env.WHISKLY_DOWNLOAD_PAGE_URL || DEFAULT_DOWNLOAD_PAGE_URL),
      __SYNC_URL__: JSON.stringify(env.WHISKLY_SYNC_URL ?? ""),
      __SYNC_SIGNING_SECRET__: JSON.stringify(env.WHISKLY_SYNC_SIGNING_SECRET ?? ""),
      __SYNC_SIGNING_LABEL__: JSON.stringify(env.WHISKLY_SYNC_SIGNING_LABEL ?? ""),
      __PAIRING_LINK__: JSON.stringify(env.WHISKLY_PAIRING_LINK ?? ""),
      __WEB_LINK__: JSON.stringify(env.WHISKLY_WEB_LINK || DEFAULT_WEB_LINK),
      __DISCORD_CLIENT_ID__: JSON.stringify(discordClientIdSetting(env.WHISKLY_DISCORD_CLIENT_ID)),
      __WEBSITE_URL__: JSON.stringify(websiteUrlSetting(env.WHISKLY_WEBSITE_URL)),
    },
    plugins: [react(), themeStylePlugin(), woff2OnlyPlugin(), ...(edition.isDesktop ? [buildStampPlugin(), widgetPagePlugin()] : [])],
    build: {
      outDir: edition.outDir,
      // The output lives outside web/, where Vite would otherwise refuse to clear it.
      emptyOutDir: true,
      // The desktop bundle is compiled into the shell's binary; source maps would only make it
      // bigger.
      sourcemap: false,
      rolldownOptions: {
        output: {
          // React changes far less often than the app, so a new over-the-air bundle usually
          // shares this chunk with the one already on disk and need not download it again.
          codeSplitting: {
            groups: [
              { name: "react", test: /node_modules[\\/](react|react-dom|scheduler|react-router)[\\/]/, priority: 2 },
              { name: "vendor", test: /node_modules[\\/]/, priority: 1 },
            ],
          },
        },
      },
    },
    test: {
      include: ["src/**/*.test.ts", "tooling/**/*.test.ts"],
      environment: "node",
    },
  };
});
