import { useAtomValue } from "jotai";
import { Bean, Check, Share2 } from "lucide-react";
import { useId } from "react";
import { useNavigate } from "react-router";
import { ICON_STROKE, SIZE } from "../../design/tokens";
import { Button, HandNote } from "../../design/ui";
import {
  beansWord,
  finishLine,
  focusCatNameAtom,
  resultTexts,
  sessionDay,
  setFocusOutcome,
  totalText,
  wholeMinutes,
  type FinishRecord,
  type SessionOutcome,
} from "../../features/focus";
import type { TextKey } from "../../i18n";
import { useT } from "../../i18n/useT";
import { momentLink } from "../share/moment";

// The result of a session or a set: what it was, what it paid (and whether the day's cap took
// some of it), the rounds of a set, the habit it ticked, and the user's own verdict. A session
// under a minute left no trace, and the screen says only that.

const OUTCOMES: readonly { readonly value: SessionOutcome; readonly label: TextKey }[] = [
  { value: "done", label: "focus.outcome.done" },
  { value: "partly", label: "focus.outcome.partly" },
  { value: "not-yet", label: "focus.outcome.notYet" },
];

interface ResultViewProps {
  readonly record: FinishRecord;
  readonly onClose: () => void;
}

export function ResultView({ record, onClose }: ResultViewProps) {
  const t = useT();
  const navigate = useNavigate();
  const questionId = useId();
  const { title, subline } = resultTexts(record, t);
  const catLine = finishLine(record, useAtomValue(focusCatNameAtom), t);
  const { reward, set, session, habitTicked, counted } = record;
  const minutes = set !== null ? set.minutes : session !== null ? wholeMinutes(session) : 0;

  const share = () => {
    if (session === null) return;
    onClose();
    void navigate(momentLink({ kind: "focus", minutes, day: sessionDay(session) }));
  };

  return (
    <div className="focus-result">
      <div className="focus-result__head">
        <h2 className="focus-result__title">{title}</h2>
        {subline !== null && <p className="focus-result__subline">{subline}</p>}
      </div>
      {catLine !== null && <HandNote>{catLine}</HandNote>}

      {counted && (
        <div className="focus-result__facts">
          <p className="focus-result__pay">
            <Bean size={SIZE.icon} strokeWidth={ICON_STROKE} aria-hidden="true" className="focus-result__bean" />
            <span>{t("focus.result.pay", { reward: reward.coins, beans: beansWord(reward.coins, t) })}</span>
          </p>
          {reward.bonus > 0 && <p className="focus-result__note">{t("focus.result.bonus", { bonus: reward.bonus })}</p>}
          {reward.capped && <p className="focus-result__note">{t("focus.result.capped")}</p>}
          {set !== null && (
            <p className="focus-result__set">{t("focus.result.setSummary", { sat: set.roundsSat, of: set.of, time: totalText(set.minutes, t) })}</p>
          )}
          {habitTicked !== null && (
            <p className="focus-result__habit">
              <Check size={SIZE.icon} strokeWidth={ICON_STROKE} aria-hidden="true" />
              <span>{t("focus.result.habitTicked", { habit: habitTicked })}</span>
            </p>
          )}
        </div>
      )}

      {counted && session !== null && (
        <div className="focus-result__verdict">
          <p className="focus-result__question" id={questionId}>
            {t("focus.result.question")}
          </p>
          <div className="focus-result__outcomes" role="radiogroup" aria-labelledby={questionId}>
            {OUTCOMES.map(({ value, label }) => (
              <button
                key={value}
                type="button"
                role="radio"
                aria-checked={session.outcome === value}
                className="focus-result__outcome"
                onClick={() => setFocusOutcome(session.id, value)}
              >
                {t(label)}
              </button>
            ))}
          </div>
        </div>
      )}

      <div className="focus-result__actions" data-cat-anchor="top-edge:result-actions">
        <Button onClick={onClose}>{t("focus.result.close")}</Button>
        {counted && session !== null && minutes >= 1 && (
          <Button icon={Share2} variant="quiet" onClick={share}>
            {t("focus.result.share")}
          </Button>
        )}
      </div>
    </div>
  );
}
