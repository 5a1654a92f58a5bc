// The menu bar item's side of the app: what it shows, worked out from the focus session, the set
// and the voice room (`menuBarState`), the user's choices of what shows beside the paw
// (`menuBarPrefsAtom`), and the host that pushes it to the shell and runs its menu
// (`MenuBarHost`, mounted once around the routes).
export {
  MENU_BAR_ACTIONS,
  MIC_GLYPH,
  MUTED_GLYPH,
  PAUSE_GLYPH,
  PEOPLE_GLYPH,
  REST_GLYPH,
  menuBarState,
  minutesLeftText,
  othersText,
  type MenuBarInputs,
  type VoiceRoomState,
} from "./menuBarState";
export { DEFAULT_MENU_BAR_PREFS, menuBarPrefsAtom, menuBarPrefsSchema, type MenuBarPrefs } from "./prefs";
export { MENU_BAR_REFRESH_MS, MENU_BAR_SETTINGS_PATH, MenuBarHost } from "./MenuBarHost";
