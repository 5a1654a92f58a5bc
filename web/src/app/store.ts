import { createStore } from "jotai/vanilla";

/**
 * The app's one jotai store. The root hands it to React, and the long-lived services that run
 * outside components (the clock, the engines) read and write the same cells through it.
 */
export const appJotaiStore = createStore();

export type AppJotaiStore = typeof appJotaiStore;
