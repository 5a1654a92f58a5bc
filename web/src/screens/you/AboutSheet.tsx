import { Info } from "lucide-react";
import { useId } from "react";
import { createPortal } from "react-dom";
import { aboutLine, useRunningOta } from "../../app/update/runningOta";
import { Button, IconBadge } from "../../design/ui";
import { IN_SHELL } from "../../features/desktop";
import { useT } from "../../i18n/useT";
import { useSheetEscape } from "../useSheetEscape";
import "./about.css";

// Which Whiskly this is: the version, in the shell its build, and the web bundle that runs, with
// the bundle's id as text a user can select and paste into a support message.

export function AboutSheet({ onClose }: { readonly onClose: () => void }) {
  const t = useT();
  const titleId = useId();
  const running = useRunningOta();
  useSheetEscape(onClose);

  return createPortal(
    <div className="w-layer w-layer--overlay">
      <button type="button" className="w-layer__scrim" aria-hidden="true" tabIndex={-1} onClick={onClose} />
      <div className="w-overlay-card about" role="dialog" aria-modal="true" aria-labelledby={titleId}>
        <IconBadge icon={Info} role="accent" size="large" />
        <h2 className="w-overlay-card__title" id={titleId}>
          {t("you.about")}
        </h2>
        <p className="w-overlay-card__line about__line">{aboutLine(t("ui.app.name"), running, IN_SHELL)}</p>
        {running && <p className="about__id">{running.id}</p>}
        <Button variant="secondary" autoFocus onClick={onClose}>
          {t("nav.close")}
        </Button>
      </div>
    </div>,
    document.body,
  );
}
