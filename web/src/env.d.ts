/// <reference types="vite/client" />

/** Replaced at build time by the edition's value; read it through `platform.ts`. */
declare const __IS_DESKTOP__: boolean;
