// The room: its catalogue, what the user owns and has chosen, buying, keepsakes and the floor note.
//
// How to use it.
// - The catalogue: `catalogAtom` is the built-in catalogue resolved for the interface language
//   (`ResolvedCatalog`: `layers` in order, the live `options` in layer order, every piece in
//   `optionsById`, `themes`, live `keepsakes` and `retiredKeepsakes`, `keepsakesById`). A piece
//   (`RoomOption`) has its `layer`, its `piece` name (what the choices store), `price` (null for a
//   keepsake's piece, whose `keepsakeId` says which), `hex` for wall colours and `art` (day and
//   dark `PlacedPicture`s on the 1000 × 1250 canvas of `tuning.room`) for the rest.
//   `builtInCatalogProblem()` tells start-up whether the built-in catalogue can be read.
// - The documents are jotai cells: `roomChoicesAtom` (per layer a piece name or `NO_PIECE`, and
//   the theme; a missing layer shows its default piece, which belongs to the fixed scene),
//   `inventoryAtom` (`owns(inventory, id)`), `milestonesAtom` (claims, counters, floor rounds),
//   `goldenRoomAtom` (the poster's lines), `shelfSeenAtom` and `shelfSeenSinceAtom`. Read them;
//   change them only through the operations.
// - The operations take the jotai store last (the app's one by default), like the habit
//   operations, and read the time from `now()`:
//   `pickRoomOption(layer, piece | NO_PIECE | null)` → applied?; `buyRoomOption(id)`,
//   `buyTheme(id, apply?)`, `purchaseTheme(id)` → `BuyResult` ({ok, claimed} or {ok false,
//   reason, shortBy, message}); `applyTheme(id)` → applied?; `recordMilestoneEvent("textEdits" |
//   "shares" | "widgetAdded")`, `markThemeUsed(id)`, `raiseTogetherDays(groups)` and
//   `reconcileMilestones()` → the keepsake ids claimed; `payFloorBribe()` → beans paid or null,
//   `openFloorRound(days, today)` for whether a round can run today.
// - Keepsakes in the screens: `figuresOf(store)` gives the metrics; `keepsakeProgress` the texts
//   ("45 of 60 min"); `nextKeepsake`, `foundKeepsakes`, `lockedKeepsakes`; on the shelf
//   `shelfOf(found)` (the print line and three boards of two) and `newOnShelf(found, seen, since)`.
//   Claims made on this device queue in `keepsakeRevealsAtom`, which the `KeepsakeHost` shows.
// - The poster: `fitPosterLines(typed, language)` (upper-cased, ten graphemes a line, spill-over
//   carried, two lines), `posterLinesShown(stored, language)` and `savePoster(typed, language)`,
//   which counts the text edit and has the cat read the lines back.
// - The floor note: `reduceFloorNote(note, {type: "pulled", by} | {type: "released", …})` from
//   `FLOOR_NOTE_START`; when it says `pay`, call `payFloorBribe()`. `floorNoteText` gives its lines.
// - `fillCat(text, name, language)` fills "{cat}" and its case forms ("{cat:gen}", "{cat:이/가}").
// - With cloud sync on (`cloudWalletAtom`), purchases go through the wallet sync's
//   `purchaseGatewayAtom` and claims wait for `serverClaimsLoadedAtom` (both in `app/plugs.ts`).

export {
  CONTENT_HASH,
  KEEPSAKE_METRICS,
  KEEPSAKE_TRACKS,
  LAYER_IDS,
  SHELF_POSES,
  SUPPORTED_SCHEMA,
  TRANSLATED_LANGUAGES,
  isLayerId,
  parseCatalog,
  resolveCatalog,
  type Catalog,
  type CatalogParse,
  type Keepsake,
  type KeepsakeMetric,
  type KeepsakeTrack,
  type LayerId,
  type PieceArt,
  type Picture,
  type PlacedPicture,
  type ResolvedCatalog,
  type RoomLayer,
  type RoomOption,
  type RoomTheme,
  type ShelfPose,
} from "./catalog";

export {
  BUILT_IN_CATALOG_FILE,
  CatalogError,
  builtInCatalog,
  builtInCatalogProblem,
  catalogAtom,
  catalogIn,
  catalogSourceAtom,
  loadCatalog,
} from "./builtIn";

export {
  EMPTY_INVENTORY,
  EMPTY_MILESTONES,
  EMPTY_ROOM,
  FLOOR_BRIBE_ROUNDS,
  ITEM_ID,
  NO_PIECE,
  SHELF_SEEN_KEPT,
  TAKE_OUT_LAYERS,
  goldenRoomAtom,
  inventoryAtom,
  milestonesAtom,
  owns,
  roomChoicesAtom,
  shelfSeenAtom,
  shelfSeenSinceAtom,
  withItem,
  withSeen,
  type GoldenRoom,
  type Inventory,
  type InventoryEntry,
  type MilestoneCounter,
  type Milestones,
  type RoomChoices,
} from "./documents";

export {
  SHELF_BOARDS,
  SHELF_NEW_SLACK_MS,
  SHELF_PLACES_PER_BOARD,
  SHELF_PRINT_PLACES,
  foundKeepsakes,
  isReached,
  lockedKeepsakes,
  metricsOf,
  newOnShelf,
  nextKeepsake,
  progressOf,
  propsBoughtOf,
  reachedUnclaimed,
  shelfOf,
  valueOf,
  type FoundKeepsake,
  type KeepsakeFigures,
  type Metrics,
  type Shelf,
} from "./keepsakes";

export {
  applyTheme,
  buyRoomOption,
  buyTheme,
  claimsReady,
  cloudWalletAtom,
  figuresOf,
  keepsakeRevealsAtom,
  markThemeUsed,
  noteWidgetAdded,
  openFloorRound,
  payFloorBribe,
  pickRoomOption,
  purchaseTheme,
  raiseTogetherDays,
  reconcileAfterReward,
  reconcileMilestones,
  recordMilestoneEvent,
  type BuyRefusal,
  type BuyResult,
} from "./operations";

export { keepsakeProgress, type KeepsakeProgress } from "./texts";
export { POSTER_LINES, POSTER_LINE_GRAPHEMES, fitPosterLines, posterLinesShown, savePoster } from "./poster";
export {
  FLOOR_ARM_FRACTION,
  FLOOR_LET_GO_MS,
  FLOOR_NOTE_SHOW_MS,
  FLOOR_NOTE_START,
  FLOOR_NOTE_STEPS,
  FLOOR_PULL_MAX,
  floorNoteText,
  reduceFloorNote,
  type FloorNote,
  type FloorNoteAction,
  type FloorNoteShown,
  type FloorNoteStep,
} from "./floorNote";
export { CASES, fillCat, inflectName, type GrammaticalCase } from "./inflect";
export { installRoomRewards } from "./install";
