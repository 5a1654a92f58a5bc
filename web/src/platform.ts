// Build-time facts about the edition being built. Because the values are compile-time constants,
// the bundler drops the other edition's branches, so code that only the phone or only the
// desktop needs does not ship in the other bundle.

/** True in the desktop edition, which the shell embeds and shows in its windows. */
export const IS_DESKTOP: boolean = __IS_DESKTOP__;

/**
 * Whether this build can lock other apps (the screen-time detox). Neither the desktop nor a
 * browser can, so the routes under "/lock" stay inert and no detox habit is offered.
 */
export const CAN_LOCK_APPS = false;

/**
 * Whether first run goes through the phone's onboarding steps. The desktop goes to the sign-in
 * gate instead: the cat, habits and room come from the phone the user pairs with.
 */
export const ONBOARDS: boolean = !IS_DESKTOP;
