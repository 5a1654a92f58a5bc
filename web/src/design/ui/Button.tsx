import type { LucideIcon } from "lucide-react";
import type { ButtonHTMLAttributes, ReactNode } from "react";
import { ICON_STROKE, SIZE } from "../tokens";

interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  readonly variant?: "primary" | "secondary" | "quiet";
  readonly icon?: LucideIcon;
  /** "end" for icons that point onwards, such as an arrow. */
  readonly iconAt?: "start" | "end";
  readonly children: ReactNode;
}

export function Button({ variant = "primary", icon: Icon, iconAt = "start", children, className, type = "button", ...rest }: ButtonProps) {
  const icon = Icon && <Icon size={SIZE.icon} strokeWidth={ICON_STROKE} aria-hidden="true" />;
  return (
    <button type={type} className={["w-button", `w-button--${variant}`, className].filter(Boolean).join(" ")} {...rest}>
      {iconAt === "start" && icon}
      <span>{children}</span>
      {iconAt === "end" && icon}
    </button>
  );
}

interface IconButtonProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, "children"> {
  readonly icon: LucideIcon;
  /** The spoken name; the button shows only its icon. */
  readonly label: string;
}

export function IconButton({ icon: Icon, label, className, type = "button", ...rest }: IconButtonProps) {
  return (
    <button type={type} className={["w-icon-button", className].filter(Boolean).join(" ")} aria-label={label} title={label} {...rest}>
      <Icon size={SIZE.icon} strokeWidth={ICON_STROKE} aria-hidden="true" />
    </button>
  );
}
