import { useAtomValue } from "jotai";
import { Archive, ArchiveRestore, Trash2 } from "lucide-react";
import { useState } from "react";
import { Page } from "../../app/routes/presentation";
import { showToast } from "../../app/toasts/toasts";
import { Button, Card, IconBadge } from "../../design/ui";
import {
  activeLimitMessage,
  archivedHabitsAtom,
  deleteArchivedHabit,
  lifetimeTotalsAtom,
  restoreHabit,
  type Habit,
} from "../../features/habits";
import { useT } from "../../i18n/useT";
import { tuning } from "../../tuning";
import { ConfirmDialog } from "../you/ConfirmDialog";
import { HabitBadge } from "./HabitBadge";
import "../screens.css";
import "./habit.css";

// "/archive": the habits put away, the most recently archived first, each with the days it was
// kept. One can come back while there is room among the active habits, or go for good after
// the user has said so; its days kept still count either way.

export function ArchiveScreen() {
  const t = useT();
  const archived = useAtomValue(archivedHabitsAtom);
  const kept = useAtomValue(lifetimeTotalsAtom).byHabit;
  const [limitReached, setLimitReached] = useState(false);
  const [deleting, setDeleting] = useState<Habit | null>(null);

  const bringBack = (habit: Habit) => {
    if (!restoreHabit(habit.id)) {
      setLimitReached(true);
      return;
    }
    setLimitReached(false);
    showToast(t("archive.restored", { name: habit.name }));
  };

  const remove = (habit: Habit) => {
    deleteArchivedHabit(habit.id);
    setDeleting(null);
    showToast(t("archive.deleted", { name: habit.name }));
  };

  return (
    <Page title={t("archive.title")} subtitle={t("archive.line")}>
      {limitReached && (
        <p className="habit-form__limit" role="alert">
          {activeLimitMessage(tuning.habits.maxActive, t)}
        </p>
      )}
      {archived.length === 0 ? (
        <Card tone="sunken" className="feature-screen__art">
          <IconBadge icon={Archive} role="inkSecondary" size="large" />
          <p className="feature-screen__notice">{t("archive.empty")}</p>
        </Card>
      ) : (
        <ul className="w-list archive-list" aria-label={t("archive.title")}>
          {archived.map((habit) => {
            const days = kept[habit.id] ?? 0;
            return (
              <li key={habit.id} className="archive-row">
                <div className="archive-row__head">
                  <HabitBadge icon={habit.icon} colour={habit.color} />
                  <span className="w-row__text">
                    <span className="w-row__label">{habit.name}</span>
                    <span className="w-row__detail">{t(days === 1 ? "archive.keptOne" : "archive.kept", { n: days })}</span>
                  </span>
                </div>
                <div className="archive-row__actions">
                  <Button variant="secondary" icon={ArchiveRestore} aria-label={t("archive.restoreLabel", { name: habit.name })} onClick={() => bringBack(habit)}>
                    {t("archive.restore")}
                  </Button>
                  <Button variant="quiet" icon={Trash2} aria-label={t("archive.deleteLabel", { name: habit.name })} onClick={() => setDeleting(habit)}>
                    {t("archive.delete")}
                  </Button>
                </div>
              </li>
            );
          })}
        </ul>
      )}
      {deleting && (
        <ConfirmDialog
          icon={Trash2}
          title={t("archive.deleteTitle", { name: deleting.name })}
          message={t("archive.deleteMessage")}
          action={t("archive.deleteAction")}
          onConfirm={() => remove(deleting)}
          onCancel={() => setDeleting(null)}
        />
      )}
    </Page>
  );
}
