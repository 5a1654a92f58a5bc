// The chat-client presence: what the user's activity says, worked out from the focus session, the
// set and the voice room (`discordPresence`), and the host that pushes it to the shell
// (`PresenceHost`, mounted once around the routes).
export {
  PRESENCE_IMAGE,
  PRESENCE_SETTINGS,
  PRODUCT_NAME,
  discordPresence,
  presenceSettings,
  type PresenceInputs,
  type PresenceSettings,
} from "./discordPresence";
export { PresenceHost } from "./PresenceHost";
