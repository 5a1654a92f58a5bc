// Build-time facts about the edition being built. Because the value is a compile-time constant,
// the bundler drops the other edition's branches, so code that only the phone or only the
// desktop needs does not ship in the other bundle.

/** True in the desktop edition, which the shell embeds and shows in its windows. */
export const IS_DESKTOP: boolean = __IS_DESKTOP__;
