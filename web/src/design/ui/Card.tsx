import type { ReactNode } from "react";

interface CardProps {
  readonly children: ReactNode;
  /** "raised" floats above the paper, "sunken" is pressed into it, "accent" is tinted. */
  readonly tone?: "raised" | "sunken" | "accent";
  readonly className?: string;
  readonly padded?: boolean;
  /** Marks the card as a spot the overlay cat may sit on (its `data-cat-anchor`, e.g. "top-edge:week"). */
  readonly catAnchor?: string;
}

export function Card({ children, tone = "raised", className, padded = true, catAnchor }: CardProps) {
  return (
    <div className={["w-card", `w-card--${tone}`, padded && "w-card--padded", className].filter(Boolean).join(" ")} data-cat-anchor={catAnchor}>
      {children}
    </div>
  );
}
