import { createHash } from "node:crypto";
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { describe, expect, it, vi } from "vitest";
import { TRANSLATED_LANGUAGES, parseCatalog, resolveCatalog, type Catalog } from "./catalog";
import { builtInCatalog, loadCatalog } from "./builtIn";

const baselineText = readFileSync(fileURLToPath(new URL("./catalog.baseline.json", import.meta.url)), "utf8");
const baseline = (): Record<string, unknown> & { options: Record<string, unknown>[] } => JSON.parse(baselineText);

const HASH = "A".repeat(43);
const art = (file: string) => ({
  day: { file: `${file}.svg`, hash: HASH, x: 0, y: 0, w: 10, h: 10 },
  dark: { file: `${file}.dark.svg`, hash: HASH, x: 0, y: 0, w: 10, h: 10 },
});

const layer = { id: "art", name: "Print", order: 2 };
const print = { id: "art@cat", layer: "art", status: "live", name: "Cat print", order: 0, price: { coins: 120 }, unlock: "shop", art: art("cat") };
const wall = { id: "wall@sage", layer: "wall", status: "live", name: "Sage walls", order: 0, price: { coins: 120 }, unlock: "shop", hex: "#c9d4b8" };
const theme = { id: "sage-morning", status: "live", order: 0, price: { free: true } };
const keepsake = {
  id: "days_7",
  status: "live",
  order: 0,
  name: "Seven active days",
  description: "Days you tick a habit.",
  track: "together",
  metric: "activeDays",
  target: 7,
  unit: "count",
  reward: { coins: 30 },
  hidden: false,
  image: { file: "k.svg", hash: HASH, w: 360, h: 360 },
};
const event = { ...keepsake, id: "launch", track: "event", window: { from: "2026-11-24", to: "2026-12-24" }, eventName: "Launch event" };

function catalogWith(lists: Partial<Record<"layers" | "options" | "themes" | "keepsakes", unknown[]>>): Record<string, unknown> {
  return { schemaVersion: 2, hash: HASH, layers: [layer], options: [print, wall], themes: [theme], keepsakes: [keepsake, event], ...lists };
}

