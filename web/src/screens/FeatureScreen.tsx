import type { LucideIcon } from "lucide-react";
import { X } from "lucide-react";
import { Page, usePresentation } from "../app/routes/presentation";
import { Button, Card, IconBadge } from "../design/ui";
import type { ColourRole } from "../design/theme";
import { useT } from "../i18n/useT";
import "./screens.css";

// The screens whose content arrives with a later feature (a habit's sheet, the friends list,
// the account): each already has its place, its presentation and its title, and its feature
// fills in the rest.

interface FeatureScreenProps {
  readonly icon: LucideIcon;
  readonly role?: ColourRole;
  readonly title: string;
  readonly line: string;
  /** A notice under the picture, such as why something isn't available here. */
  readonly notice?: string;
}

export function FeatureScreen({ icon, role = "accent", title, line, notice }: FeatureScreenProps) {
  return (
    <Page title={title} subtitle={line}>
      <Card tone="sunken" className="feature-screen__art">
        <IconBadge icon={icon} role={role} size="large" />
        {notice && <p className="feature-screen__notice">{notice}</p>}
      </Card>
    </Page>
  );
}

/** The same for screens that open as an overlay: a card floating over the current screen. */
export function FeatureOverlay({ icon, role = "accent", title, line }: FeatureScreenProps) {
  const t = useT();
  const { dismiss } = usePresentation();
  return (
    <div className="w-overlay-card" role="dialog" aria-modal="true" aria-label={title}>
      <IconBadge icon={icon} role={role} size="large" />
      <h1 className="w-overlay-card__title">{title}</h1>
      <p className="w-overlay-card__line">{line}</p>
      {dismiss && (
        <Button variant="secondary" icon={X} onClick={dismiss}>
          {t("nav.close")}
        </Button>
      )}
    </div>
  );
}
