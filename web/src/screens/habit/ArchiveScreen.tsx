import { useAtomValue } from "jotai";
import { Archive, ArchiveRestore, Trash2 } from "lucide-react";
import { useCallback, useEffect, useState } from "react";
import { Page } from "../../app/routes/presentation";
import { showToast } from "../../app/toasts/toasts";
import { Button, Card, IconBadge } from "../../design/ui";
import {
  FALLBACK_HABIT_ICON,
  activeLimitMessage,
  archivedHabitsAtom,
  canAddHabitAtom,
  deleteArchivedHabit,
  isHabitColour,
  isHabitIcon,
  lifetimeTotalsAtom,
  restoreHabit,
  type Habit,
  type HabitColour,
  type HabitIcon,
} from "../../features/habits";
import { syncEngineAtom, type ArchiveItem } from "../../features/sync";
import { useT } from "../../i18n/useT";
import { tuning } from "../../tuning";
import { ConfirmDialog } from "../you/ConfirmDialog";
import { HabitBadge } from "./HabitBadge";
import "../screens.css";
import "./habit.css";

// "/archive": the habits put away, the most recently archived first, each with the days it was
// kept. One can come back while there is room among the active habits, or go for good after
// the user has said so; its days kept still count either way. With sync on, the server holds
// the archive (a habit archived on another device is there too): its pages are merged with the
// local rows, and bringing back or deleting asks the server.

/** An archived habit as the list shows it: a local one, or one only the server still holds. */
interface ArchivedRow {
  readonly id: string;
  readonly name: string;
  readonly icon: HabitIcon;
  readonly color: HabitColour;
  readonly archivedAt: string;
  readonly kept: number;
}

function rowOfItem(item: ArchiveItem): ArchivedRow | null {
  const { name, icon, color } = item.habit;
  if (typeof name !== "string" || name === "") return null;
  return {
    id: item.habitId,
    name,
    icon: isHabitIcon(icon) ? icon : FALLBACK_HABIT_ICON,
    color: isHabitColour(color) ? color : "accent",
    archivedAt: item.archivedAt,
    kept: typeof item.kept === "number" ? item.kept : 0,
  };
}

/** Local rows and the server's pages, one row per habit id, newest archive first (ties by id, descending). */
function mergedRows(local: readonly Habit[], kept: Readonly<Record<string, number>>, server: readonly ArchiveItem[]): ArchivedRow[] {
  const rows = new Map<string, ArchivedRow>();
  for (const item of server) {
    const row = rowOfItem(item);
    if (row !== null) rows.set(row.id, row);
  }
  for (const habit of local) {
    const fromServer = rows.get(habit.id);
    rows.set(habit.id, {
      id: habit.id,
      name: habit.name,
      icon: habit.icon,
      color: habit.color,
      archivedAt: habit.archivedAt ?? fromServer?.archivedAt ?? "",
      kept: Math.max(kept[habit.id] ?? 0, fromServer?.kept ?? 0),
    });
  }
  return [...rows.values()].sort((a, b) => {
    const byTime = Date.parse(b.archivedAt) - Date.parse(a.archivedAt);
    if (byTime !== 0 && !Number.isNaN(byTime)) return byTime;
    return a.id < b.id ? 1 : a.id > b.id ? -1 : 0;
  });
}

