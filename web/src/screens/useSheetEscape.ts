import { useEffect } from "react";

/**
 * Escape closes the sheet on top: it is caught before anything else hears it and marked handled,
 * so that the screen behind the sheet does not also go back.
 */
export function useSheetEscape(onClose: () => void): void {
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.preventDefault();
      onClose();
    };
    window.addEventListener("keydown", onKey, { capture: true });
    return () => window.removeEventListener("keydown", onKey, { capture: true });
  }, [onClose]);
}
