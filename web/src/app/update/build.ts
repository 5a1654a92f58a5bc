// The desktop build number of the running app. The shell hands it to every page of the main
// window before the page's own scripts run; it is what the force-update rule and the native
// updater compare against.

declare global {
  interface Window {
    /** Set by the shell's initialization script; absent in a plain browser. */
    readonly __WHISKLY_DESKTOP_BUILD__?: unknown;
  }
}

/** The desktop build number, or 0 when the page wasn't given one (a plain browser). */
export function currentBuild(): number {
  const build = typeof window === "undefined" ? undefined : window.__WHISKLY_DESKTOP_BUILD__;
  return typeof build === "number" && Number.isFinite(build) ? build : 0;
}