export function ArchiveScreen() {
  const t = useT();
  const archived = useAtomValue(archivedHabitsAtom);
  const kept = useAtomValue(lifetimeTotalsAtom).byHabit;
  const canAdd = useAtomValue(canAddHabitAtom);
  const engine = useAtomValue(syncEngineAtom);
  const [limitReached, setLimitReached] = useState(false);
  const [deleting, setDeleting] = useState<ArchivedRow | null>(null);
  const [busy, setBusy] = useState(false);
  const [pages, setPages] = useState<{ items: readonly ArchiveItem[]; next: string | null; loading: boolean }>({ items: [], next: null, loading: false });

  // With sync on, the archive lives on the server: its pages come 20 at a time.
  const loadPage = useCallback(
    async (cursor: string | null) => {
      if (engine === null) return;
      setPages((current) => ({ ...current, loading: true }));
      const page = await engine.archivePage(cursor);
      setPages((current) =>
        page.status === "ok"
          ? { items: cursor === null ? page.items : [...current.items, ...page.items], next: page.next, loading: false }
          : { ...current, loading: false },
      );
      if (page.status !== "ok") showToast(t(page.status === "offline" ? "account.problem.offline" : "account.problem.failed"));
    },
    [engine, t],
  );
  useEffect(() => {
    void loadPage(null);
  }, [loadPage]);

  const rows = mergedRows(archived, kept, engine === null ? [] : pages.items);
  const dropRow = (id: string) => setPages((current) => ({ ...current, items: current.items.filter((item) => item.habitId !== id) }));

  const bringBack = async (row: ArchivedRow) => {
    if (engine === null) {
      if (!restoreHabit(row.id)) {
        setLimitReached(true);
        return;
      }
    } else {
      if (!canAdd) {
        setLimitReached(true);
        return;
      }
      setBusy(true);
      const outcome = await engine.restoreArchived(row.id);
      setBusy(false);
      if (outcome === "cap") {
        setLimitReached(true);
        return;
      }
      if (outcome === "offline" || outcome === "error") {
        showToast(t(outcome === "offline" ? "account.problem.offline" : "account.problem.failed"));
        return;
      }
      dropRow(row.id);
      if (outcome === "not_found") return;
    }
    setLimitReached(false);
    showToast(t("archive.restored", { name: row.name }));
  };

  const remove = async (row: ArchivedRow) => {
    if (engine === null) {
      deleteArchivedHabit(row.id);
    } else {
      setBusy(true);
      const outcome = await engine.deleteArchived(row.id);
      setBusy(false);
      if (outcome !== "deleted") {
        setDeleting(null);
        showToast(t(outcome === "offline" ? "account.problem.offline" : "account.problem.failed"));
        return;
      }
      dropRow(row.id);
    }
    setDeleting(null);
    showToast(t("archive.deleted", { name: row.name }));
  };

  return (
    <Page title={t("archive.title")} subtitle={t("archive.line")}>
      {limitReached && (
        <p className="habit-form__limit" role="alert">
          {activeLimitMessage(tuning.habits.maxActive, t)}
        </p>
      )}
      {rows.length === 0 ? (
        <Card tone="sunken" className="feature-screen__art">
          <IconBadge icon={Archive} role="inkSecondary" size="large" />
          <p className="feature-screen__notice">{t("archive.empty")}</p>
        </Card>
      ) : (
        <ul className="w-list archive-list" aria-label={t("archive.title")}>
          {rows.map((habit) => {
            const days = habit.kept;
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
                  <Button variant="secondary" icon={ArchiveRestore} aria-label={t("archive.restoreLabel", { name: habit.name })} disabled={busy} onClick={() => void bringBack(habit)}>
                    {t("archive.restore")}
                  </Button>
                  <Button variant="quiet" icon={Trash2} aria-label={t("archive.deleteLabel", { name: habit.name })} disabled={busy} onClick={() => setDeleting(habit)}>
                    {t("archive.delete")}
                  </Button>
                </div>
              </li>
            );
          })}
        </ul>
      )}
      {engine !== null && pages.next !== null && (
        <Button variant="secondary" disabled={pages.loading} onClick={() => void loadPage(pages.next)}>
          {t("archive.more")}
        </Button>
      )}
      {deleting && (
        <ConfirmDialog
          icon={Trash2}
          title={t("archive.deleteTitle", { name: deleting.name })}
          message={t("archive.deleteMessage")}
          action={t("archive.deleteAction")}
          busy={busy}
          onConfirm={() => void remove(deleting)}
          onCancel={() => setDeleting(null)}
        />
      )}
    </Page>
  );
}
