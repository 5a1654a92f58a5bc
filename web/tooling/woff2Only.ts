import type { Plugin } from "vite";

// The @fontsource stylesheets offer every face as WOFF2 with a WOFF fallback. Every web view we
// run in reads WOFF2, so the fallback files would only add half a megabyte to the bundle that the
// shell embeds. Dropping the fallback from the stylesheet before Vite collects its assets keeps
// those files out of the build.

const WOFF_FALLBACK = /,\s*url\([^)]*\.woff\)\s*format\(["']woff["']\)/g;

export function woff2OnlyPlugin(): Plugin {
  return {
    name: "whiskly-woff2-only",
    enforce: "pre",
    transform(code, id) {
      if (!/[\\/]@fontsource[\\/].*\.css$/.test(id)) return null;
      return { code: code.replace(WOFF_FALLBACK, ""), map: null };
    },
  };
}
