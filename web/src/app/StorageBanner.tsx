import { useT } from "../i18n/useT";
import { storageFallbackReason } from "../storage";

// When the browser storage can't be opened the app runs on a memory store; the user must know
// that nothing they do is kept, on every screen, for as long as it lasts.
export function StorageBanner() {
  const t = useT();
  if (storageFallbackReason() === null) return null;
  return (
    <div className="storage-banner" role="alert">
      {t("storage.memoryBanner")}
    </div>
  );
}
