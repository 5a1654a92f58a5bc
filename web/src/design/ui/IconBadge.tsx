import type { LucideIcon } from "lucide-react";
import type { CSSProperties } from "react";
import type { ColourRole } from "../theme";
import { ICON_STROKE, SIZE } from "../tokens";

// An icon on a soft disc of one of the colour roles, as list rows and empty states show them.

function roleVariable(role: ColourRole): string {
  return `var(--${role.replace(/[A-Z]/g, (letter) => `-${letter.toLowerCase()}`)})`;
}

interface IconBadgeProps {
  readonly icon: LucideIcon;
  readonly role?: ColourRole;
  readonly size?: "medium" | "large";
}

export function IconBadge({ icon: Icon, role = "accent", size = "medium" }: IconBadgeProps) {
  return (
    <span className={`w-icon-badge w-icon-badge--${size}`} style={{ "--badge-colour": roleVariable(role) } as CSSProperties} aria-hidden="true">
      <Icon size={SIZE.icon} strokeWidth={ICON_STROKE} />
    </span>
  );
}
