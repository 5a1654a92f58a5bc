import { Gift } from "lucide-react";
import type { CSSProperties, Ref } from "react";
import { PawMark } from "../PawMark";
import { HabitBadge, habitColourCss } from "../habit/HabitBadge";
import { CARD_SIZES, type CardFormat } from "./cardImage";
import type { CardContent } from "./cardContent";

// The card itself, laid out at the size of the picture it becomes (1080 pixels wide). It is
// painted with the current theme, so a card saved at night is a night card.

interface ShareCardProps {
  readonly content: CardContent;
  readonly format: CardFormat;
  readonly cardRef?: Ref<HTMLDivElement>;
}

export function ShareCard({ content, format, cardRef }: ShareCardProps) {
  const { width, height } = CARD_SIZES[format];
  if (content.kind === "focus") {
    // A focus card belongs to no habit; it wears the accent, with the time on a ring.
    const focusStyle = { width, height, "--habit-colour": "var(--accent)" } as CSSProperties;
    return (
      <div ref={cardRef} className={`share-card share-card--${format} share-card--focus`} style={focusStyle}>
        <div className="share-card__paper">
          <p className="share-card__eyebrow">{content.eyebrow}</p>
          <div className="share-card__focus-ring">
            <span className="share-card__figure">{content.figure}</span>
          </div>
          <p className="share-card__line">{content.line}</p>
          <p className="share-card__caption">{content.caption}</p>
        </div>
      </div>
    );
  }
  if (content.kind === "keepsake") {
    // A keepsake wears the beans' colour, with its gift in the middle.
    const keepsakeStyle = { width, height, "--habit-colour": "var(--coin)" } as CSSProperties;
    return (
      <div ref={cardRef} className={`share-card share-card--${format} share-card--keepsake`} style={keepsakeStyle}>
        <div className="share-card__paper">
          <p className="share-card__eyebrow">{content.eyebrow}</p>
          <div className="share-card__focus-ring" aria-hidden="true">
            <Gift className="share-card__gift" strokeWidth={1.5} />
          </div>
          <h2 className="share-card__name">{content.name}</h2>
          <p className="share-card__line">{content.line}</p>
          {content.cameWith && <p className="share-card__line">{content.cameWith}</p>}
          <p className="share-card__date">{content.date}</p>
          <p className="share-card__caption">{content.caption}</p>
        </div>
      </div>
    );
  }
  if (content.kind === "week") {
    // The week wears the accent too: its three figures in a row, then the verdict.
    const weekStyle = { width, height, "--habit-colour": "var(--accent)" } as CSSProperties;
    return (
      <div ref={cardRef} className={`share-card share-card--${format} share-card--week`} style={weekStyle}>
        <div className="share-card__paper">
          <p className="share-card__eyebrow">{content.eyebrow}</p>
          <h2 className="share-card__name">{content.range}</h2>
          <dl className="share-card__figures">
            {content.figures.map((figure) => (
              <div key={figure.label} className="share-card__figure-cell">
                <dt>{figure.label}</dt>
                <dd>{figure.value}</dd>
              </div>
            ))}
          </dl>
          {content.line && <p className="share-card__line">{content.line}</p>}
          <p className="share-card__caption">{content.caption}</p>
        </div>
      </div>
    );
  }
  if (content.kind === "year") {
    const yearStyle = { width, height, "--habit-colour": "var(--coin)" } as CSSProperties;
    return (
      <div ref={cardRef} className={`share-card share-card--${format} share-card--year`} style={yearStyle}>
        <div className="share-card__paper">
          <p className="share-card__eyebrow">{content.eyebrow}</p>
          <h2 className="share-card__name">{content.title}</h2>
          <ul className="share-card__year-lines">
            {content.lines.map((line) => (
              <li key={line}>{line}</li>
            ))}
          </ul>
          {content.closing && <p className="share-card__line">{content.closing}</p>}
          <p className="share-card__caption">{content.caption}</p>
        </div>
      </div>
    );
  }
  const style = { width, height, "--habit-colour": habitColourCss(content.habit.color) } as CSSProperties;
  return (
    <div ref={cardRef} className={`share-card share-card--${format} share-card--${content.kind}`} style={style}>
      <div className="share-card__paper">
        <p className="share-card__eyebrow">{content.eyebrow}</p>
        {content.kind === "stamp" ? (
          <div className="share-card__stamp">
            <span className="share-card__big-stamp" aria-hidden="true">
              <PawMark className="share-card__paw" />
            </span>
          </div>
        ) : (
          <ol className="share-card__stamps">
            {content.stamps.map((stamp) => (
              <li key={stamp.key} className={`share-card__small-stamp${stamp.earned ? " share-card__small-stamp--earned" : ""}`}>
                <span className="share-card__small-mark" aria-hidden="true">
                  <PawMark className="share-card__paw" />
                </span>
                <span className="share-card__small-label">{stamp.label}</span>
                {stamp.date && <span className="share-card__small-date">{stamp.date}</span>}
              </li>
            ))}
          </ol>
        )}
        <div className="share-card__habit">
          <HabitBadge icon={content.habit.icon} colour={content.habit.color} size="large" />
          <h2 className="share-card__name">{content.habit.name}</h2>
        </div>
        <p className="share-card__line">{content.line}</p>
        {content.kind === "stamp" && content.date && <p className="share-card__date">{content.date}</p>}
        <p className="share-card__caption">{content.caption}</p>
      </div>
    </div>
  );
}
