import { en, type TextKey, type TextTable } from "./en";

/**
 * Keys that English has and the other languages don't have yet. Every other table spreads
 * `untranslated`, so a key listed here shows in English there rather than failing the build,
 * while a key that is neither listed nor translated still is a type error. Once every table has
 * a key, take it off the list.
 */
export const UNTRANSLATED_KEYS = [
  "ui.fatal.title",
  "room.buy.owned",
  "room.buy.notForSale",
  "room.buy.priceChanged",
  "room.buy.offline",
  "room.buy.failed",
  "room.buy.busy",
  "room.buy.short",
  "room.floor.label",
  "keepsakes.reveal.title",
  "keepsakes.reveal.found",
  "keepsakes.reveal.pieces",
  "keepsakes.reveal.beans",
  "keepsakes.reveal.use",
  "keepsakes.reveal.later",
  "keepsakes.progress.minutes",
  "keepsakes.progress.hours",
  "keepsakes.progress.count",
  "keepsakes.progress.full",
  "keepsakes.noun.habitsCompleted.one",
  "keepsakes.noun.habitsCompleted.other",
  "keepsakes.noun.focusSessions.one",
  "keepsakes.noun.focusSessions.other",
  "keepsakes.noun.quietDays.one",
  "keepsakes.noun.quietDays.other",
  "keepsakes.noun.activeDays.one",
  "keepsakes.noun.activeDays.other",
  "keepsakes.noun.propsBought.one",
  "keepsakes.noun.propsBought.other",
  "keepsakes.noun.textEdits.one",
  "keepsakes.noun.textEdits.other",
  "keepsakes.noun.shares.one",
  "keepsakes.noun.shares.other",
  "keepsakes.noun.themesUsed.one",
  "keepsakes.noun.themesUsed.other",
  "keepsakes.noun.widgetAdded.one",
  "keepsakes.noun.widgetAdded.other",
  "keepsakes.noun.togetherDays.one",
  "keepsakes.noun.togetherDays.other",
  "keepsakes.next",
  "keepsakes.found",
  "keepsakes.locked",
  "keepsakes.foundOn",
  "keepsakes.none",
  "keepsakes.eventUntil",
  "keepsakes.share",
  "share.fileKeepsake",
  "share.eyebrow.keepsake",
  "share.eyebrow.keepsakePlain",
  "share.line.keepsake",
  "share.line.cameWith",
] as const satisfies readonly TextKey[];

type UntranslatedKey = (typeof UNTRANSLATED_KEYS)[number];

export const untranslated = Object.fromEntries(UNTRANSLATED_KEYS.map((key) => [key, en[key]])) as Pick<
  TextTable,
  UntranslatedKey
>;
