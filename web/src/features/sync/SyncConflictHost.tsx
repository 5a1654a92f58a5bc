import { useAtomValue } from "jotai";
import { Layers } from "lucide-react";
import { useEffect, useId, useMemo, useState } from "react";
import { createPortal } from "react-dom";
import { Button, IconBadge } from "../../design/ui";
import { useT } from "../../i18n/useT";
import { HabitBadge } from "../../screens/habit/HabitBadge";
import { todayKeyAtom } from "../../time";
import { accountStateAtom } from "../account/accountServices";
import { formatStampDate } from "../habits/labels";
import { habitLogsAtom, habitsAtom, isHabitColour, type HabitColour } from "../habits/documents";
import { isHabitIcon, FALLBACK_HABIT_ICON, type HabitIcon } from "../habits/icons";
import { conflictLists, preselection, type ConflictHabit } from "./conflict";
import { EMPTY_MIRROR } from "./mergeState";
import { MAX_ACTIVE, RECENT_DAYS } from "./model";
import { syncStateAtom } from "./schemas";
import { shiftDay } from "./dayRanges";
import { syncEngineAtom, syncSnapshotAtom } from "./syncServices";
import "./syncConflict.css";

// Asks the user which habits to keep when the account and this device together have more than
// the active limit. Both lists show what tells the habits apart (name, icon, colour, whether a
// group shares it, since when it exists and how often it was done lately); the preselection is a
// sensible default the user can change. Nothing is lost: what isn't kept goes to the archive.

function CheckRow({ habit, checked, onToggle, today }: { habit: ConflictHabit; checked: boolean; onToggle: () => void; today: string }) {
  const t = useT();
  const id = useId();
  const recentFrom = shiftDay(today, -(RECENT_DAYS - 1));
  const recent = new Set(habit.doneDays.filter((day) => day >= recentFrom && day <= today));
  const days = Array.from({ length: RECENT_DAYS }, (_, i) => shiftDay(recentFrom, i));
  const done = habit.doneDays.length;
  const icon: HabitIcon = isHabitIcon(habit.icon) ? habit.icon : FALLBACK_HABIT_ICON;
  const colour: HabitColour = isHabitColour(habit.color) ? habit.color : "accent";
  return (
    <li>
      <label className="sync-conflict__row" htmlFor={id}>
        <input id={id} type="checkbox" className="sync-conflict__check" checked={checked} onChange={onToggle} aria-label={t("sync.conflict.keepLabel", { name: habit.name })} />
        <HabitBadge icon={icon} colour={colour} />
        <span className="sync-conflict__text">
          <span className="sync-conflict__name">
            {habit.name}
            {habit.groupId ? <span className="sync-conflict__mark">{t("sync.conflict.group")}</span> : habit.fromGroup ? <span className="sync-conflict__mark">{t("sync.conflict.fromGroup")}</span> : null}
          </span>
          <span className="sync-conflict__detail">
            {t("sync.conflict.since", { date: formatStampDate(habit.createdAt.slice(0, 10)) })} · {done === 1 ? t("sync.conflict.doneOne") : t("sync.conflict.done", { n: done })}
          </span>
          <span className="sync-conflict__days" aria-hidden="true">
            {days.map((day) => (
              <span key={day} className={recent.has(day) ? "sync-conflict__day sync-conflict__day--done" : "sync-conflict__day"} />
            ))}
          </span>
        </span>
      </label>
    </li>
  );
}

export function SyncConflictHost() {
  const t = useT();
  const snapshot = useAtomValue(syncSnapshotAtom);
  const engine = useAtomValue(syncEngineAtom);
  const habits = useAtomValue(habitsAtom);
  const logs = useAtomValue(habitLogsAtom);
  const mirrors = useAtomValue(syncStateAtom);
  const account = useAtomValue(accountStateAtom).account;
  const today = useAtomValue(todayKeyAtom);
  const conflict = snapshot.conflict;
  const mirror = (account === null ? null : mirrors[account.userId]?.mirror) ?? EMPTY_MIRROR;
  const lists = useMemo(() => conflictLists(conflict, habits, logs, mirror), [conflict, habits, logs, mirror]);
  const conflictId = conflict.kind === "over_limit" ? conflict.conflictId : null;
  const [chosen, setChosen] = useState<string[]>([]);
  const titleId = useId();
  // A new conflict starts from the preselection; the lists changing under it keep the user's choice.
  useEffect(() => {
    if (conflictId !== null) setChosen(preselection(lists, today));
  }, [conflictId]);

  if (conflict.kind !== "over_limit" || engine === null || lists.server.length + lists.local.length === 0) return null;
  const toggle = (id: string) => setChosen((keep) => (keep.includes(id) ? keep.filter((other) => other !== id) : [...keep, id]));
  const valid = chosen.length >= 1 && chosen.length <= MAX_ACTIVE;
  const section = (title: string, entries: readonly ConflictHabit[]) => (
    <section className="sync-conflict__section" aria-label={title}>
      <h3 className="sync-conflict__heading">{title}</h3>
      <ul className="sync-conflict__list">
        {entries.map((habit) => (
          <CheckRow key={habit.id} habit={habit} today={today} checked={chosen.includes(habit.id)} onToggle={() => toggle(habit.id)} />
        ))}
      </ul>
    </section>
  );

  return createPortal(
    <div className="w-layer w-layer--overlay">
      <div className="w-layer__scrim" aria-hidden="true" />
      <div className="w-overlay-card sync-conflict" role="dialog" aria-modal="true" aria-labelledby={titleId}>
        <IconBadge icon={Layers} role="accent" size="large" />
        <h2 className="w-overlay-card__title" id={titleId}>
          {t("sync.conflict.title")}
        </h2>
        <p className="w-overlay-card__line">{t("sync.conflict.line", { max: MAX_ACTIVE })}</p>
        {snapshot.resolveRejected > 0 && (
          <p className="sync-conflict__again" role="alert">
            {t("sync.conflict.again")}
          </p>
        )}
        <div className="sync-conflict__lists">
          {section(t("sync.conflict.server"), lists.server)}
          {section(t("sync.conflict.local"), lists.local)}
        </div>
        <div className="sync-conflict__footer">
          <p className={valid ? "sync-conflict__count" : "sync-conflict__count sync-conflict__count--over"} aria-live="polite">
            {t("sync.conflict.chosen", { n: chosen.length, max: MAX_ACTIVE })}
          </p>
          <Button disabled={!valid} onClick={() => engine.resolve(chosen)}>
            {t("sync.conflict.keep")}
          </Button>
        </div>
      </div>
    </div>,
    document.body,
  );
}