describe("parsing a catalogue", () => {
  it.each<[string, "options" | "keepsakes" | "themes" | "layers", Record<string, unknown>, string]>([
    ["a layer part unlike the layer", "options", { ...print, id: "rug@cat" }, "option rug@cat: the id's layer rug is not its layer art"],
    ["no @ in the id", "options", { ...print, id: "artcat" }, "option artcat: the id is not layer@piece"],
    ["an upper-case piece name", "options", { ...print, id: "art@Cat" }, "option art@Cat: the id is not layer@piece"],
    ["an id over 32 characters", "options", { ...print, id: `art@${"a".repeat(29)}` }, `option art@${"a".repeat(29)}: id:`],
    ["a wall without a hex", "options", { ...wall, hex: undefined }, "option wall@sage: a wall colour needs a hex"],
    ["a wall with art", "options", { ...wall, art: art("sage") }, "option wall@sage: a wall colour has no art"],
    ["a piece with a hex", "options", { ...print, hex: "#ffffff" }, "option art@cat: only a wall colour has a hex"],
    ["a live piece without art", "options", { ...print, art: undefined }, "option art@cat: a live piece needs art"],
    ["a shop piece without a price", "options", { ...print, price: undefined }, "option art@cat: a shop piece needs a price"],
    ["a keepsake piece with a price", "options", { ...print, unlock: "milestone:days_30" }, "option art@cat: a keepsake piece has no price"],
    ["a price of part of a bean", "options", { ...print, price: { coins: 119.5 } }, "option art@cat: price.coins:"],
    ["a price of nothing", "options", { ...print, price: { coins: 0 } }, "option art@cat: price.coins:"],
    ["an unknown layer", "options", { ...print, layer: "attic", id: "attic@cat" }, "option attic@cat: layer:"],
    ["a name over 40 characters", "options", { ...print, name: "x".repeat(41) }, "option art@cat: name:"],
    ["a layer name over 24 characters", "layers", { ...layer, name: "x".repeat(25) }, "layer art: name:"],
    ["a theme id with capitals", "themes", { ...theme, id: "Sage-Morning" }, "theme Sage-Morning: id:"],
    ["an event keepsake without a window", "keepsakes", { ...event, window: undefined }, "keepsake launch: an event keepsake needs a window and an event name"],
    ["an event keepsake without its name", "keepsakes", { ...event, eventName: undefined }, "keepsake launch: an event keepsake needs a window and an event name"],
    ["a window on another track", "keepsakes", { ...keepsake, window: event.window }, "keepsake days_7: only an event keepsake has a window or an event name"],
    ["a window that counts minutes", "keepsakes", { ...event, metric: "focusMinutes" }, "keepsake launch: a window counts active days only"],
    ["a window that ends before it starts", "keepsakes", { ...event, window: { from: "2026-12-24", to: "2026-11-24" } }, "keepsake launch: the window ends before it starts"],
    ["a target of nothing", "keepsakes", { ...keepsake, target: 0 }, "keepsake days_7: target:"],
    ["a picture that isn't 360 square", "keepsakes", { ...keepsake, image: { file: "k.svg", hash: HASH, w: 180, h: 180 } }, "keepsake days_7: image.w:"],
    ["a picture without its content hash", "keepsakes", { ...keepsake, image: { file: "k.svg", w: 360, h: 360 } }, "keepsake days_7: image.hash:"],
    ["art without its content hash", "options", { ...print, art: { ...art("cat"), dark: { file: "cat.dark.svg", x: 0, y: 0, w: 10, h: 10 } } }, "option art@cat: art.dark.hash:"],
  ])("drops %s with its reason, keeping the rest", (_case, list, broken, reason) => {
    const result = parseCatalog(catalogWith({ [list]: [broken] }));
    if (!result.ok) throw new Error(result.reason);
    expect(result.dropped).toHaveLength(1);
    expect(result.dropped[0]!.startsWith(reason)).toBe(true);
    expect(result.catalog[list]).toEqual([]);
    // Entries of the other lists stand.
    const others = (["layers", "options", "themes", "keepsakes"] as const).filter((name) => name !== list);
    for (const name of others) expect(result.catalog[name].length).toBeGreaterThan(0);
  });

  it("keeps the first of two entries with one id and drops the second", () => {
    const result = parseCatalog(catalogWith({ options: [print, { ...print, name: "Another cat" }, wall] }));
    if (!result.ok) throw new Error(result.reason);
    expect(result.dropped).toEqual(["option art@cat: duplicate id"]);
    expect(result.catalog.options.map((option) => option.name)).toEqual(["Cat print", "Sage walls"]);
  });

  it.each<[string, unknown, string]>([
    ["schema version 3", { ...catalogWith({}), schemaVersion: 3 }, "schemaVersion 3 is not 2"],
    ["no schema version", { ...catalogWith({}), schemaVersion: undefined }, "schemaVersion undefined is not 2"],
    ["a list that isn't one", { ...catalogWith({}), options: {} }, "options is not a list"],
    ["a list", [], "not a catalogue object"],
  ])("refuses a document with %s whole", (_case, document, reason) => {
    expect(parseCatalog(document)).toEqual({ ok: false, reason });
  });

  it("stops a built-in catalogue that can't be read with the file's name and the reason", () => {
    expect(() => loadCatalog({ ...catalogWith({}), schemaVersion: 3 })).toThrow("catalog.baseline.json: schemaVersion 3 is not 2");
  });

  it("shows English where a translation is empty or too long, and the translation elsewhere", () => {
    const result = parseCatalog(
      catalogWith({ options: [{ ...print, i18n: { de: { name: "Katzendruck" }, fr: { name: "" }, ja: { name: "x".repeat(41) } } }, wall] }),
    );
    if (!result.ok) throw new Error(result.reason);
    const names = (["de", "fr", "ja", "en"] as const).map((code) => resolveCatalog(result.catalog, code).optionsById.get("art@cat")!.name);
    expect(names).toEqual(["Katzendruck", "Cat print", "Cat print", "Cat print"]);
  });
});

