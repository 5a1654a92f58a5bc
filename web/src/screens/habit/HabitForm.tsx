import { useAtomValue } from "jotai";
import { Check, Minus, Plus } from "lucide-react";
import { useId, useState, type CSSProperties, type FormEvent } from "react";
import { COLOUR_ROLES } from "../../design/theme";
import { ICON_STROKE, SIZE } from "../../design/tokens";
import { Button, Section, Segmented } from "../../design/ui";
import {
  HABIT_ICON_GROUPS,
  FALLBACK_HABIT_ICON,
  HABIT_TEMPLATES,
  PRIMARY_HABIT_ICONS,
  activeLimitMessage,
  canAddHabitAtom,
  characterCount,
  isCustomColour,
  normalizeCustomColour,
  normalizeHabitName,
  scheduleShortLabel,
  suggestedIconRow,
  validateHabitName,
  weekdayName,
  type Habit,
  type HabitColour,
  type HabitIcon,
  type HabitSchedule,
  type HabitScheduleType,
  type HabitTemplate,
} from "../../features/habits";
import { currentLocale } from "../../i18n";
import { useLanguage, useT } from "../../i18n/useT";
import { tuning } from "../../tuning";
import { HabitBadge, habitColourCss } from "./HabitBadge";
import { HABIT_ICON_PICTURES } from "./habitIcons";

// The form that adds a habit or changes one: a row of templates (when adding), the name with its
// problems said as the user types, the icons (six suggested for the name, and every icon by group
// on request), the colour (a role of the theme, or the user's own hex colour), the schedule and
// an optional reminder time.

export interface HabitDraft {
  readonly name: string;
  readonly icon: HabitIcon;
  readonly color: HabitColour;
  readonly schedule: HabitSchedule;
  readonly reminderTime: string | null;
}

const DEFAULT_REMINDER = "09:00";
// Monday first, the way a week is read.
const WEEK_ORDER = [1, 2, 3, 4, 5, 6, 0] as const;
const MAX_TIMES = 6;

interface FormState {
  readonly name: string;
  /** The icon the user chose; null while the form follows the name's best suggestion. */
  readonly icon: HabitIcon | null;
  readonly color: HabitColour;
  /** What the user typed into the custom colour field. */
  readonly customText: string;
  readonly scheduleType: HabitScheduleType;
  readonly days: readonly number[];
  readonly times: number;
  readonly reminder: boolean;
  readonly reminderTime: string;
}

function initialState(habit: Habit | null): FormState {
  const schedule = habit?.schedule ?? { type: "daily" };
  return {
    name: habit?.name ?? "",
    icon: habit?.icon ?? null,
    color: habit?.color ?? "accent",
    customText: habit && isCustomColour(habit.color) ? habit.color : "",
    scheduleType: schedule.type,
    days: schedule.type === "weekdays" ? schedule.days : [1, 2, 3, 4, 5],
    times: schedule.type === "weekly" ? schedule.times : 3,
    reminder: (habit?.reminderTime ?? null) !== null,
    reminderTime: habit?.reminderTime ?? DEFAULT_REMINDER,
  };
}

function scheduleOf(state: FormState): HabitSchedule {
  if (state.scheduleType === "weekdays") return { type: "weekdays", days: [...state.days].sort((a, b) => a - b) };
  if (state.scheduleType === "weekly") return { type: "weekly", times: state.times };
  return { type: "daily" };
}

interface HabitFormProps {
  /** The habit being changed, or null to add one. */
  readonly habit: Habit | null;
  readonly onSubmit: (draft: HabitDraft) => void;
  readonly onCancel: () => void;
}

