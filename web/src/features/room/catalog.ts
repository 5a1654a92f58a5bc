import { z } from "zod";
import { THEME_IDS } from "../../design/theme";
import { LANGUAGES, type LanguageCode } from "../../i18n/languages";
import { isDayKey, type DayKey } from "../../time";

// The room's catalogue: the layers of the scene, the pieces that can furnish them, the colour
// themes and the keepsakes. One document is built into the app (catalog.baseline.json) and the
// service prices from the same file, so a piece's id, price and unlock mean the same on both
// sides.
//
// Parsing is forgiving entry by entry and strict about the whole: a later catalogue may carry an
// entry this build can't show, and losing that one entry is better than losing the room, but a
// document of another schema version means something else altogether and is refused whole.

/** The catalogue format this build reads. */
export const SUPPORTED_SCHEMA = 2;

export const LAYER_IDS = [
  "wall",
  "poster",
  "art",
  "curtains",
  "side_lamp",
  "nightstand",
  "jar",
  "desk_chair",
  "stools",
  "rug",
  "coffee_table",
  "coffee_items",
  "cat_bed",
  "view",
  "shelf",
  "desk",
  "island",
  "sofa",
] as const;
export type LayerId = (typeof LAYER_IDS)[number];

export function isLayerId(value: unknown): value is LayerId {
  return typeof value === "string" && (LAYER_IDS as readonly string[]).includes(value);
}

export const KEEPSAKE_TRACKS = ["kept", "focus", "quiet", "checkin", "together", "home", "event"] as const;
export type KeepsakeTrack = (typeof KEEPSAKE_TRACKS)[number];

export const KEEPSAKE_METRICS = [
  "habitsCompleted",
  "focusSessions",
  "focusMinutes",
  "quietDays",
  "activeDays",
  "propsBought",
  "textEdits",
  "shares",
  "themesUsed",
  "widgetAdded",
  "togetherDays",
] as const;
export type KeepsakeMetric = (typeof KEEPSAKE_METRICS)[number];

export const SHELF_POSES = ["stand", "lean", "lie", "hang", "print"] as const;
export type ShelfPose = (typeof SHELF_POSES)[number];

/** The languages a catalogue entry carries translations for: every one but English. */
export const TRANSLATED_LANGUAGES = LANGUAGES.filter((code) => code !== "en") as Exclude<LanguageCode, "en">[];

// --- Field rules -----------------------------------------------------------------------------

const whole = z.number().int();
const wholeAtLeastZero = whole.min(0);
const text = (min: number, max: number) => z.string().min(min).max(max);
/** Lower-case letters and digits in words joined by "_": a piece's name part, a keepsake's id. */
const SNAKE_WORDS = /^[a-z0-9]+(?:_[a-z0-9]+)*$/;
/** Lower-case words joined by "-": a theme's id. */
const KEBAB_WORDS = /^[a-z0-9]+(?:-[a-z0-9]+)*$/;
const HEX_COLOUR = /^#[0-9a-fA-F]{6}$/;
/** SHA-256 in base64url without padding. */
export const CONTENT_HASH = /^[A-Za-z0-9_-]{43}$/;

/** A beans price. Only whole beans can be paid, and a price of nothing isn't a price. */
const PriceSchema = z.object({ coins: whole.min(1) });

const dayKey = z.string().refine(isDayKey, { message: "not a day key" });

/**
 * A picture of the build, named by its path under the assets and its content hash, which the art
 * tooling writes as it draws the pictures: the hash is what the bundle's files are known by.
 */
const PictureSchema = z.object({
  file: z.string().min(1).max(200),
  hash: z.string().regex(CONTENT_HASH),
});
export type Picture = z.output<typeof PictureSchema>;

/** A picture placed on the room's canvas. */
const PlacedPictureSchema = PictureSchema.extend({
  x: z.number(),
  y: z.number(),
  w: z.number().positive(),
  h: z.number().positive(),
});
export type PlacedPicture = z.output<typeof PlacedPictureSchema>;

const ArtSchema = z.object({ day: PlacedPictureSchema, dark: PlacedPictureSchema });
export type PieceArt = z.output<typeof ArtSchema>;

/** A translation's fields; each one that is missing, empty or invalid shows the English text. */
function translationSchema<const Fields extends Record<string, number>>(fields: Fields) {
  const shape = Object.fromEntries(
    Object.entries(fields).map(([field, max]) => [field, z.string().min(1).max(max).optional().catch(undefined)]),
  ) as { [K in keyof Fields]: z.ZodCatch<z.ZodOptional<z.ZodString>> };
  return z.object(shape).catch({} as never);
}

