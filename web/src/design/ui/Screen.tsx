import type { ReactNode } from "react";

// A screen's page: its own scrolling column, kept clear of the window's title bar at the top and,
// on the tab screens, of the tab bar at the bottom. The screen itself doesn't scroll: its top is
// the title bar's band, and the column scrolls in the area below it.

interface ScreenProps {
  readonly children: ReactNode;
  /** "tab" leaves room for the tab bar; "sheet" lives inside a dialog, which is its landmark. */
  readonly kind?: "tab" | "stack" | "sheet";
  readonly className?: string;
  readonly label?: string;
}

export function Screen({ children, kind = "stack", className, label }: ScreenProps) {
  const classes = ["w-screen", `w-screen--${kind}`, className].filter(Boolean).join(" ");
  const column = <div className="w-screen__column">{children}</div>;
  return kind === "sheet" ? (
    <div className={classes}>{column}</div>
  ) : (
    <main className={classes} aria-label={label}>
      <div className="w-screen__scroll">{column}</div>
    </main>
  );
}

interface ScreenHeaderProps {
  readonly title: string;
  readonly titleId?: string;
  readonly subtitle?: string;
  /** Before the title: the back button of a stack screen. */
  readonly leading?: ReactNode;
  /** After the title: the "You" button, a close button. */
  readonly trailing?: ReactNode;
  /** A small line above the title, such as today's date. */
  readonly eyebrow?: string;
  /** Marks the title as a spot the overlay cat may sit on (its `data-cat-anchor`). */
  readonly catAnchor?: string;
}

export function ScreenHeader({ title, titleId, subtitle, leading, trailing, eyebrow, catAnchor }: ScreenHeaderProps) {
  const text = (
    <div className="w-header__text" data-cat-anchor={catAnchor}>
      {eyebrow && <p className="w-header__eyebrow">{eyebrow}</p>}
      <h1 className="w-header__title" id={titleId}>
        {title}
      </h1>
      {subtitle && <p className="w-header__subtitle">{subtitle}</p>}
    </div>
  );
  // A stack screen's back button gets a row of its own above the title; a button that only
  // accompanies the title (the "You" button) sits beside it.
  if (leading) {
    return (
      <header className="w-header">
        <div className="w-header__bar">
          {leading}
          {trailing}
        </div>
        {text}
      </header>
    );
  }
  return (
    <header className="w-header">
      <div className="w-header__inline">
        {text}
        {trailing}
      </div>
    </header>
  );
}

/** A titled group of content on a screen. */
export function Section({ title, children, aside }: { readonly title?: string; readonly children: ReactNode; readonly aside?: ReactNode }) {
  return (
    <section className="w-section">
      {title && (
        <div className="w-section__head">
          <h2 className="w-section__title">{title}</h2>
          {aside}
        </div>
      )}
      {children}
    </section>
  );
}

/** A note in the handwriting face, as if the cat had scribbled it. */
export function HandNote({ children }: { readonly children: ReactNode }) {
  return <p className="w-hand-note">{children}</p>;
}