export function HabitForm({ habit, onSubmit, onCancel }: HabitFormProps) {
  const t = useT();
  const language = useLanguage();
  const adding = habit === null;
  const canAdd = useAtomValue(canAddHabitAtom);
  const atLimit = adding && !canAdd;
  const [state, setState] = useState(() => initialState(habit));
  const [nameTouched, setNameTouched] = useState(false);
  const [allIcons, setAllIcons] = useState(false);
  const nameHelpId = useId();
  const customId = useId();

  const change = (patch: Partial<FormState>) => setState((current) => ({ ...current, ...patch }));
  // Until the user picks one, the icon follows the name as it is typed.
  const suggested = suggestedIconRow(state.name, state.icon, language);
  const icon = state.icon ?? suggested[0] ?? FALLBACK_HABIT_ICON;

  const problem = validateHabitName(state.name);
  const shownProblem = problem === "too-long" || (problem === "empty" && nameTouched) ? problem : null;
  const customColour = normalizeCustomColour(state.customText);
  const customRefused = state.customText.trim() !== "" && customColour === null;
  const noDays = state.scheduleType === "weekdays" && state.days.length === 0;
  const ready = problem === null && !noDays && !atLimit;

  const applyTemplate = (template: HabitTemplate) => {
    change({
      name: t(template.nameKey),
      icon: template.icon,
      color: template.color,
      customText: "",
      scheduleType: template.schedule.type,
      ...(template.schedule.type === "weekdays" ? { days: template.schedule.days } : {}),
      ...(template.schedule.type === "weekly" ? { times: template.schedule.times } : {}),
    });
    setNameTouched(true);
  };

  const submit = (event: FormEvent) => {
    event.preventDefault();
    setNameTouched(true);
    if (!ready) return;
    onSubmit({
      name: normalizeHabitName(state.name),
      icon,
      color: state.color,
      schedule: scheduleOf(state),
      reminderTime: state.reminder ? state.reminderTime : null,
    });
  };

  const toggleDay = (day: number) =>
    change({ days: state.days.includes(day) ? state.days.filter((d) => d !== day) : [...state.days, day] });

  return (
    <form className="habit-form" onSubmit={submit} noValidate>
      {atLimit && (
        <p className="habit-form__limit" role="alert">
          {activeLimitMessage(tuning.habits.maxActive, t)}
        </p>
      )}

      {adding && (
        <Section title={t("habitForm.templates")}>
          <div className="habit-form__templates" role="list">
            {HABIT_TEMPLATES.map((template) => (
              <button key={template.id} type="button" role="listitem" className="habit-template" onClick={() => applyTemplate(template)}>
                <HabitBadge icon={template.icon} colour={template.color} />
                <span>{t(template.nameKey)}</span>
              </button>
            ))}
          </div>
        </Section>
      )}

      <Section title={t("habitForm.name")}>
        <div className="habit-form__field">
          <input
            className="w-text-field"
            data-cat-anchor="input:habit-name"
            aria-label={t("habitForm.name")}
            value={state.name}
            placeholder={t("habitForm.namePlaceholder")}
            autoComplete="off"
            aria-invalid={shownProblem !== null}
            aria-describedby={nameHelpId}
            onChange={(event) => change({ name: event.target.value })}
            onBlur={() => setNameTouched(true)}
          />
          <p id={nameHelpId} className={`habit-form__help${shownProblem ? " habit-form__help--problem" : ""}`} aria-live="polite">
            <span>
              {shownProblem === "empty" && t("habits.name.empty")}
              {shownProblem === "too-long" && t("habits.name.tooLong", { max: tuning.habits.nameMaxLength })}
            </span>
            <span className="habit-form__count">
              {t("habitForm.count", { n: characterCount(normalizeHabitName(state.name)), max: tuning.habits.nameMaxLength })}
            </span>
          </p>
        </div>
      </Section>

      <Section
        title={t("habitForm.icon")}
        aside={
          <Button variant="quiet" className="habit-form__toggle" aria-expanded={allIcons} onClick={() => setAllIcons(!allIcons)}>
            {t(allIcons ? "habitForm.fewerIcons" : "habitForm.allIcons")}
          </Button>
        }
      >
        <IconChoices label={t("habitForm.suggestedIcons")} icons={suggested} value={icon} colour={state.color} onChange={(chosen) => change({ icon: chosen })} />
        {allIcons && (
          <div className="habit-form__all-icons">
            <IconChoices label={t("habitForm.primaryIcons")} icons={PRIMARY_HABIT_ICONS} value={icon} colour={state.color} onChange={(chosen) => change({ icon: chosen })} />
            {HABIT_ICON_GROUPS.map((group) => (
              <div key={group.id} className="habit-form__icon-group">
                <h3 className="habit-form__group-title">{t(`habits.iconGroup.${group.id}`)}</h3>
                <IconChoices label={t(`habits.iconGroup.${group.id}`)} icons={group.icons} value={icon} colour={state.color} onChange={(chosen) => change({ icon: chosen })} />
              </div>
            ))}
          </div>
        )}
      </Section>

      <Section title={t("habitForm.colour")}>
        <div className="habit-form__swatches" role="radiogroup" aria-label={t("habitForm.colour")}>
          {COLOUR_ROLES.map((role) => (
            <button
              key={role}
              type="button"
              role="radio"
              aria-checked={state.color === role}
              aria-label={t(`habitForm.colour.${role}`)}
              title={t(`habitForm.colour.${role}`)}
              className="habit-swatch"
              style={{ "--swatch": habitColourCss(role) } as CSSProperties}
              onClick={() => change({ color: role })}
            >
              <Check className="habit-swatch__check" size={18} strokeWidth={3} aria-hidden="true" />
            </button>
          ))}
          <button
            type="button"
            role="radio"
            aria-checked={isCustomColour(state.color)}
            aria-label={t("habitForm.colour.custom")}
            title={t("habitForm.colour.custom")}
            className="habit-swatch habit-swatch--custom"
            style={{ "--swatch": customColour ?? "transparent" } as CSSProperties}
            disabled={customColour === null}
            onClick={() => customColour && change({ color: customColour })}
          >
            <Check className="habit-swatch__check" size={18} strokeWidth={3} aria-hidden="true" />
          </button>
        </div>
        <div className="habit-form__field">
          <label className="habit-form__label" htmlFor={customId}>
            {t("habitForm.customColour")}
          </label>
          <input
            id={customId}
            className="w-text-field habit-form__hex"
            value={state.customText}
            placeholder="#3A6B35"
            autoComplete="off"
            spellCheck={false}
            aria-invalid={customRefused}
            onChange={(event) => {
              const text = event.target.value;
              const colour = normalizeCustomColour(text);
              // A colour typed in is the one the user wants; a half-typed one leaves the choice alone.
              change(colour ? { customText: text, color: colour } : { customText: text });
            }}
          />
          {customRefused && (
            <p className="habit-form__help habit-form__help--problem" role="alert">
              {t("habitForm.customColourRefused")}
            </p>
          )}
        </div>
      </Section>

      <Section title={t("habitForm.schedule")}>
        <Segmented
          label={t("habitForm.schedule")}
          value={state.scheduleType}
          onChange={(scheduleType) => change({ scheduleType })}
          options={[
            { value: "daily", label: t("habitForm.schedule.daily") },
            { value: "weekdays", label: t("habitForm.schedule.weekdays") },
            { value: "weekly", label: t("habitForm.schedule.weekly") },
          ]}
        />
        {state.scheduleType === "weekdays" && (
          <>
            <div className="habit-form__days" role="group" aria-label={t("habitForm.schedule.weekdays")}>
              {WEEK_ORDER.map((day) => (
                <button
                  key={day}
                  type="button"
                  className="habit-day"
                  aria-pressed={state.days.includes(day)}
                  aria-label={weekdayName(day, "long", currentLocale())}
                  onClick={() => toggleDay(day)}
                >
                  {weekdayName(day, "short", currentLocale())}
                </button>
              ))}
            </div>
            <p className={`habit-form__help${noDays ? " habit-form__help--problem" : ""}`} role={noDays ? "alert" : undefined}>
              {noDays ? t("habitForm.noDays") : scheduleShortLabel(scheduleOf(state), t)}
            </p>
          </>
        )}
        {state.scheduleType === "weekly" && (
          <div className="habit-form__stepper">
            <button
              type="button"
              className="w-icon-button"
              aria-label={t("habitForm.fewerDays")}
              disabled={state.times <= 1}
              onClick={() => change({ times: state.times - 1 })}
            >
              <Minus size={SIZE.icon} strokeWidth={ICON_STROKE} aria-hidden="true" />
            </button>
            <output className="habit-form__times" aria-live="polite">
              {scheduleShortLabel({ type: "weekly", times: state.times }, t)}
            </output>
            <button
              type="button"
              className="w-icon-button"
              aria-label={t("habitForm.moreDays")}
              disabled={state.times >= MAX_TIMES}
              onClick={() => change({ times: state.times + 1 })}
            >
              <Plus size={SIZE.icon} strokeWidth={ICON_STROKE} aria-hidden="true" />
            </button>
          </div>
        )}
      </Section>

      <Section title={t("habitForm.reminder")}>
        <div className="w-list habit-form__reminder">
          <label className="w-row w-row--action">
            <span className="w-row__text">
              <span className="w-row__label">{t("habitForm.reminderSwitch")}</span>
              <span className="w-row__detail">{t("habitForm.reminderDetail")}</span>
            </span>
            <input className="w-switch" type="checkbox" role="switch" checked={state.reminder} onChange={(event) => change({ reminder: event.target.checked })} />
          </label>
          {state.reminder && (
            <label className="w-row habit-form__time">
              <span className="w-row__label">{t("habitForm.reminderTime")}</span>
              <input
                className="w-text-field"
                type="time"
                required
                value={state.reminderTime}
                onChange={(event) => event.target.value && change({ reminderTime: event.target.value })}
              />
            </label>
          )}
        </div>
      </Section>

      <div className="habit-form__buttons">
        <Button variant="secondary" onClick={onCancel}>
          {t("confirm.cancel")}
        </Button>
        <Button type="submit" disabled={atLimit}>
          {t(adding ? "habitForm.add" : "habitForm.save")}
        </Button>
      </div>
    </form>
  );
}

interface IconChoicesProps {
  readonly label: string;
  readonly icons: readonly HabitIcon[];
  readonly value: HabitIcon;
  readonly colour: HabitColour;
  readonly onChange: (icon: HabitIcon) => void;
}

function IconChoices({ label, icons, value, colour, onChange }: IconChoicesProps) {
  const t = useT();
  return (
    <div className="habit-icons" role="radiogroup" aria-label={label}>
      {icons.map((icon) => {
        const Picture = HABIT_ICON_PICTURES[icon];
        return (
          <button
            key={icon}
            type="button"
            role="radio"
            aria-checked={icon === value}
            aria-label={t(`habitForm.iconName.${icon}`)}
            title={t(`habitForm.iconName.${icon}`)}
            className="habit-icon-choice"
            style={{ "--habit-colour": habitColourCss(colour) } as CSSProperties}
            onClick={() => onChange(icon)}
          >
            <Picture size={SIZE.icon} strokeWidth={ICON_STROKE} aria-hidden="true" />
          </button>
        );
      })}
    </div>
  );
}