function i18nSchema<T extends z.ZodType>(translation: T) {
  return z
    .record(z.string(), z.unknown())
    .optional()
    .catch(undefined)
    .transform((value) => {
      const out: Partial<Record<Exclude<LanguageCode, "en">, z.output<T>>> = {};
      if (!value) return out;
      for (const code of TRANSLATED_LANGUAGES) {
        const parsed = translation.safeParse(value[code]);
        if (parsed.success) out[code] = parsed.data;
      }
      return out;
    });
}

const LayerTranslation = translationSchema({ name: 24 });
const OptionTranslation = translationSchema({ name: 40, description: 120 });
const KeepsakeTranslation = translationSchema({ name: 40, description: 120, shareLine: 80, eventName: 24 });

const LayerSchema = z.object({
  id: z.enum(LAYER_IDS),
  name: text(1, 24),
  order: whole,
  i18n: i18nSchema(LayerTranslation),
});
export type CatalogLayer = z.output<typeof LayerSchema>;

const OptionSchema = z
  .object({
    id: z.string().max(32),
    layer: z.enum(LAYER_IDS),
    status: z.enum(["live", "archived"]),
    name: text(1, 40),
    description: z.string().max(120).optional(),
    order: whole,
    price: PriceSchema.optional(),
    unlock: z.union([z.literal("shop"), z.string().regex(/^milestone:[a-z0-9]+(?:_[a-z0-9]+)*$/)]),
    hex: z.string().regex(HEX_COLOUR).optional(),
    art: ArtSchema.optional(),
    i18n: i18nSchema(OptionTranslation),
  })
  .superRefine((option, context) => {
    const problem = optionProblem(option);
    if (problem) context.addIssue({ code: "custom", message: problem });
  });
export type CatalogOption = z.output<typeof OptionSchema>;

function optionProblem(option: Omit<CatalogOption, "i18n">): string | null {
  const at = option.id.indexOf("@");
  const layer = at < 0 ? "" : option.id.slice(0, at);
  const piece = at < 0 ? "" : option.id.slice(at + 1);
  if (at < 0 || !SNAKE_WORDS.test(piece)) return "the id is not layer@piece";
  if (layer !== option.layer) return `the id's layer ${layer} is not its layer ${option.layer}`;
  const wall = option.layer === "wall";
  if (wall && option.hex === undefined) return "a wall colour needs a hex";
  if (wall && option.art !== undefined) return "a wall colour has no art";
  if (!wall && option.hex !== undefined) return "only a wall colour has a hex";
  if (!wall && option.status === "live" && option.art === undefined) return "a live piece needs art";
  if (option.unlock === "shop" && option.price === undefined) return "a shop piece needs a price";
  if (option.unlock !== "shop" && option.price !== undefined) return "a keepsake piece has no price";
  return null;
}

const ThemeSchema = z.object({
  id: z.string().max(48).regex(KEBAB_WORDS),
  status: z.enum(["live", "archived"]),
  order: whole,
  price: z.union([PriceSchema, z.object({ free: z.literal(true) })]),
});
export type CatalogTheme = z.output<typeof ThemeSchema>;

const ShelfSchema = z.object({
  image: PictureSchema,
  pose: z.enum(SHELF_POSES),
  foot: z.object({ x: z.number(), y: z.number() }),
  pxPerM: z.number().positive(),
  shadowW: z.number().min(0),
});

const KeepsakeSchema = z
  .object({
    id: z.string().max(48).regex(SNAKE_WORDS),
    status: z.enum(["live", "retired"]),
    order: whole,
    name: text(1, 40),
    description: z.string().max(120),
    shareLine: text(1, 80).optional(),
    track: z.enum(KEEPSAKE_TRACKS),
    metric: z.enum(KEEPSAKE_METRICS),
    target: whole.min(1),
    unit: z.enum(["count", "minutes"]),
    reward: z.object({ coins: wholeAtLeastZero }),
    hidden: z.boolean(),
    image: PictureSchema.extend({ w: z.literal(360), h: z.literal(360) }),
    shelf: ShelfSchema.optional(),
    window: z.object({ from: dayKey, to: dayKey }).optional(),
    eventName: text(1, 24).optional(),
    i18n: i18nSchema(KeepsakeTranslation),
  })
  .superRefine((keepsake, context) => {
    const problem = keepsakeProblem(keepsake);
    if (problem) context.addIssue({ code: "custom", message: problem });
  });
export type CatalogKeepsake = z.output<typeof KeepsakeSchema>;

function keepsakeProblem(keepsake: Omit<CatalogKeepsake, "i18n">): string | null {
  const event = keepsake.track === "event";
  if (event && (keepsake.window === undefined || keepsake.eventName === undefined)) {
    return "an event keepsake needs a window and an event name";
  }
  if (!event && (keepsake.window !== undefined || keepsake.eventName !== undefined)) {
    return "only an event keepsake has a window or an event name";
  }
  if (keepsake.window !== undefined) {
    if (keepsake.metric !== "activeDays") return "a window counts active days only";
    if (keepsake.window.from > keepsake.window.to) return "the window ends before it starts";
  }
  return null;
}

