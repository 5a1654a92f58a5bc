// The web app's build settings, fixed when the bundle is built (vite.config.ts reads them from
// the build's environment or its .env files). Nothing here can be changed at run time.

/**
 * The origin of the maker's content server that publishes the remote settings, such as
 * "https://content.example.org", or "" when the build names none; the remote settings are then
 * never fetched and the last stored copy (if any) applies.
 */
export const REMOTE_SETTINGS_ORIGIN: string = __REMOTE_SETTINGS_ORIGIN__;

/** Where a user is sent for a new build of the app when the remote settings name no link. */
export const DOWNLOAD_PAGE_URL: string = __DOWNLOAD_PAGE_URL__;
