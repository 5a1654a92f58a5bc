import { z } from "zod";
import { persistedAtom, storageKeys } from "../../../storage";

// What the user chose to show beside the paw in the menu bar. Each switch falls back to its own
// default on its own, so one unreadable field doesn't undo the user's other choices.

export const menuBarPrefsSchema = z.object({
  /** The focus countdown, the paused time, or the rest glyph. */
  focusTimer: z.boolean().catch(true).default(true),
  /** The microphone glyph while in a voice room. */
  mic: z.boolean().catch(true).default(true),
  /** The people glyph with the room's head count. */
  people: z.boolean().catch(false).default(false),
});

export type MenuBarPrefs = z.output<typeof menuBarPrefsSchema>;

export const DEFAULT_MENU_BAR_PREFS: Readonly<MenuBarPrefs> = Object.freeze(menuBarPrefsSchema.parse({}));

export const menuBarPrefsAtom = persistedAtom<MenuBarPrefs>(storageKeys.menuBar, menuBarPrefsSchema, DEFAULT_MENU_BAR_PREFS);