// --- Parsing -----------------------------------------------------------------------------------

export interface Catalog {
  readonly schemaVersion: typeof SUPPORTED_SCHEMA;
  readonly hash: string;
  readonly layers: readonly CatalogLayer[];
  readonly options: readonly CatalogOption[];
  readonly themes: readonly CatalogTheme[];
  readonly keepsakes: readonly CatalogKeepsake[];
}

export type CatalogParse =
  | { readonly ok: true; readonly catalog: Catalog; readonly dropped: readonly string[] }
  | { readonly ok: false; readonly reason: string };

const KINDS = { layers: "layer", options: "option", themes: "theme", keepsakes: "keepsake" } as const;
type ListName = keyof typeof KINDS;

function idOf(entry: unknown): string {
  if (typeof entry === "object" && entry !== null && "id" in entry && typeof entry.id === "string") return entry.id;
  return "?";
}

function firstIssue(error: z.ZodError): string {
  const issue = error.issues[0];
  if (!issue) return "invalid";
  const path = issue.path.length > 0 ? `${issue.path.join(".")}: ` : "";
  return `${path}${issue.message}`;
}

function parseList<T extends { id: string }>(
  name: ListName,
  entries: readonly unknown[],
  schema: z.ZodType<T>,
  dropped: string[],
): T[] {
  const kept: T[] = [];
  const seen = new Set<string>();
  for (const entry of entries) {
    const id = idOf(entry);
    const parsed = schema.safeParse(entry);
    if (!parsed.success) {
      dropped.push(`${KINDS[name]} ${id}: ${firstIssue(parsed.error)}`);
      continue;
    }
    if (seen.has(parsed.data.id)) {
      dropped.push(`${KINDS[name]} ${id}: duplicate id`);
      continue;
    }
    seen.add(parsed.data.id);
    kept.push(parsed.data);
  }
  return kept;
}

/**
 * Reads a catalogue document. Each invalid or duplicate entry is dropped with its reason ("option
 * art@cat: a live piece needs art"); a document of another schema version, or one that isn't a
 * catalogue at all, is refused with the reason.
 */
export function parseCatalog(document: unknown): CatalogParse {
  if (typeof document !== "object" || document === null || Array.isArray(document)) {
    return { ok: false, reason: "not a catalogue object" };
  }
  const raw = document as Record<string, unknown>;
  if (raw.schemaVersion !== SUPPORTED_SCHEMA) {
    return { ok: false, reason: `schemaVersion ${String(raw.schemaVersion)} is not ${SUPPORTED_SCHEMA}` };
  }
  if (typeof raw.hash !== "string" || !CONTENT_HASH.test(raw.hash)) return { ok: false, reason: "hash is not a content hash" };
  for (const name of Object.keys(KINDS) as ListName[]) {
    if (!Array.isArray(raw[name])) return { ok: false, reason: `${name} is not a list` };
  }
  const dropped: string[] = [];
  const layers = parseList("layers", raw.layers as unknown[], LayerSchema, dropped);
  const options = parseList("options", raw.options as unknown[], OptionSchema, dropped);
  const themes = parseList("themes", raw.themes as unknown[], ThemeSchema, dropped);
  const keepsakes = parseList("keepsakes", raw.keepsakes as unknown[], KeepsakeSchema, dropped);
  return {
    ok: true,
    catalog: { schemaVersion: SUPPORTED_SCHEMA, hash: raw.hash, layers, options, themes, keepsakes },
    dropped,
  };
}

// --- Resolving for the interface language ------------------------------------------------------

export interface RoomLayer {
  readonly id: LayerId;
  readonly name: string;
  readonly order: number;
}

export interface RoomOption {
  readonly id: string;
  readonly layer: LayerId;
  /** The part after "@": what "room.choices" stores for the layer. */
  readonly piece: string;
  readonly live: boolean;
  readonly name: string;
  readonly description: string | null;
  /** Beans, for a piece the shop sells. */
  readonly price: number | null;
  /** The keepsake that brings this piece, for one that isn't sold. */
  readonly keepsakeId: string | null;
  readonly hex: string | null;
  readonly art: PieceArt | null;
}

export interface RoomTheme {
  readonly id: string;
  readonly live: boolean;
  /** Beans; null for a free theme. */
  readonly price: number | null;
}

