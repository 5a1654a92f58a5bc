import type { CSSProperties } from "react";
import { ICON_STROKE, SIZE } from "../../design/tokens";
import { isCustomColour, type HabitColour, type HabitIcon } from "../../features/habits";
import { HABIT_ICON_PICTURES } from "./habitIcons";

// A habit's icon on a soft disc of its colour, the way it appears in every list and on its own
// screen. A colour role is painted through the theme's variable, so the badge follows light and
// dark without being drawn again; a custom colour is the user's own in both.

/** The CSS colour of a habit colour: the theme variable of a role, or the custom hex itself. */
export function habitColourCss(colour: HabitColour): string {
  if (isCustomColour(colour)) return colour;
  return `var(--${colour.replace(/[A-Z]/g, (letter) => `-${letter.toLowerCase()}`)})`;
}

interface HabitBadgeProps {
  readonly icon: HabitIcon;
  readonly colour: HabitColour;
  readonly size?: "medium" | "large";
}

export function HabitBadge({ icon, colour, size = "medium" }: HabitBadgeProps) {
  const Picture = HABIT_ICON_PICTURES[icon];
  return (
    <span className={`w-icon-badge w-icon-badge--${size}`} style={{ "--badge-colour": habitColourCss(colour) } as CSSProperties} aria-hidden="true">
      <Picture size={SIZE.icon} strokeWidth={ICON_STROKE} />
    </span>
  );
}