describe("resolving a catalogue", () => {
  it("lists live pieces of known layers by layer order, then option order, then position, and keeps every piece by id", () => {
    const layers = [{ id: "wall", name: "Wall", order: 5 }, { id: "art", name: "Print", order: 1 }];
    const options = [
      { ...wall, id: "wall@sky", order: 0 },
      { ...print, id: "art@b", order: 1 },
      { ...print, id: "art@a", order: 1 },
      { ...print, id: "art@first", order: 0 },
      { ...print, id: "art@old", status: "archived", order: 0 },
      { ...print, id: "rug@loose", layer: "rug", order: 0 },
    ];
    const result = parseCatalog(catalogWith({ layers, options, themes: [] }));
    if (!result.ok) throw new Error(result.reason);
    const resolved = resolveCatalog(result.catalog, "en");
    expect(resolved.layers.map((entry) => entry.id)).toEqual(["art", "wall"]);
    expect(resolved.options.map((option) => option.id)).toEqual(["art@first", "art@b", "art@a", "wall@sky"]);
    expect([resolved.optionsById.has("art@old"), resolved.optionsById.has("rug@loose")]).toEqual([true, true]);
    // Every theme of the app is there, free and live, even when the catalogue names none.
    expect([...resolved.themes.values()]).toEqual([
      { id: "sage-morning", live: true, price: null },
      { id: "midnight-loft", live: true, price: null },
    ]);
  });
});

