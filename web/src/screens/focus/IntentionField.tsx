import { useAtomValue } from "jotai";
import { ListChecks, X } from "lucide-react";
import { useId, useState } from "react";
import { ICON_STROKE, SIZE } from "../../design/tokens";
import { Card, IconButton, ListGroup, SwitchRow } from "../../design/ui";
import { todayHabitsAtom, type Habit } from "../../features/habits";
import { useT } from "../../i18n/useT";
import { tuning } from "../../tuning";
import { HabitBadge } from "../habit/HabitBadge";
import { characterCount } from "../../characters";
import { useSheetEscape } from "../useSheetEscape";

// What a session is for: a few words of the user's own, or one of today's habits that isn't done
// yet, picked from a sheet. A picked habit is ticked when the session ends well, unless the user
// turns that off.

export interface Intention {
  readonly text: string;
  readonly habit: Pick<Habit, "id" | "name" | "icon" | "color"> | null;
  /** Tick the picked habit when the session completes. */
  readonly tickHabit: boolean;
}

const MAX = tuning.focus.intentMaxLength;


interface IntentionFieldProps {
  readonly value: Intention;
  readonly onChange: (value: Intention) => void;
}

export function IntentionField({ value, onChange }: IntentionFieldProps) {
  const t = useT();
  const fieldId = useId();
  const [picking, setPicking] = useState(false);
  const { habit } = value;

  return (
    <>
      <ListGroup>
        {habit === null ? (
          <li className="w-row w-row--field">
            <div className="w-row__field-head">
              <label className="w-row__label focus-intent__label" htmlFor={fieldId}>
                {t("focus.intent.label")}
              </label>
              <span className="w-row__detail" aria-hidden="true">
                {t("focus.intent.count", { n: characterCount(value.text), max: MAX })}
              </span>
            </div>
            <input
              id={fieldId}
              className="w-text-field"
              data-cat-anchor="input:focus-intention"
              // Between the label and the count above the field, covering neither.
              data-cat-x="0.55"
              type="text"
              value={value.text}
              placeholder={t("focus.intent.placeholder")}
              autoComplete="off"
              // Code points, as the stored intention counts them; an emoji is one of forty.
              onChange={(event) => onChange({ ...value, text: Array.from(event.target.value).slice(0, MAX).join("") })}
            />
          </li>
        ) : (
          <li className="w-row focus-intent__habit">
            <HabitBadge icon={habit.icon} colour={habit.color} />
            <span className="w-row__text">
              <span className="w-row__detail">{t("focus.intent.habit")}</span>
              <span className="w-row__label">{habit.name}</span>
            </span>
            <IconButton icon={X} label={t("focus.habit.clear")} onClick={() => onChange({ ...value, habit: null })} />
          </li>
        )}
        {habit === null ? (
          <li>
            <button type="button" className="w-row w-row--action" onClick={() => setPicking(true)}>
              <ListChecks size={SIZE.icon} strokeWidth={ICON_STROKE} aria-hidden="true" className="focus-intent__pick-icon" />
              <span className="w-row__text">
                <span className="w-row__label">{t("focus.habit.pick")}</span>
              </span>
            </button>
          </li>
        ) : (
          <SwitchRow id="focus-tick-habit" label={t("focus.habit.tick")} checked={value.tickHabit} onChange={(tickHabit) => onChange({ ...value, tickHabit })} />
        )}
      </ListGroup>
      {picking && (
        <HabitSheet
          onPick={(picked) => {
            setPicking(false);
            onChange({ ...value, habit: picked, tickHabit: true });
          }}
          onClose={() => setPicking(false)}
        />
      )}
    </>
  );
}

interface HabitSheetProps {
  readonly onPick: (habit: Habit) => void;
  readonly onClose: () => void;
}

/** Today's habits that aren't done yet, in list order. */
function HabitSheet({ onPick, onClose }: HabitSheetProps) {
  const t = useT();
  const titleId = useId();
  const open = useAtomValue(todayHabitsAtom).filter((entry) => !entry.done);

  useSheetEscape(onClose);

  return (
    <div className="w-layer">
      <button type="button" className="w-layer__scrim" aria-label={t("nav.close")} tabIndex={-1} onClick={onClose} />
      <div className="w-sheet focus-habit-sheet" role="dialog" aria-modal="true" aria-labelledby={titleId}>
        <div className="w-sheet__grabber" aria-hidden="true" />
        <div className="w-screen w-screen--sheet">
          <div className="w-screen__column">
            <header className="w-header">
              <div className="w-header__inline">
                <h2 className="w-header__title" id={titleId}>
                  {t("focus.habit.sheetTitle")}
                </h2>
                <IconButton icon={X} label={t("nav.close")} onClick={onClose} autoFocus />
              </div>
            </header>
            {open.length === 0 ? (
              <Card tone="sunken">
                <p className="focus-habit-sheet__empty" role="status">
                  {t("focus.habit.none")}
                </p>
              </Card>
            ) : (
              <ListGroup label={t("focus.habit.sheetTitle")}>
                {open.map(({ habit }) => (
                  <li key={habit.id}>
                    <button type="button" className="w-row w-row--action" onClick={() => onPick(habit)}>
                      <HabitBadge icon={habit.icon} colour={habit.color} />
                      <span className="w-row__text">
                        <span className="w-row__label">{habit.name}</span>
                      </span>
                    </button>
                  </li>
                ))}
              </ListGroup>
            )}
          </div>
        </div>
      </div>
    </div>
  );
}
