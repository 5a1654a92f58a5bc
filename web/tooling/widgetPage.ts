import { readFile } from "node:fs/promises";
import { fileURLToPath } from "node:url";
import { build, type Plugin, type Rollup } from "vite";

// The desktop widgets' page is one self-contained file: the shell shows it in small windows of
// their own, apart from the app, and it needs nothing from the bundle but the addresses its
// payload carries. This step bundles the page's script on its own, as a single classic script,
// and writes desktop-widget.html with that script and its style inline.

const webDirectory = fileURLToPath(new URL("../", import.meta.url));
export const WIDGET_PAGE_TEMPLATE = `${webDirectory}desktop-widget.html`;
const ENTRY = "src/features/desktop/widgets/widgetPageMain.ts";
const SCRIPT_TAG = `<script type="module" src="/${ENTRY}"></script>`;

/** The page with `script` in place of the template's module script tag. */
export function inlineWidgetScript(template: string, script: string): string {
  if (!template.includes(SCRIPT_TAG)) throw new Error(`desktop-widget.html has no ${SCRIPT_TAG}`);
  // Text inside a script element ends at the first "</script", whatever it belongs to.
  const safe = script.replace(/<\/(script)/gi, "<\\/$1");
  return template.replace(SCRIPT_TAG, () => `<script>${safe}</script>`);
}

async function bundleScript(): Promise<string> {
  const result = await build({
    configFile: false,
    root: webDirectory,
    logLevel: "warn",
    mode: "production",
    build: {
      write: false,
      minify: true,
      emptyOutDir: false,
      lib: { entry: `${webDirectory}${ENTRY}`, formats: ["iife"], name: "whisklyWidget", fileName: () => "widget.js" },
      rolldownOptions: { output: { codeSplitting: false } },
    },
  });
  const outputs = (Array.isArray(result) ? result : [result]) as Rollup.RolldownOutput[];
  const chunks = outputs.flatMap((output) => output.output).filter((file): file is Rollup.OutputChunk => file.type === "chunk");
  if (chunks.length !== 1) throw new Error(`the widget page's script came out as ${chunks.length} files, not one`);
  return chunks[0]!.code;
}

export function widgetPagePlugin(): Plugin {
  return {
    name: "whiskly-widget-page",
    apply: "build",
    async generateBundle() {
      const [template, script] = await Promise.all([readFile(WIDGET_PAGE_TEMPLATE, "utf8"), bundleScript()]);
      this.emitFile({ type: "asset", fileName: "desktop-widget.html", source: inlineWidgetScript(template, script) });
    },
  };
}
