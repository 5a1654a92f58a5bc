import type { RemoteSettings } from "./remoteSettings";

// The force-update rule: the maker can retire old builds of the app by raising the lowest build
// it still supports. A running build below it shows the update notice instead of the app.

/**
 * The link to a newer build when this one must be updated, or null when it may go on.
 *
 * `build` is the running desktop build number, 0 when it isn't known (a plain browser, or a shell
 * that did not hand one over): an unknown build is never held back, and neither is any build
 * while the settings name no lowest build.
 */
export function forceUpdateUrl(settings: RemoteSettings, build: number, defaultUrl: string): string | null {
  const lowest = settings.min_desktop_build;
  if (!(build > 0) || lowest === undefined || build >= lowest) return null;
  return settings.desktop_download_url ?? defaultUrl;
}
