import type { ReactNode } from "react";

interface CardProps {
  readonly children: ReactNode;
  /** "raised" floats above the paper, "sunken" is pressed into it, "accent" is tinted. */
  readonly tone?: "raised" | "sunken" | "accent";
  readonly className?: string;
  readonly padded?: boolean;
}

export function Card({ children, tone = "raised", className, padded = true }: CardProps) {
  return (
    <div className={["w-card", `w-card--${tone}`, padded && "w-card--padded", className].filter(Boolean).join(" ")}>
      {children}
    </div>
  );
}
