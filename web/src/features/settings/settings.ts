import { z } from "zod";
import { DEFAULT_THEME_ID, THEME_IDS, type ThemeId } from "../../design/theme";
import { LANGUAGES } from "../../i18n/languages";
import { persistedAtom, storageKeys } from "../../storage";

// The user's settings record and the stored colour theme. The language and appearance fall back
// on their own: a value written by a newer version that this one doesn't know (a language added
// later, say) resets only that field, not the user's other choices.

export const OWNER_NAME_MAX_LENGTH = 12;

export const APPEARANCES = ["system", "light", "dark"] as const;
export type Appearance = (typeof APPEARANCES)[number];

export const settingsSchema = z.object({
  sounds: z.boolean().default(true),
  haptics: z.boolean().default(true),
  leftHanded: z.boolean().default(false),
  pinIntention: z.boolean().default(true),
  // Counted in code points rather than UTF-16 units, so that an emoji such as 🐱 counts once.
  ownerName: z
    .string()
    .refine((name) => Array.from(name).length <= OWNER_NAME_MAX_LENGTH)
    .catch(""),
  classicTabBar: z.boolean().default(false),
  neatLines: z.boolean().default(true),
  language: z.enum(["system", ...LANGUAGES]).catch("system"),
  appearance: z.enum(APPEARANCES).catch("system"),
});

export type Settings = z.output<typeof settingsSchema>;

export const DEFAULT_SETTINGS: Readonly<Settings> = Object.freeze(settingsSchema.parse({}));

export const settingsAtom = persistedAtom(storageKeys.settings, settingsSchema, DEFAULT_SETTINGS);

export const themeIdSchema = z.enum(THEME_IDS);

export const themeIdAtom = persistedAtom<ThemeId>(storageKeys.themeId, themeIdSchema, DEFAULT_THEME_ID);
