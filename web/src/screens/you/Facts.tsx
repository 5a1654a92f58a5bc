import "./facts.css";

// A few labelled facts side by side on a card: the computer asking to sign in, the account's
// sign-in state.

export interface Fact {
  readonly label: string;
  readonly value: string;
}

export function Facts({ facts }: { readonly facts: readonly Fact[] }) {
  return (
    <dl className="facts">
      {facts.map((fact) => (
        <div key={fact.label} className="facts__item">
          <dt>{fact.label}</dt>
          <dd>{fact.value}</dd>
        </div>
      ))}
    </dl>
  );
}

/** An ISO time as a date in `locale`, or null when it isn't one. */
export function formatDate(iso: string | null | undefined, locale: string): string | null {
  if (typeof iso !== "string" || iso === "") return null;
  const date = new Date(iso);
  return Number.isNaN(date.getTime()) ? null : new Intl.DateTimeFormat(locale, { dateStyle: "medium" }).format(date);
}
