// The faces the screens are set in. The splash waits for them (or for them to fail), so that the
// first screen appears in its own type instead of re-flowing a moment later.

/** The rounded sans in its four weights, and the handwriting face. */
export const APP_FONTS = ["400 1em Caveat", "500 1em Nunito", "600 1em Nunito", "700 1em Nunito", "800 1em Nunito"] as const;

/**
 * Loads every face; resolves once each has loaded or failed. A face that fails is only logged:
 * the text then shows in the fallback face, which is better than no screen.
 */
export async function loadAppFonts(fonts: Pick<FontFaceSet, "load"> | undefined = globalThis.document?.fonts): Promise<void> {
  if (!fonts) return;
  const results = await Promise.allSettled(APP_FONTS.map((font) => fonts.load(font)));
  results.forEach((result, index) => {
    if (result.status === "rejected") console.warn(`[root] font ${APP_FONTS[index]} failed to load`, result.reason);
  });
}
