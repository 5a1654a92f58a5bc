import { useAtomValue } from "jotai";
import { Check, LogOut, Pause, Play, RotateCcw, SkipForward } from "lucide-react";
import { showToast } from "../../app/toasts/toasts";
import { Button, HandNote, ListGroup, SwitchRow } from "../../design/ui";
import {
  beansWord,
  cancelFocus,
  clockText,
  completeFocus,
  focusAnnouncementAtom,
  isPaused,
  pauseEndsAt,
  pauseFocus,
  pausedCaption,
  plannedEnd,
  plannedMs,
  remaining,
  resumeFocus,
  runCaption,
  runLine,
  setFinishAfterRound,
  startNextRound,
  startOverFocus,
  type FocusRun,
  type FocusSession,
} from "../../features/focus";
import type { Translate } from "../../i18n";
import { useT } from "../../i18n/useT";
import { RingArt } from "./Ring";
import { useSecondClock } from "./clock";

// The session under way: the clock on its ring, what the clock means (the round, a rest, a
// pause about to end), and what the user can do next. Every figure is worked out from the stored
// timestamps at the time of the tick, so the layer shows the same thing after a reload, a night's
// sleep or a hidden window.

const MINUTE_MS = 60_000;

interface Face {
  readonly clock: string | null;
  readonly fraction: number;
  readonly caption: string;
  readonly muted: boolean;
}

/** The moment the shown clock counts down to, whose seconds the ticks follow. */
function anchorOf(session: FocusSession | null, run: FocusRun | null): number | null {
  if (session !== null) return isPaused(session) ? pauseEndsAt(session) : plannedEnd(session);
  if (run !== null && run.phase === "rest") return run.phaseEndsAt;
  return null;
}

function faceOf(session: FocusSession | null, run: FocusRun | null, t: number, translate: Translate): Face {
  if (session !== null) {
    const left = remaining(session, t);
    const caption = isPaused(session)
      ? pausedCaption(session, t, translate)
      : run !== null
        ? runCaption(run, translate)
        : translate("focus.minutes", { min: session.plannedMinutes });
    return { clock: clockText(left), fraction: left / plannedMs(session), caption, muted: isPaused(session) };
  }
  if (run !== null && run.phase === "rest" && run.phaseEndsAt !== null) {
    const left = Math.max(0, run.phaseEndsAt - t);
    return { clock: clockText(left), fraction: left / (run.restMinutes * MINUTE_MS), caption: runCaption(run, translate), muted: true };
  }
  // The ready wait: the rest is over and the next round waits for the user.
  return { clock: null, fraction: 0, caption: run === null ? "" : runCaption(run, translate), muted: true };
}

interface SessionViewProps {
  readonly session: FocusSession | null;
  readonly run: FocusRun | null;
}

export function SessionView({ session, run }: SessionViewProps) {
  const t = useT();
  const time = useSecondClock(anchorOf(session, run));
  const announcement = useAtomValue(focusAnnouncementAtom);
  const face = faceOf(session, run, time, t);
  const between = run !== null && run.phase !== "focus";
  const line = run !== null ? runLine(run, t) : null;
  const intent = session?.intent ?? run?.intent ?? null;

  const startOver = () => {
    const fresh = startOverFocus();
    if (fresh && fresh.kept.coins > 0) showToast(t("focus.startedOver", { reward: fresh.kept.coins, beans: beansWord(fresh.kept.coins, t) }));
  };

  return (
    <div className={`focus-session${between ? " focus-session--between" : ""}`}>
      <p className="focus-session__intent">{intent ?? t("focus.layer.label")}</p>
      <RingArt fraction={face.fraction} muted={face.muted}>
        {face.clock !== null && (
          <span className="focus-session__clock" role="timer" aria-live="off">
            {face.clock}
          </span>
        )}
        <span className="focus-session__caption">{face.caption}</span>
      </RingArt>
      {/* What the cat says between rounds, and what the set announces as a round or rest ends. */}
      <div className="focus-session__lines" aria-live="polite">
        {between && announcement !== null && <p className="focus-session__announcement">{announcement.text}</p>}
        {line !== null && <HandNote>{line}</HandNote>}
      </div>

      <div className="focus-session__actions" data-cat-anchor="top-edge:session-actions">
        {session !== null && (
          <>
            {isPaused(session) ? (
              <Button icon={Play} onClick={() => resumeFocus()}>
                {t("focus.resume")}
              </Button>
            ) : (
              <Button icon={Pause} variant="secondary" onClick={() => pauseFocus()}>
                {t("focus.pause")}
              </Button>
            )}
            <Button icon={Check} variant={isPaused(session) ? "secondary" : "primary"} onClick={() => completeFocus()}>
              {t(run === null ? "focus.finish" : "focus.finishRound")}
            </Button>
          </>
        )}
        {between && run !== null && run.round < run.rounds && !(run.shared && run.phase === "rest") && (
          <Button icon={SkipForward} onClick={() => startNextRound()}>
            {t(run.phase === "rest" ? "focus.nextRoundNow" : "focus.nextRound", { n: run.round + 1 })}
          </Button>
        )}
        {between && (
          <Button icon={Check} variant="secondary" onClick={() => completeFocus()}>
            {t("focus.finishSet")}
          </Button>
        )}
      </div>

      {run !== null && run.phase === "focus" && run.round < run.rounds && (
        <ListGroup>
          <SwitchRow
            id="focus-finish-after-round"
            label={t("focus.finishAfterRound")}
            checked={run.finishAfterRound}
            onChange={(flag) => setFinishAfterRound(flag)}
          />
        </ListGroup>
      )}

      <div className="focus-session__quiet">
        {run === null && session !== null && (
          <Button icon={RotateCcw} variant="quiet" onClick={startOver}>
            {t("focus.startOver")}
          </Button>
        )}
        <Button icon={LogOut} variant="quiet" onClick={() => cancelFocus()}>
          {t(run === null ? "focus.leave" : "focus.leaveSet")}
        </Button>
      </div>
    </div>
  );
}
