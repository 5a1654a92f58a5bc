import { describe, expect, it } from "vitest";
import { THEMES, type Theme, type ThemeId, widgetPalette } from "../../../design/theme";
import { translatorFor } from "../../../i18n";
import { at } from "../../habits/testing";
import { COAT_IDS } from "../../cat";
import {
  desktopWidgetPayload,
  desktopWidgetPrefsSchema,
  neutralPresentation,
  poseUrl,
  resolveWidgetPresentation,
  wantedKinds,
  WIDGET_STALE_AFTER_MS,
  widgetLinkPath,
  type WidgetSnapshot,
} from "./desktopWidgets";

const en = translatorFor("en");
const TODAY = "2026-03-11";
const NOW = at(TODAY, 9, 30);

function snapshot(changes: Partial<WidgetSnapshot> = {}): WidgetSnapshot {
  return {
    onboardingDone: true,
    dayBoundaryHour: 4,
    cat: { name: "Miso", color: "orange" },
    themeId: "sage-morning",
    streak: { current: 5, best: 9, lastQualifiedDay: "2026-03-10" },
    todaysHabits: [
      { id: "read", name: "Read", done: true },
      { id: "walk & talk", name: "Walk", done: false },
      { id: "water", name: "Water", done: false },
    ],
    hasHabits: true,
    tomorrow: { day: "2026-03-12", habits: [{ id: "yoga", name: "Yoga" }] },
    updatedAt: NOW,
    ...changes,
  };
}

const allDone = [
  { id: "read", name: "Read", done: true },
  { id: "walk", name: "Walk", done: true },
];

describe("resolveWidgetPresentation", () => {
  it.each([
    ["three habits, one done", snapshot(), NOW, { state: "progress", pose: "sit", headline: "1 of 3", caption: "done", done: 1, total: 3, tapUrl: "whiskly://habits?highlight=walk%20%26%20talk", label: "Whiskly. 1 of 3 done. Next: Walk." }],
    ["kept, last counted yesterday", snapshot({ todaysHabits: allDone }), NOW, { state: "kept", pose: "sleep", headline: "Kept", caption: "5-day streak", day: 5, label: "Whiskly. Kept. 5-day streak.", tapUrl: "whiskly://" }],
    ["kept, last counted today", snapshot({ todaysHabits: allDone, streak: { current: 6, best: 9, lastQualifiedDay: TODAY } }), NOW, { state: "kept", caption: "6-day streak", day: 6 }],
    ["kept, last counted three days ago", snapshot({ todaysHabits: allDone, streak: { current: 5, best: 9, lastQualifiedDay: "2026-03-08" } }), NOW, { state: "kept", caption: "1-day streak", day: 1 }],
    ["kept, never counted", snapshot({ todaysHabits: allDone, streak: { current: 5, best: 9, lastQualifiedDay: "" } }), NOW, { state: "kept", day: 1 }],
    ["nothing scheduled today", snapshot({ todaysHabits: [] }), NOW, { state: "rest", pose: "sleep", headline: "Rest day", caption: "Rest counts.", label: "Whiskly. Nothing scheduled today. Rest counts.", total: 0 }],
    ["no active habits, although some are listed", snapshot({ hasHabits: false }), NOW, { state: "empty", pose: "sit", headline: "No habits yet", caption: "Tap to add one.", label: "Whiskly. No habits yet. Opens Whiskly to add one." }],
    ["48 hours old", snapshot({ updatedAt: NOW - WIDGET_STALE_AFTER_MS }), NOW, { state: "progress" }],
    ["48 hours and 1 ms old", snapshot({ updatedAt: NOW - WIDGET_STALE_AFTER_MS - 1 }), NOW, { state: "stale", pose: "sleep", headline: "Zzz", caption: "Miso is napping.", label: "Whiskly. Miso is napping. Open to say hi." }],
  ] as const)("%s", (_what, input, now, expected) => {
    expect(resolveWidgetPresentation(input, now, en)).toMatchObject(expected);
  });

  it("is neutral before onboarding and without a snapshot: the classical coat in its box", () => {
    const neutral = { state: "neutral", themeId: null, coat: "classical", pose: "box", catName: "", done: 0, total: 0, remaining: [], day: 0, headline: "", caption: "Tap to meet your cat.", label: "Whiskly. Tap to meet your cat.", tapUrl: "whiskly://" };
    expect(resolveWidgetPresentation(null, NOW, en)).toEqual(neutral);
    expect(resolveWidgetPresentation(snapshot({ onboardingDone: false }), NOW, en)).toEqual(neutral);
    expect(poseUrl("classical", "box")).toMatch(/\/classical\/loaf\.svg\b/);
  });

  it("lists today's remaining habits in order with the common fields", () => {
    const shown = resolveWidgetPresentation(snapshot({ cat: { name: "Miso", color: null } }), NOW, en);
    expect(shown.remaining).toEqual([
      { id: "walk & talk", name: "Walk" },
      { id: "water", name: "Water" },
    ]);
    expect(shown).toMatchObject({ themeId: "sage-morning", coat: "classical", catName: "Miso" });
  });

  it("reads a snapshot of yesterday with nothing ticked since: tomorrow's list if it was for today", () => {
    const yesterday = at("2026-03-10", 21);
    expect(resolveWidgetPresentation(snapshot({ updatedAt: yesterday, tomorrow: { day: TODAY, habits: [{ id: "yoga", name: "Yoga" }] } }), NOW, en)).toMatchObject({
      state: "progress",
      done: 0,
      total: 1,
      remaining: [{ id: "yoga", name: "Yoga" }],
    });
    // A snapshot whose tomorrow is not today falls back to its own list, none of it done.
    expect(resolveWidgetPresentation(snapshot({ updatedAt: at("2026-03-09", 21), tomorrow: { day: "2026-03-10", habits: [] } }), NOW, en)).toMatchObject({ done: 0, total: 3 });
  });

  it("counts 03:59 as the day before and 04:00 as the new day", () => {
    const evening = snapshot({ updatedAt: at(TODAY, 3, 59), tomorrow: { day: TODAY, habits: [{ id: "yoga", name: "Yoga" }] } });
    expect(resolveWidgetPresentation(evening, at(TODAY, 3, 59, ), en)).toMatchObject({ total: 3, done: 1 });
    expect(resolveWidgetPresentation(evening, at(TODAY, 4, 0), en)).toMatchObject({ total: 1, done: 0, remaining: [{ id: "yoga", name: "Yoga" }] });
  });

  it("speaks the language it is given, at the moment it is asked", () => {
    const de = translatorFor("de");
    expect(neutralPresentation(de).caption).toBe(de("widget.neutral.caption"));
    expect(neutralPresentation(de).caption).not.toBe(neutralPresentation(en).caption);
    expect(resolveWidgetPresentation(snapshot(), NOW, de).headline).toBe("1 von 3");
  });
});

