import { useAtomValue } from "jotai";
import { ArrowDown, ArrowUp, Bean, Check, Plus, Sprout, type LucideIcon } from "lucide-react";
import { useEffect, useRef, useState, type CSSProperties } from "react";
import { Link, useLocation, useSearchParams } from "react-router";
import { layerState } from "../../app/routes/presentation";
import { ICON_STROKE, SIZE } from "../../design/tokens";
import { Button, Card, IconBadge, LinkRow, ListGroup, Section } from "../../design/ui";
import {
  activeHabitsAtom,
  archivedHabitsAtom,
  habitLogsAtom,
  habitStats,
  moveHabit,
  notTodayHabitsAtom,
  scheduleShortLabel,
  streakLabel,
  todayHabitsAtom,
  todayProgressAtom,
  toggleHabitToday,
  walletAtom,
  type Habit,
} from "../../features/habits";
import { useT } from "../../i18n/useT";
import { todayKeyAtom } from "../../time";
import { walletWaitingAtom } from "../../features/wallet";
import { HabitBadge, habitColourCss } from "../habit/HabitBadge";
import { reducedMotionQuery } from "../../design/motion";

// Today's habits on the home screen: the ones due today with their ticks and the day's progress,
// then the ones that aren't due today. Nothing here runs on its own: the list changes only when
// the user ticks, reorders or comes back on another day, so an idle home screen costs nothing.

/** The row a "/?highlight={id}" link points at. */
function rowId(habitId: string): string {
  return `habit-row-${habitId}`;
}

/** The detail line under a habit's name: its schedule, and its streak while it has one. */
function useHabitDetail(): (habit: Habit) => string {
  const t = useT();
  const logs = useAtomValue(habitLogsAtom);
  const today = useAtomValue(todayKeyAtom);
  return (habit) => {
    const schedule = scheduleShortLabel(habit.schedule, t);
    const stats = habitStats(habit, logs, today);
    return stats.current > 0 ? t("home.habitDetail", { schedule, streak: streakLabel(stats.current, stats.unit, t) }) : schedule;
  };
}

function HabitLink({ habit, detail }: { readonly habit: Habit; readonly detail: string }) {
  const location = useLocation();
  return (
    <Link className="habit-row__main" to={`/habit/${encodeURIComponent(habit.id)}`} state={layerState(location)}>
      <HabitBadge icon={habit.icon} colour={habit.color} />
      <span className="w-row__text">
        <span className="w-row__label habit-row__name">{habit.name}</span>
        <span className="w-row__detail">{detail}</span>
      </span>
    </Link>
  );
}

function Tick({ habit, done }: { readonly habit: Habit; readonly done: boolean }) {
  const t = useT();
  return (
    <button
      type="button"
      role="checkbox"
      aria-checked={done}
      className="habit-tick"
      style={{ "--habit-colour": habitColourCss(habit.color) } as CSSProperties}
      aria-label={t("home.tickLabel", { name: habit.name })}
      title={t(done ? "home.untick" : "home.tick")}
      onClick={() => toggleHabitToday(habit.id)}
    >
      <Check className="habit-tick__check" size={SIZE.icon} strokeWidth={3} aria-hidden="true" />
    </button>
  );
}

function MoveButton({ icon: Icon, label, disabled, onClick }: { readonly icon: LucideIcon; readonly label: string; readonly disabled: boolean; readonly onClick: () => void }) {
  return (
    <button type="button" className="w-icon-button habit-row__move" aria-label={label} title={label} disabled={disabled} onClick={onClick}>
      <Icon size={SIZE.icon} strokeWidth={ICON_STROKE} aria-hidden="true" />
    </button>
  );
}

/** Scrolls to the habit a link names and marks it, once per link. */
function useHighlight(): string | null {
  const [params] = useSearchParams();
  const highlight = params.get("highlight");
  const scrolled = useRef<string | null>(null);
  useEffect(() => {
    if (highlight === null || scrolled.current === highlight) return;
    const row = document.getElementById(rowId(highlight));
    if (!row) return;
    scrolled.current = highlight;
    const reduced = reducedMotionQuery()?.matches === true;
    row.scrollIntoView({ block: "center", behavior: reduced ? "auto" : "smooth" });
  });
  return highlight;
}

function Progress() {
  const t = useT();
  const { done, counted } = useAtomValue(todayProgressAtom);
  const share = counted === 0 ? 0 : done / counted;
  return (
    <div className="home-progress">
      <p className="home-progress__text">{counted === 0 ? t("home.progressNone") : t("home.progress", { done, counted })}</p>
      <div className="home-progress__track" role="progressbar" aria-label={t("home.progressLabel")} aria-valuemin={0} aria-valuemax={counted} aria-valuenow={done}>
        <div className="home-progress__fill" style={{ transform: `scaleX(${share})` }} />
      </div>
    </div>
  );
}

