import { atom } from "jotai/vanilla";
import { atomWithLazy } from "jotai/vanilla/utils";
import { languageAtom, type LanguageCode } from "../../i18n";
// Read as text: the catalogue is data for the parser, not a module whose type the compiler infers.
import baselineText from "./catalog.baseline.json?raw";
import { parseCatalog, resolveCatalog, type Catalog, type ResolvedCatalog } from "./catalog";

// The catalogue built into the app. It must parse: the room, the shop and the keepsakes all
// stand on it, so a broken one stops the app at start with the reason rather than showing a
// room with holes in it.

export const BUILT_IN_CATALOG_FILE = "catalog.baseline.json";

export class CatalogError extends Error {
  override readonly name = "CatalogError";
}

let parsed: Catalog | null = null;

function readJson(text: string): unknown {
  try {
    return JSON.parse(text) as unknown;
  } catch (error) {
    throw new CatalogError(`${BUILT_IN_CATALOG_FILE}: not JSON (${error instanceof Error ? error.message : String(error)})`);
  }
}

/** Parses a catalogue document as the built-in one: a refusal throws "catalog.baseline.json: {reason}". */
export function loadCatalog(document: unknown): Catalog {
  const result = parseCatalog(document);
  if (!result.ok) throw new CatalogError(`${BUILT_IN_CATALOG_FILE}: ${result.reason}`);
  for (const reason of result.dropped) console.warn(`[room] ${BUILT_IN_CATALOG_FILE}: dropped ${reason}`);
  return result.catalog;
}

/** The built-in catalogue, parsed on first use. Throws a `CatalogError` when it can't be read. */
export function builtInCatalog(): Catalog {
  parsed ??= loadCatalog(readJson(baselineText));
  return parsed;
}

/** Null when the built-in catalogue is sound, else the message of the start-up failure. */
export function builtInCatalogProblem(): string | null {
  try {
    builtInCatalog();
    return null;
  } catch (error) {
    return error instanceof Error ? error.message : String(error);
  }
}

const resolved = new WeakMap<Catalog, Map<LanguageCode, ResolvedCatalog>>();

/** `catalog` in `language`, resolved once per catalogue and language. */
export function catalogIn(language: LanguageCode, catalog: Catalog = builtInCatalog()): ResolvedCatalog {
  let languages = resolved.get(catalog);
  if (!languages) {
    languages = new Map();
    resolved.set(catalog, languages);
  }
  let inLanguage = languages.get(language);
  if (!inLanguage) {
    inLanguage = resolveCatalog(catalog, language);
    languages.set(language, inLanguage);
  }
  return inLanguage;
}

/**
 * The catalogue the room works from: the built-in one (read when first needed). A newer one
 * from the service, or a test's own, can take its place here.
 */
export const catalogSourceAtom = atomWithLazy<Catalog>(builtInCatalog);

/** The room's catalogue in the interface language. */
export const catalogAtom = atom((get) => catalogIn(get(languageAtom), get(catalogSourceAtom)));
