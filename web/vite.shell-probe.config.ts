import { fileURLToPath } from "node:url";
import { defineConfig, mergeConfig } from "vite";
import appConfig from "./vite.config.ts";

// The desktop bridge's probe page for the shell's GUI tests (e2e/shell-probe), built with the
// app's own configuration so that the bridge is bundled exactly as in the desktop edition. The
// shell's test build embeds dist-shell-probe in place of the web app; the page is the bundle's
// index.html, which the app server answers at the root; sound.html plays the focus sounds.
const page = (name: string) => fileURLToPath(new URL(`./e2e/shell-probe/${name}`, import.meta.url));
export default defineConfig((env) =>
  mergeConfig(appConfig({ ...env, mode: "desktop" }), {
    root: fileURLToPath(new URL("./e2e/shell-probe/", import.meta.url)),
    build: {
      outDir: fileURLToPath(new URL("../dist-shell-probe/", import.meta.url)),
      rolldownOptions: { input: { index: page("index.html"), sound: page("sound.html") } },
    },
  }),
);