export interface Keepsake {
  readonly id: string;
  readonly live: boolean;
  readonly order: number;
  readonly name: string;
  readonly description: string;
  readonly shareLine: string | null;
  readonly track: KeepsakeTrack;
  readonly metric: KeepsakeMetric;
  readonly target: number;
  readonly unit: "count" | "minutes";
  readonly coins: number;
  readonly hidden: boolean;
  readonly image: Picture;
  readonly shelf: CatalogKeepsake["shelf"] | null;
  readonly window: { readonly from: DayKey; readonly to: DayKey } | null;
  readonly eventName: string | null;
}

export interface ResolvedCatalog {
  readonly language: LanguageCode;
  /** Sorted by order, ties by position. */
  readonly layers: readonly RoomLayer[];
  /** The live pieces of known layers, by layer order, then option order, then position. */
  readonly options: readonly RoomOption[];
  /** Every piece, live or not, by id. */
  readonly optionsById: ReadonlyMap<string, RoomOption>;
  /** Every theme of the app, and any other the catalogue names. */
  readonly themes: ReadonlyMap<string, RoomTheme>;
  readonly keepsakes: readonly Keepsake[];
  readonly retiredKeepsakes: readonly Keepsake[];
  readonly keepsakesById: ReadonlyMap<string, Keepsake>;
}

function byOrder<T extends { order: number }>(entries: readonly T[]): T[] {
  // Array.prototype.sort is stable, so equal orders keep their position.
  return [...entries].sort((a, b) => a.order - b.order);
}

type Translations<T> = Partial<Record<Exclude<LanguageCode, "en">, T>>;

function translated<T extends object, K extends keyof T>(i18n: Translations<T>, language: LanguageCode, field: K): T[K] | undefined {
  if (language === "en") return undefined;
  return i18n[language]?.[field];
}

/** The catalogue as the screens use it, in `language` (English where a translation is missing). */
export function resolveCatalog(catalog: Catalog, language: LanguageCode): ResolvedCatalog {
  const layers = byOrder(catalog.layers).map(
    (layer): RoomLayer => ({ id: layer.id, order: layer.order, name: translated(layer.i18n, language, "name") ?? layer.name }),
  );
  const layerOrder = new Map(layers.map((layer, index) => [layer.id, index]));

  const optionsById = new Map<string, RoomOption>();
  for (const option of catalog.options) {
    optionsById.set(option.id, {
      id: option.id,
      layer: option.layer,
      piece: option.id.slice(option.id.indexOf("@") + 1),
      live: option.status === "live",
      name: translated(option.i18n, language, "name") ?? option.name,
      description: translated(option.i18n, language, "description") ?? option.description ?? null,
      price: option.unlock === "shop" ? (option.price?.coins ?? null) : null,
      keepsakeId: option.unlock === "shop" ? null : option.unlock.slice("milestone:".length),
      hex: option.hex ?? null,
      art: option.art ?? null,
    });
  }
  const positions = new Map(catalog.options.map((option, index) => [option.id, index]));
  const listed = catalog.options
    .filter((option) => option.status === "live" && layerOrder.has(option.layer))
    .sort(
      (a, b) =>
        layerOrder.get(a.layer)! - layerOrder.get(b.layer)! || a.order - b.order || positions.get(a.id)! - positions.get(b.id)!,
    )
    .map((option) => optionsById.get(option.id)!);

  const themes = new Map<string, RoomTheme>();
  for (const id of THEME_IDS) themes.set(id, { id, live: true, price: null });
  for (const theme of byOrder(catalog.themes)) {
    themes.set(theme.id, { id: theme.id, live: theme.status === "live", price: "coins" in theme.price ? theme.price.coins : null });
  }

  const keepsakes = byOrder(catalog.keepsakes).map(
    (keepsake): Keepsake => ({
      id: keepsake.id,
      live: keepsake.status === "live",
      order: keepsake.order,
      name: translated(keepsake.i18n, language, "name") ?? keepsake.name,
      description: translated(keepsake.i18n, language, "description") ?? keepsake.description,
      shareLine: translated(keepsake.i18n, language, "shareLine") ?? keepsake.shareLine ?? null,
      track: keepsake.track,
      metric: keepsake.metric,
      target: keepsake.target,
      unit: keepsake.unit,
      coins: keepsake.reward.coins,
      hidden: keepsake.hidden,
      image: keepsake.image,
      shelf: keepsake.shelf ?? null,
      window: keepsake.window ?? null,
      eventName: translated(keepsake.i18n, language, "eventName") ?? keepsake.eventName ?? null,
    }),
  );
  return {
    language,
    layers,
    options: listed,
    optionsById,
    themes,
    keepsakes: keepsakes.filter((keepsake) => keepsake.live),
    retiredKeepsakes: keepsakes.filter((keepsake) => !keepsake.live),
    keepsakesById: new Map(keepsakes.map((keepsake) => [keepsake.id, keepsake])),
  };
}
