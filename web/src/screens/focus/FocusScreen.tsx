import { useAtom, useAtomValue, useSetAtom } from "jotai";
import { Play, Timer } from "lucide-react";
import { useState } from "react";
import { Page } from "../../app/routes/presentation";
import { Button, Card, HandNote, ListGroup, Section, SwitchRow } from "../../design/ui";
import {
  estimateText,
  focusCurrentAtom,
  focusHistoryAtom,
  focusModeAtom,
  focusPrefsAtom,
  focusResultAtom,
  focusRunAtom,
  pomodoroCaption,
  sessionLayerOpenAtom,
  startFocus,
  startSet,
} from "../../features/focus";
import { useT } from "../../i18n/useT";
import { todayKeyAtom } from "../../time";
import { tuning } from "../../tuning";
import { IntentionField, type Intention } from "./IntentionField";
import { LengthRing } from "./Ring";
import type { RingRange } from "./ring";
import { SoundRow } from "./SoundRow";
import "./focus.css";

// The Focus tab: the length on the ring (or a pomodoro round's length), an intention or one of
// today's habits, the sound, what it will pay, and start. Nothing here ticks: the screen changes
// only as the user sets it up.

const SINGLE_RANGE: RingRange = {
  min: tuning.focus.customMinMinutes,
  max: tuning.focus.customMaxMinutes,
  step: tuning.focus.customStepMinutes,
};

const ROUND_RANGE: RingRange = {
  min: tuning.pomodoro.roundMinMinutes,
  max: tuning.pomodoro.roundMaxMinutes,
  step: tuning.focus.customStepMinutes,
};

const NO_INTENTION: Intention = { text: "", habit: null, tickHabit: true };

export function FocusScreen() {
  const t = useT();
  const prefs = useAtomValue(focusPrefsAtom);
  const [mode, setMode] = useAtom(focusModeAtom);
  const history = useAtomValue(focusHistoryAtom);
  const today = useAtomValue(todayKeyAtom);
  const session = useAtomValue(focusCurrentAtom);
  const run = useAtomValue(focusRunAtom);
  const underWay = session !== null || run !== null;
  const setLayerOpen = useSetAtom(sessionLayerOpenAtom);
  const setResult = useSetAtom(focusResultAtom);
  // The single length is the user's own until a session starts with it, which stores it.
  const [minutes, setMinutes] = useState(prefs.lastPresetMinutes);
  const [intention, setIntention] = useState<Intention>(NO_INTENTION);

  const { pomodoro, roundMinutes } = mode;
  const rounds = tuning.pomodoro.rounds;
  const length = pomodoro ? roundMinutes : minutes;
  const estimate = estimateText(history, today, length, pomodoro ? rounds : null, t);

  const start = () => {
    // A habit picked for the session names it; the switch decides whether finishing ticks it.
    const habitId = intention.habit !== null && intention.tickHabit ? intention.habit.id : null;
    const intent = intention.habit?.name ?? intention.text;
    setResult(null);
    const started = pomodoro ? startSet({ roundMinutes, intent, habitId }) : startFocus({ minutes, intent, habitId });
    if (started !== null) setIntention(NO_INTENTION);
    setLayerOpen(true);
  };

  return (
    <Page title={t("focus.title")} subtitle={t("focus.line")} className="focus">
      <Card className="focus__stage" catAnchor="top-edge:focus-ring">
        <LengthRing
          value={length}
          range={pomodoro ? ROUND_RANGE : SINGLE_RANGE}
          onChange={pomodoro ? (value) => setMode({ ...mode, roundMinutes: value }) : setMinutes}
          label={t(pomodoro ? "focus.ring.roundLabel" : "focus.ring.label")}
          valueText={t("focus.ring.valueText", { min: length })}
        >
          <span className="focus__time">{`${length}:00`}</span>
          <span className="focus__minutes">{pomodoro ? pomodoroCaption(roundMinutes, t) : t("focus.minutes", { min: length })}</span>
        </LengthRing>
        <p className="focus__estimate">{estimate}</p>
        <HandNote>{t("focus.note")}</HandNote>
      </Card>

      <ListGroup>
        <SwitchRow
          id="focus-pomodoro"
          icon={Timer}
          label={t("focus.pomodoro")}
          detail={t("focus.pomodoroDetail")}
          checked={pomodoro}
          onChange={(checked) => setMode({ ...mode, pomodoro: checked })}
        />
      </ListGroup>

      <Section title={t("focus.intent.title")}>
        <IntentionField value={intention} onChange={setIntention} />
      </Section>

      <Section title={t("focus.sound.title")}>
        <SoundRow />
      </Section>

      {underWay ? (
        <Button icon={Timer} onClick={() => setLayerOpen(true)}>
          {t("focus.backToSession")}
        </Button>
      ) : (
        <Button icon={Play} onClick={start}>
          {pomodoro ? t("focus.startSet", { rounds }) : t("focus.start")}
        </Button>
      )}
    </Page>
  );
}
