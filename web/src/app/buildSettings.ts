// The web app's build settings, fixed when the bundle is built (vite.config.ts reads them from
// the build's environment or its .env files). Nothing here can be changed at run time.

/**
 * The origin of the maker's content server that publishes the remote settings, such as
 * "https://content.example.org", or "" when the build names none; the remote settings are then
 * never fetched and the last stored copy (if any) applies.
 */
export const REMOTE_SETTINGS_ORIGIN: string = __REMOTE_SETTINGS_ORIGIN__;

/** The application's version, the same as the shell's ("1.0.2"). */
export const APP_VERSION: string = __APP_VERSION__;

/** Where a user is sent for a new build of the app when the remote settings name no link. */
export const DOWNLOAD_PAGE_URL: string = __DOWNLOAD_PAGE_URL__;

/**
 * The sync server's base URL without trailing slashes, or "" when the build names none: then
 * nothing is synchronised and the desktop cannot sign in.
 */
export const whisklySyncUrl: string = __SYNC_URL__.replace(/\/+$/, "");

/** The request-signing secret shared with the sync server (a 43-character base64url text), or "". */
export const whisklySyncSigningSecret: string = __SYNC_SIGNING_SECRET__;

/** The fixed 8-character label signed together with the device id, the same on the server. */
export const whisklySyncSigningLabel: string = __SYNC_SIGNING_LABEL__;

/** The web link a pairing QR code opens on the phone; the code follows it after "#". */
export const whisklyPairingLink: string = __PAIRING_LINK__;

/** The product's web page, which ends every share card's caption, such as "https://whiskly.app". */
export const WEB_LINK: string = __WEB_LINK__;

/**
 * The chat application the user's activity is shown as (decimal digits), or "" when the build
 * names none: then no activity is shown.
 */
export const DISCORD_CLIENT_ID: string = __DISCORD_CLIENT_ID__;

/** The product's website (https), which the activity's one button opens, such as "https://whiskly.app". */
export const WEBSITE_URL: string = __WEBSITE_URL__;