describe("the desktop payload", () => {
  const presentation = resolveWidgetPresentation(snapshot(), NOW, en);

  it.each([
    ["a theme, light system", "midnight-loft", false, widgetPalette("midnight-loft")],
    ["a theme, dark system", "sage-morning", true, widgetPalette("sage-morning")],
    ["no theme, light system", null, false, { paper: "#F4ECE0", ink: "#2B2620", inkSecondary: "#574F45" }],
    ["no theme, dark system", null, true, { paper: "#1D1A16", ink: "#F3ECE0", inkSecondary: "#CBC1B2" }],
    ["a theme this version does not know", "neon", true, { paper: "#1D1A16", ink: "#F3ECE0", inkSecondary: "#CBC1B2" }],
  ])("colours the card for %s", (_what, themeId, dark, palette) => {
    expect(desktopWidgetPayload({ ...presentation, themeId }, dark).palette).toEqual(palette);
  });

  it("refuses a theme colour that is not a hex colour", () => {
    const odd: Record<ThemeId, Theme> = { ...THEMES, "sage-morning": { ...THEMES["sage-morning"], palette: { ...THEMES["sage-morning"].palette, accent: "red; background: url(x)" } } };
    expect(() => widgetPalette("sage-morning", odd)).toThrow("widget palette expects hex colours, got red; background: url(x)");
    for (const colour of Object.values(widgetPalette("midnight-loft"))) expect(colour).toMatch(/^#[0-9A-F]{6}$/i);
  });

  it("carries the cat's still and the bold face as files of the bundle", () => {
    const payload = desktopWidgetPayload(presentation, false);
    expect(payload.poseUrl).toMatch(/\/orange\/sit\.svg\b/);
    expect(payload.fonts.body).toMatch(/nunito-latin-700-normal.*\.woff2\b/);
    expect(payload).toMatchObject({ state: "progress", headline: "1 of 3" });
  });

  it.each(COAT_IDS)("has the sit, sleep and loaf stills of the %s coat", (coat) => {
    expect(poseUrl(coat, "sit")).toMatch(new RegExp(`/${coat}/sit\\.svg\\b`));
    expect(poseUrl(coat, "sleep")).toMatch(new RegExp(`/${coat}/sleep\\.svg\\b`));
    expect(poseUrl(coat, "box")).toMatch(new RegExp(`/${coat}/loaf\\.svg\\b`));
  });

  it("has no still for a coat it does not know", () => {
    expect(poseUrl("tartan", "sit")).toBeNull();
  });
});

describe("links and switches", () => {
  it.each([
    ["whiskly://habits?highlight=a%20b", "/habits?highlight=a%20b"],
    ["whiskly://", "/"],
    ["  whiskly://habits  ", "/habits"],
    ["whiskly:////x", "/x"],
    ["https://x", "/"],
    ["WHISKLY://habits", "/"],
    ["", "/"],
  ])("%j leads to %j", (link, path) => {
    expect(widgetLinkPath(link)).toBe(path);
  });

  it("turns the switches into kinds in the fixed order, each switch falling back on its own", () => {
    expect(wantedKinds(desktopWidgetPrefsSchema.parse({}))).toEqual([]);
    expect(wantedKinds(desktopWidgetPrefsSchema.parse({ today: true, cat: true }))).toEqual(["cat", "today"]);
    expect(wantedKinds(desktopWidgetPrefsSchema.parse({ today: true, cat: "yes" }))).toEqual(["today"]);
  });
});
