import { useAtomValue } from "jotai";
import { Sprout } from "lucide-react";
import { useState } from "react";
import { useNavigate, useParams } from "react-router";
import { Page, usePresentation } from "../../app/routes/presentation";
import { showToast } from "../../app/toasts/toasts";
import { Card, IconBadge } from "../../design/ui";
import { addHabit, archiveHabit, habitsAtom, scheduleSentence, updateHabit } from "../../features/habits";
import { useT } from "../../i18n/useT";
import { HabitBadge } from "./HabitBadge";
import { HabitDetail } from "./HabitDetail";
import { HabitForm, type HabitDraft } from "./HabitForm";
import "../screens.css";
import "./habit.css";

// "/habit/[id]", a sheet over the screen it was opened from: one habit, or, at "/habit/new", the
// form that adds one. A habit that no longer exists (deleted on another device, an old link)
// says so instead.

/** The id of the sheet that adds a habit; habit ids always start with "h-", so it names none. */
export const NEW_HABIT_ID = "new";

function NewHabit() {
  const t = useT();
  const navigate = useNavigate();
  const { dismiss } = usePresentation();
  const add = (draft: HabitDraft) => {
    const habit = addHabit(draft);
    // Null only when the limit was reached meanwhile; the form says so by itself then.
    if (habit) void navigate(`/?highlight=${encodeURIComponent(habit.id)}`, { replace: true });
  };
  return (
    <Page title={t("habitForm.addTitle")}>
      <HabitForm habit={null} onSubmit={add} onCancel={() => dismiss?.()} />
    </Page>
  );
}

function MissingHabit() {
  const t = useT();
  return (
    <Page title={t("habit.title")} subtitle={t("habit.missing")}>
      <Card tone="sunken" className="feature-screen__art">
        <IconBadge icon={Sprout} role="inkSecondary" size="large" />
      </Card>
    </Page>
  );
}

export function HabitScreen() {
  const t = useT();
  const { id = "" } = useParams();
  const habit = useAtomValue(habitsAtom).find((candidate) => candidate.id === id);
  const [editing, setEditing] = useState(false);
  const { dismiss } = usePresentation();

  if (id === NEW_HABIT_ID) return <NewHabit />;
  if (!habit) return <MissingHabit />;

  if (editing) {
    const save = (draft: HabitDraft) => {
      if (updateHabit(habit.id, draft)) setEditing(false);
    };
    return (
      <Page title={t("habitForm.editTitle")} subtitle={habit.name}>
        <HabitForm habit={habit} onSubmit={save} onCancel={() => setEditing(false)} />
      </Page>
    );
  }

  const archive = () => {
    archiveHabit(habit.id);
    showToast(t("habit.archived", { name: habit.name }));
    dismiss?.();
  };

  return (
    <Page title={habit.name} eyebrow={habit.archivedAt !== null ? t("habit.inArchive") : undefined}>
      <div className="habit-summary">
        <HabitBadge icon={habit.icon} colour={habit.color} size="large" />
        <div className="habit-summary__text">
          <p className="habit-summary__schedule">{scheduleSentence(habit.schedule, t)}</p>
          {habit.reminderTime !== null && <p className="habit-summary__reminder">{t("habit.reminderAt", { time: habit.reminderTime })}</p>}
        </div>
      </div>
      <HabitDetail habit={habit} onEdit={() => setEditing(true)} onArchive={archive} />
    </Page>
  );
}
