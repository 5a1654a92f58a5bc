import { Check, Copy } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { MOTION } from "../../design/tokens";
import { Button } from "../../design/ui";
import { useT } from "../../i18n/useT";

// The QR code's link for a phone that can't scan it, such as a browser on this same computer:
// copied to the clipboard, or shown to copy by hand where the clipboard refuses.

type Outcome = { readonly kind: "copied"; readonly text: string } | { readonly kind: "refused" };

/** False when the page may not write to the clipboard, or has none (outside a secure origin). */
async function writeToClipboard(text: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}

/** `text` is the link on screen now, or null while there is none. */
export function CopyLink({ text }: { readonly text: string | null }) {
  const t = useT();
  const [outcome, setOutcome] = useState<Outcome | null>(null);
  const shownLink = useRef<HTMLParagraphElement>(null);

  // The confirmation is brief; a refusal stays, since the link shown is then the way to copy.
  useEffect(() => {
    if (outcome?.kind !== "copied") return;
    const timer = setTimeout(() => setOutcome(null), MOTION.toast);
    return () => clearTimeout(timer);
  }, [outcome]);

  const refused = outcome?.kind === "refused" && text !== null;
  // Selected already, the link needs only the copy keys.
  useEffect(() => {
    if (refused && shownLink.current !== null) window.getSelection()?.selectAllChildren(shownLink.current);
  }, [refused, text]);

  const copy = async (link: string) => {
    setOutcome((await writeToClipboard(link)) ? { kind: "copied", text: link } : { kind: "refused" });
  };

  // A confirmation speaks of the link it copied, never of a newer code's.
  const copied = outcome?.kind === "copied" && outcome.text === text;
  const status = copied ? t("welcome.pairing.copied") : refused ? t("welcome.pairing.copyRefused") : "";
  return (
    <div className="gate__copy">
      <Button variant="quiet" icon={copied ? Check : Copy} disabled={text === null} onClick={() => text !== null && void copy(text)}>
        {t("welcome.pairing.copyLink")}
      </Button>
      {/* Always in the page, so that what appears in it is announced. The brief confirmation
          floats below the button rather than push the gate about. */}
      <p className={refused ? "gate__copy-status" : "gate__copy-status gate__copy-status--floating"} role="status">
        {status}
      </p>
      {refused && (
        <p ref={shownLink} className="gate__link">
          {text}
        </p>
      )}
    </div>
  );
}