describe("the built-in catalogue", () => {
  const warn = vi.spyOn(console, "warn");
  const catalog: Catalog = builtInCatalog();
  const resolved = resolveCatalog(catalog, "en");

  it("drops nothing", () => {
    const result = parseCatalog(baseline());
    if (!result.ok) throw new Error(result.reason);
    expect(result.dropped).toEqual([]);
    expect(warn).not.toHaveBeenCalled();
  });

  it("carries the content hash of its four lists", () => {
    const { layers, options, themes, keepsakes } = baseline();
    const hash = createHash("sha256").update(JSON.stringify({ layers, options, themes, keepsakes })).digest("base64url");
    expect(catalog.hash).toBe(hash);
  });

  it("has the 18 layers with their names, numbers of pieces and prices", () => {
    const rows = resolved.layers.map((entry) => {
      const pieces = resolved.options.filter((option) => option.layer === entry.id);
      const prices = [...new Set(pieces.filter((option) => option.price !== null).map((option) => option.price))];
      return `${entry.order} ${entry.id} "${entry.name}" ${pieces.length} ${prices.join(",")}`;
    });
    expect(rows).toEqual([
      '0 wall "Wall colour" 5 120',
      '1 poster "Frame" 13 120',
      '2 art "Print" 15 120',
      '3 curtains "Curtains" 5 180',
      '4 side_lamp "Sofa lamp" 4 180',
      '5 nightstand "Nightstand" 4 180',
      '6 jar "Bean jar" 4 180',
      '7 desk_chair "Chair" 4 350',
      '8 stools "Bar stools" 4 350',
      '9 rug "Rug" 4 400',
      '10 coffee_table "Coffee table" 4 400',
      '11 coffee_items "Table decor" 6 120',
      '12 cat_bed "Cat bed" 4 400',
      '13 view "Balcony view" 5 400',
      '14 shelf "Shelf" 4 400',
      '15 desk "Desk" 4 650',
      '16 island "Kitchen island" 4 650',
      '17 sofa "Sofa" 4 750',
    ]);
  });

  it("has the wall colours, moss coming with thirty active days, and both themes free", () => {
    const walls = resolved.options
      .filter((option) => option.layer === "wall")
      .map((option) => `${option.id} "${option.name}" ${option.hex} ${option.price ?? option.keepsakeId}`);
    expect(walls).toEqual([
      'wall@sage "Sage walls" #c9d4b8 120',
      'wall@sky "Sky walls" #b9cad8 120',
      'wall@blush "Blush walls" #e8c9bd 120',
      'wall@sand "Sand walls" #e9dcc4 120',
      'wall@moss "Moss walls" #7f8f86 days_30',
    ]);
    expect(resolved.options.filter((option) => option.keepsakeId !== null).map((option) => option.id)).toEqual(["wall@moss"]);
    expect(catalog.themes.map((entry) => [entry.id, entry.price])).toEqual([
      ["sage-morning", { free: true }],
      ["midnight-loft", { free: true }],
    ]);
  });

  it("has the keepsakes of the table, the check-ins retired and the launch in its window", () => {
    const all = [...resolved.keepsakes, ...resolved.retiredKeepsakes].sort((a, b) => a.order - b.order);
    const rows = all.map(
      (entry) =>
        `${entry.order} ${entry.id} "${entry.name}" ${entry.track} ${entry.metric} ${entry.target} ${entry.coins}${entry.live ? "" : " retired"}`,
    );
    expect(rows).toEqual([
      '0 first_habit "First habit done" kept habitsCompleted 1 50',
      '1 habits_10 "Ten habits done" kept habitsCompleted 10 50',
      '2 habits_50 "Fifty habits done" kept habitsCompleted 50 80',
      '3 habits_100 "A hundred habits done" kept habitsCompleted 100 150',
      '4 habits_250 "250 habits done" kept habitsCompleted 250 200',
      '5 habits_500 "500 habits done" kept habitsCompleted 500 300',
      '6 first_focus "First focus session" focus focusSessions 1 20',
      '7 focus_1h "First focus hour" focus focusMinutes 60 50',
      '8 focus_10h "Ten focus hours" focus focusMinutes 600 100',
      '9 focus_25h "Twenty-five focus hours" focus focusMinutes 1500 150',
      '10 focus_50h "Fifty focus hours" focus focusMinutes 3000 200',
      '11 focus_100h "A hundred focus hours" focus focusMinutes 6000 300',
      '12 detox_first "First quiet day" quiet quietDays 1 40',
      '13 detox_7 "Seven quiet days" quiet quietDays 7 60',
      '14 detox_30 "Thirty quiet days" quiet quietDays 30 150',
      '15 detox_100 "A hundred quiet days" quiet quietDays 100 200',
      '16 checkin_7 "Seven check-ins" checkin activeDays 7 30 retired',
      '17 checkin_30 "Thirty check-ins" checkin activeDays 30 60 retired',
      '18 days_7 "Seven active days" together activeDays 7 30',
      '19 days_30 "Thirty active days" together activeDays 30 100',
      '20 days_100 "A hundred active days" together activeDays 100 200',
      '21 days_365 "A year of active days" together activeDays 365 300',
      '22 first_purchase "First room buy" home propsBought 1 30',
      '23 props_10 "Ten room buys" home propsBought 10 80',
      '24 props_25 "Twenty-five room buys" home propsBought 25 150',
      '25 props_50 "Fifty room buys" home propsBought 50 250',
      '26 props_75 "Seventy-five room buys" home propsBought 75 300',
      '27 first_text "First note" home textEdits 1 40',
      '28 first_share "First share" home shares 1 60',
      '29 widget_added "On your Home Screen" home widgetAdded 1 30',
      '30 launch_2026 "Grand opening" event activeDays 3 50',
    ]);
    const launch = resolved.keepsakesById.get("launch_2026")!;
    expect([launch.window, launch.eventName]).toEqual([{ from: "2026-11-24", to: "2026-12-24" }, "Launch event"]);
    expect(all.filter((entry) => entry.unit === "minutes").map((entry) => entry.id)).toEqual(["focus_1h", "focus_10h", "focus_25h", "focus_50h", "focus_100h"]);
    expect(all.some((entry) => entry.hidden)).toBe(false);
  });

  it("is translated into every other interface language, field by field", () => {
    const missing: string[] = [];
    for (const code of TRANSLATED_LANGUAGES) {
      for (const entry of catalog.layers) if (!entry.i18n[code]?.name) missing.push(`${code} layer ${entry.id}`);
      for (const entry of catalog.options) if (!entry.i18n[code]?.name) missing.push(`${code} option ${entry.id}`);
      for (const entry of catalog.keepsakes) {
        const translation = entry.i18n[code];
        if (!translation?.name || !translation.description) missing.push(`${code} keepsake ${entry.id}`);
        if (entry.eventName && !translation?.eventName) missing.push(`${code} event ${entry.id}`);
        if (entry.shareLine && !translation?.shareLine) missing.push(`${code} share line ${entry.id}`);
      }
    }
    expect(missing).toEqual([]);
  });

  it("names art for every piece but the walls, in a day and a dark version", () => {
    const pieces = catalog.options.filter((option) => option.layer !== "wall");
    expect(pieces).toHaveLength(92);
    expect(pieces.filter((option) => option.art === undefined || option.art.day.file === option.art.dark.file)).toEqual([]);
  });

  it("names every picture by its file's content hash", () => {
    const pictures = [
      ...catalog.options.flatMap((option) => (option.art ? [option.art.day, option.art.dark] : [])),
      ...catalog.keepsakes.flatMap((entry) => [entry.image, ...(entry.shelf ? [entry.shelf.image] : [])]),
    ];
    const wrong = pictures.filter((picture) => {
      const bytes = readFileSync(fileURLToPath(new URL(`../../../assets/${picture.file}`, import.meta.url)));
      return createHash("sha256").update(bytes).digest("base64url") !== picture.hash;
    });
    expect([pictures.length, wrong.map((picture) => picture.file)]).toEqual([92 * 2 + 31 * 2, []]);
  });
});
