export {
  APPEARANCES,
  DEFAULT_SETTINGS,
  OWNER_NAME_MAX_LENGTH,
  settingsAtom,
  settingsSchema,
  themeIdAtom,
  themeIdSchema,
  type Appearance,
  type Settings,
} from "./settings";
