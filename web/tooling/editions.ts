import { fileURLToPath } from "node:url";

// One source builds two editions. The desktop edition is embedded in the shell and talks to it
// through the page bridge; the browser edition is served by the service to phones and plain
// browsers. Both land beside web/ at the repository root, where the shell's build and the
// service pick them up.

export type EditionName = "desktop" | "browser";

export interface Edition {
  readonly name: EditionName;
  readonly isDesktop: boolean;
  /** Absolute path of the build output. */
  readonly outDir: string;
}

const repositoryRoot = fileURLToPath(new URL("../../", import.meta.url));

export const EDITIONS: Readonly<Record<EditionName, Edition>> = {
  desktop: { name: "desktop", isDesktop: true, outDir: `${repositoryRoot}dist-web` },
  browser: { name: "browser", isDesktop: false, outDir: `${repositoryRoot}dist-browser` },
};

/**
 * The Vite mode names the edition. The dev server ("development") and the unit tests ("test")
 * run as the desktop edition. Any other mode is refused, so that a mistyped `--mode` fails the
 * build instead of silently writing the desktop edition over dist-web.
 */
export function editionForMode(mode: string): Edition {
  switch (mode) {
    case "desktop":
    case "development":
    case "test":
      return EDITIONS.desktop;
    case "browser":
      return EDITIONS.browser;
    default:
      throw new Error(`unknown build mode "${mode}": use --mode desktop or --mode browser`);
  }
}
