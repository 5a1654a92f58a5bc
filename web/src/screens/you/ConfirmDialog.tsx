import type { LucideIcon } from "lucide-react";
import { useEffect, useId } from "react";
import { createPortal } from "react-dom";
import { Button, IconBadge } from "../../design/ui";
import { useT } from "../../i18n/useT";
import "./confirm.css";

// A question before something that can't be undone (signing a device out, deleting data): a
// card over the screen that says exactly what will be lost, with the action and a way out.
// Escape and a click beside the card are the way out too. It is drawn at the end of the page,
// above everything and after every other control, wherever the screen asks the question.

interface ConfirmDialogProps {
  readonly icon: LucideIcon;
  readonly title: string;
  readonly message: string;
  /** The confirming button's text: the action itself, never a bare "OK". */
  readonly action: string;
  /** True while the action runs: both buttons wait for it. */
  readonly busy?: boolean;
  readonly onConfirm: () => void;
  readonly onCancel: () => void;
}

export function ConfirmDialog({ icon, title, message, action, busy = false, onConfirm, onCancel }: ConfirmDialogProps) {
  const t = useT();
  const titleId = useId();
  const messageId = useId();
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || busy) return;
      // The dialog's Escape must not also leave the screen behind it.
      event.preventDefault();
      onCancel();
    };
    window.addEventListener("keydown", onKey, { capture: true });
    return () => window.removeEventListener("keydown", onKey, { capture: true });
  }, [busy, onCancel]);

  return createPortal(
    <div className="w-layer w-layer--overlay">
      {/* A click beside the card cancels too; the dialog's own Cancel is the one to announce. */}
      <button type="button" className="w-layer__scrim" aria-hidden="true" tabIndex={-1} onClick={busy ? undefined : onCancel} />
      <div className="w-overlay-card confirm" role="alertdialog" aria-modal="true" aria-labelledby={titleId} aria-describedby={messageId}>
        <IconBadge icon={icon} role="danger" size="large" />
        <h2 className="w-overlay-card__title" id={titleId}>
          {title}
        </h2>
        <p className="w-overlay-card__line" id={messageId}>
          {message}
        </p>
        <div className="confirm__buttons">
          {/* The safe choice has the focus, so a stray Enter loses nothing. */}
          <Button variant="secondary" autoFocus disabled={busy} onClick={onCancel}>
            {t("confirm.cancel")}
          </Button>
          <Button className="confirm__action" disabled={busy} onClick={onConfirm}>
            {action}
          </Button>
        </div>
      </div>
    </div>,
    document.body,
  );
}
