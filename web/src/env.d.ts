/// <reference types="vite/client" />

/** Replaced at build time by the edition's value; read it through `platform.ts`. */
declare const __IS_DESKTOP__: boolean;

/** The application's version ("1.0.2"), the shell's own; read it through `app/buildSettings.ts`. */
declare const __APP_VERSION__: string;

/**
 * Build settings, replaced at build time; read them through `app/buildSettings.ts`. An empty
 * text means that the build has none configured.
 */
declare const __REMOTE_SETTINGS_ORIGIN__: string;
declare const __DOWNLOAD_PAGE_URL__: string;
declare const __SYNC_URL__: string;
declare const __SYNC_SIGNING_SECRET__: string;
declare const __SYNC_SIGNING_LABEL__: string;
declare const __PAIRING_LINK__: string;
declare const __WEB_LINK__: string;
declare const __DISCORD_CLIENT_ID__: string;
declare const __WEBSITE_URL__: string;
