// The build settings of a bundle built against a sync server, for tests that stand in for the
// real ones with `vi.mock(".../buildSettings", () => import(".../syncBuildSettings.testing"))`.
// It imports nothing, so a mocked module can load it before anything else.

export const REMOTE_SETTINGS_ORIGIN = "";
export const DOWNLOAD_PAGE_URL = "https://whiskly.example/download";
export const whisklySyncUrl = "http://sync.test";
export const whisklySyncSigningSecret = "";
export const whisklySyncSigningLabel = "";
export const whisklyPairingLink = "http://sync.test/you/pair";
export const WEB_LINK = "https://whiskly.example";
export const DISCORD_CLIENT_ID = "";
export const WEBSITE_URL = "https://whiskly.example";
