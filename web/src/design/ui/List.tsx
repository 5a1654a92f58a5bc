import { ChevronRight, type LucideIcon } from "lucide-react";
import type { ReactNode } from "react";
import { Link } from "react-router";
import type { ColourRole } from "../theme";
import { SIZE } from "../tokens";
import { IconBadge } from "./IconBadge";

// Grouped rows on a card: links to other screens, switches, choices.

export function ListGroup({ children, label }: { readonly children: ReactNode; readonly label?: string }) {
  return (
    <ul className="w-list" aria-label={label}>
      {children}
    </ul>
  );
}

interface RowContentProps {
  readonly icon?: LucideIcon;
  readonly role?: ColourRole;
  readonly label: string;
  readonly detail?: string;
  readonly trailing?: ReactNode;
  readonly labelId?: string;
  readonly detailId?: string;
}

function RowContent({ icon, role, label, detail, trailing, labelId, detailId }: RowContentProps) {
  return (
    <>
      {icon && <IconBadge icon={icon} role={role} />}
      <span className="w-row__text">
        <span className="w-row__label" id={labelId}>
          {label}
        </span>
        {detail && (
          <span className="w-row__detail" id={detailId}>
            {detail}
          </span>
        )}
      </span>
      {trailing}
    </>
  );
}

/** A row that does something on this screen (opens a sheet) instead of going elsewhere. */
export function ButtonRow({ onClick, ...content }: Omit<RowContentProps, "trailing"> & { readonly onClick: () => void }) {
  return (
    <li>
      <button type="button" className="w-row w-row--action" onClick={onClick}>
        <RowContent
          {...content}
          trailing={
            <span className="w-row__trailing">
              <ChevronRight className="w-row__chevron" size={SIZE.icon} aria-hidden="true" />
            </span>
          }
        />
      </button>
    </li>
  );
}

interface LinkRowProps extends Omit<RowContentProps, "trailing"> {
  readonly to: string;
  /** Navigation state, such as the screen a modal is opened over. */
  readonly state?: unknown;
  /** Shown before the chevron, such as the current choice. */
  readonly value?: string;
}

export function LinkRow({ to, state, value, ...content }: LinkRowProps) {
  return (
    <li>
      <Link className="w-row w-row--action" to={to} state={state}>
        <RowContent
          {...content}
          trailing={
            <span className="w-row__trailing">
              {value && <span className="w-row__value">{value}</span>}
              <ChevronRight className="w-row__chevron" size={SIZE.icon} aria-hidden="true" />
            </span>
          }
        />
      </Link>
    </li>
  );
}

interface SwitchRowProps extends Omit<RowContentProps, "trailing" | "labelId" | "detailId"> {
  readonly id: string;
  readonly checked: boolean;
  readonly onChange: (checked: boolean) => void;
  /** What a screen reader says for the switch, when the visible label alone would not be clear. */
  readonly spokenLabel?: string;
}

export function SwitchRow({ id, checked, onChange, spokenLabel, ...content }: SwitchRowProps) {
  const labelId = `${id}-label`;
  const detailId = `${id}-detail`;
  return (
    <li>
      <label className="w-row w-row--action" htmlFor={id}>
        <RowContent
          {...content}
          labelId={labelId}
          detailId={content.detail ? detailId : undefined}
          trailing={
            <input
              id={id}
              className="w-switch"
              type="checkbox"
              role="switch"
              checked={checked}
              aria-labelledby={spokenLabel === undefined ? labelId : undefined}
              aria-label={spokenLabel}
              aria-describedby={content.detail ? detailId : undefined}
              onChange={(event) => onChange(event.target.checked)}
            />
          }
        />
      </label>
    </li>
  );
}

/** A row that holds its own control below the label, such as a text field. */
export function FieldRow({ children, ...content }: Omit<RowContentProps, "trailing"> & { readonly children: ReactNode }) {
  return (
    <li className="w-row w-row--field">
      <div className="w-row__field-head">
        <RowContent {...content} />
      </div>
      {children}
    </li>
  );
}

interface ChoiceRowProps {
  readonly label: string;
  readonly detail?: string;
  readonly selected: boolean;
  readonly onSelect: () => void;
  readonly lang?: string;
}

/** One option of a single choice; the list is a radio group. */
export function ChoiceRow({ label, detail, selected, onSelect, lang }: ChoiceRowProps) {
  return (
    <li>
      <button type="button" role="radio" aria-checked={selected} className="w-row w-row--action w-row--choice" onClick={onSelect}>
        <span className="w-row__text">
          <span className="w-row__label" lang={lang}>
            {label}
          </span>
          {detail && <span className="w-row__detail">{detail}</span>}
        </span>
        <span className="w-row__radio" aria-hidden="true" />
      </button>
    </li>
  );
}
