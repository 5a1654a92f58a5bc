// The chat-client presence settings, checked when the bundle is built. A bad value fails the build
// instead of shipping an app whose activity the chat client turns down, or whose link button
// opens something other than the product's own site over https.

export const DEFAULT_WEBSITE_URL = "https://whiskly.app";

/**
 * The chat application's identifier: decimal digits, or "" (the default) to leave the presence
 * off. Surrounding blanks from an .env file are forgiven; anything else is refused.
 */
export function discordClientIdSetting(value: string | undefined): string {
  const id = (value ?? "").trim();
  if (id !== "" && !/^[0-9]+$/.test(id)) {
    throw new Error(`WHISKLY_DISCORD_CLIENT_ID must be decimal digits (or empty to turn the presence off), not "${value}"`);
  }
  return id;
}

/** The product's website for the presence button: an https address with a host name. */
export function websiteUrlSetting(value: string | undefined): string {
  const text = (value ?? "").trim() || DEFAULT_WEBSITE_URL;
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    throw new Error(`WHISKLY_WEBSITE_URL must be an https address, not "${text}"`);
  }
  if (url.protocol !== "https:" || url.hostname === "") {
    throw new Error(`WHISKLY_WEBSITE_URL must be an https address, not "${text}"`);
  }
  return text;
}
