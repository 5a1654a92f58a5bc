// The system's reduced-motion preference, read where motion is planned rather than styled.

/** The live query for reduced motion, or null where the page can't ask (tests without a window). */
export function reducedMotionQuery(): MediaQueryList | null {
  return typeof window !== "undefined" && typeof window.matchMedia === "function" ? window.matchMedia("(prefers-reduced-motion: reduce)") : null;
}