function Beans() {
  const t = useT();
  const { coins } = useAtomValue(walletAtom);
  const waiting = useAtomValue(walletWaitingAtom);
  // The label stands in for the pill's text, so it carries the waiting beans too.
  const label = waiting > 0 ? `${t("home.beansLabel", { n: coins })}, ${t("wallet.waiting", { n: waiting })}` : t("home.beansLabel", { n: coins });
  return (
    <span className="home-beans" aria-label={label} title={label}>
      <Bean size={16} strokeWidth={ICON_STROKE} aria-hidden="true" />
      <span aria-hidden="true">{coins}</span>
      {waiting > 0 ? <span className="home-beans__waiting">{t("wallet.waiting", { n: waiting })}</span> : null}
    </span>
  );
}

function AddButton() {
  const t = useT();
  const location = useLocation();
  return (
    <Link className="w-button w-button--secondary home-add" to="/habit/new" state={layerState(location)}>
      <Plus size={SIZE.icon} strokeWidth={ICON_STROKE} aria-hidden="true" />
      <span>{t("home.add")}</span>
    </Link>
  );
}

/** All active habits in their order, each with a way up and down. */
function ReorderList({ onDone }: { readonly onDone: () => void }) {
  const t = useT();
  const habits = useAtomValue(activeHabitsAtom);
  const detail = useHabitDetail();
  return (
    <Section title={t("home.reorderTitle")} aside={<Button variant="quiet" onClick={onDone}>{t("home.reorderDone")}</Button>}>
      <ul className="w-list habit-list" aria-label={t("home.reorderTitle")}>
        {habits.map((habit, index) => (
          <li key={habit.id} className="habit-row">
            <span className="habit-row__main">
              <HabitBadge icon={habit.icon} colour={habit.color} />
              <span className="w-row__text">
                <span className="w-row__label habit-row__name">{habit.name}</span>
                <span className="w-row__detail">{detail(habit)}</span>
              </span>
            </span>
            <MoveButton icon={ArrowUp} label={t("home.moveUp", { name: habit.name })} disabled={index === 0} onClick={() => moveHabit(habit.id, -1)} />
            <MoveButton
              icon={ArrowDown}
              label={t("home.moveDown", { name: habit.name })}
              disabled={index === habits.length - 1}
              onClick={() => moveHabit(habit.id, 1)}
            />
          </li>
        ))}
      </ul>
    </Section>
  );
}

export function TodayHabits() {
  const t = useT();
  const today = useAtomValue(todayHabitsAtom);
  const notToday = useAtomValue(notTodayHabitsAtom);
  const active = useAtomValue(activeHabitsAtom);
  const archived = useAtomValue(archivedHabitsAtom);
  const detail = useHabitDetail();
  const highlight = useHighlight();
  const [reordering, setReordering] = useState(false);

  const marked = (id: string) => (id === highlight ? " habit-row--marked" : "");

  if (active.length === 0) {
    return (
      <>
        <Section title={t("home.today")} aside={<Beans />}>
          <Card className="home__empty">
            <IconBadge icon={Sprout} role="accent" size="large" />
            <div className="home__empty-text">
              <h2 className="home__empty-title">{t("home.todayEmpty")}</h2>
              <p className="home__empty-line">{t("home.todayEmptyLine")}</p>
            </div>
          </Card>
          <AddButton />
        </Section>
        {archived.length > 0 && <ArchiveLink count={archived.length} />}
      </>
    );
  }

  if (reordering) return <ReorderList onDone={() => setReordering(false)} />;

  return (
    <>
      <Section title={t("home.today")} aside={<Beans />}>
        <Progress />
        {today.length > 0 ? (
          <ul className="w-list habit-list" aria-label={t("home.today")}>
            {today.map(({ habit, done, optional }) => (
              <li key={habit.id} id={rowId(habit.id)} className={`habit-row${done ? " habit-row--done" : ""}${marked(habit.id)}`}>
                <HabitLink habit={habit} detail={optional && !done ? t("home.optional", { schedule: detail(habit) }) : detail(habit)} />
                <Tick habit={habit} done={done} />
              </li>
            ))}
          </ul>
        ) : (
          <Card tone="sunken" className="home__rest">
            <p>{t("home.nothingDue")}</p>
          </Card>
        )}
        <div className="home-actions">
          <AddButton />
          {active.length > 1 && (
            <Button variant="quiet" onClick={() => setReordering(true)}>
              {t("home.reorder")}
            </Button>
          )}
        </div>
      </Section>

      {notToday.length > 0 && (
        <Section title={t("home.notToday")}>
          <ul className="w-list habit-list" aria-label={t("home.notToday")}>
            {notToday.map((habit) => (
              <li key={habit.id} id={rowId(habit.id)} className={`habit-row habit-row--resting${marked(habit.id)}`}>
                <HabitLink habit={habit} detail={detail(habit)} />
              </li>
            ))}
          </ul>
        </Section>
      )}

      {archived.length > 0 && <ArchiveLink count={archived.length} />}
    </>
  );
}

function ArchiveLink({ count }: { readonly count: number }) {
  const t = useT();
  return (
    <ListGroup>
      <LinkRow to="/archive" label={t("archive.title")} value={String(count)} />
    </ListGroup>
  );
}
