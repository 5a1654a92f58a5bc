import { useAtomValue } from "jotai";
import { Check, KeyRound, QrCode, Search, X } from "lucide-react";
import { useEffect, useRef, useState, type FormEvent } from "react";
import { useLocation, useNavigate } from "react-router";
import { whisklyPairingLink, whisklySyncUrl } from "../../app/buildSettings";
import { Page } from "../../app/routes/presentation";
import { Button, Card, FieldRow, ListGroup } from "../../design/ui";
import {
  accountEngineAtom,
  accountProblemOf,
  accountStateAtom,
  answerPairing,
  isSignedIn,
  lookUpPairing,
  readPairingCode,
  type AccountProblem,
  type PairingAnswer,
  type PairingRequest,
} from "../../features/account";
import { currentLocale, type TextKey } from "../../i18n";
import { useT } from "../../i18n/useT";
import { IS_DESKTOP } from "../../platform";
import { FeatureScreen } from "../FeatureScreen";
import { GuestStart } from "../welcome/GuestStart";
import { countryName } from "./countryName";
import { Facts } from "./Facts";
import "./pair.css";

// "/you/pair": the phone's side of signing a computer in. The browser edition has no camera
// scanner, so the user pastes what the computer shows (the code, its link, or the
// "whiskly-pair:1:" text); opening the link itself lands here with the code already filled in.
// The phone looks the code up, shows which computer asks, and approves or rejects it.

/** True where the page may ask for a camera at all; without one the scanner can't work. */
function canUseCamera(): boolean {
  return typeof navigator !== "undefined" && typeof navigator.mediaDevices?.getUserMedia === "function";
}

/** The desktop pairs by showing its own code; this screen only says what it is for. */
function ScannerScreen() {
  const t = useT();
  return <FeatureScreen icon={QrCode} role="inkSecondary" title={t("pair.title")} line={t("pair.line")} notice={canUseCamera() ? undefined : t("pair.noCamera")} />;
}

/** The code a pairing link carries after "#", as the address bar holds it. */
function codeFromHash(hash: string): string {
  const text = hash.replace(/^#/, "");
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

type Step =
  | { readonly kind: "entering" }
  | { readonly kind: "looking-up" }
  | { readonly kind: "found"; readonly code: string; readonly request: PairingRequest }
  | { readonly kind: "answering"; readonly code: string; readonly request: PairingRequest }
  | { readonly kind: "answered"; readonly answer: PairingAnswer };

type Problem = AccountProblem | "not-a-code";

function problemText(problem: Problem): TextKey {
  if (problem === "not-a-code") return "pair.notACode";
  if (problem === "signed-out") return "pair.signInNeeded";
  return `account.problem.${problem}`;
}

/** Problems after which the code itself can't be answered any more. */
const CODE_IS_GONE: ReadonlySet<Problem> = new Set(["used", "expired", "signed-out"]);

function RequestCard({ request, busy, onAnswer }: { readonly request: PairingRequest; readonly busy: boolean; readonly onAnswer: (answer: PairingAnswer) => void }) {
  const t = useT();
  const country = countryName(request.country, currentLocale()) ?? t("pair.countryUnknown");
  return (
    <Card className="pair__request">
      <h2 className="pair__request-title">{t("pair.request")}</h2>
      <Facts
        facts={[
          { label: t("pair.model"), value: request.model || t("account.devices.unnamed") },
          { label: t("pair.country"), value: country },
        ]}
      />
      <p className="pair__warning" role="note">
        {t("pair.warning")}
      </p>
      <div className="pair__answers">
        <Button icon={Check} disabled={busy} onClick={() => onAnswer("approve")}>
          {t("pair.approve")}
        </Button>
        <Button variant="secondary" icon={X} disabled={busy} onClick={() => onAnswer("reject")}>
          {t("pair.reject")}
        </Button>
      </div>
    </Card>
  );
}

function CodePairScreen() {
  const t = useT();
  const engine = useAtomValue(accountEngineAtom);
  const signedIn = isSignedIn(useAtomValue(accountStateAtom));
  const location = useLocation();
  const navigate = useNavigate();
  const [text, setText] = useState(() => codeFromHash(location.hash));
  const [step, setStep] = useState<Step>({ kind: "entering" });
  const [problem, setProblem] = useState<Problem | null>(null);
  // Set before the first await, so a second press that arrives before the next render can't
  // send the same request again.
  const busy = useRef(false);

  // The code has been read into the field; the address bar shouldn't keep it.
  const { hash, pathname, search } = location;
  useEffect(() => {
    if (hash !== "") void navigate({ pathname, search }, { replace: true });
  }, [hash, pathname, search, navigate]);

  useEffect(() => {
    if (signedIn) setProblem((current) => (current === "signed-out" ? null : current));
  }, [signedIn]);

  const run = async (work: () => Promise<void>) => {
    if (busy.current) return;
    busy.current = true;
    try {
      await work();
    } finally {
      busy.current = false;
    }
  };

  const lookUp = (value: string) =>
    void run(async () => {
      const reading = readPairingCode(value, whisklyPairingLink);
      if (!reading.ok) {
        setStep({ kind: "entering" });
        setProblem("not-a-code");
        return;
      }
      if (!signedIn || engine === null) {
        setProblem("signed-out");
        return;
      }
      setProblem(null);
      setStep({ kind: "looking-up" });
      const result = await lookUpPairing(engine.http, reading.code);
      if (result.ok) {
        setStep({ kind: "found", code: reading.code, request: result.data });
      } else {
        setStep({ kind: "entering" });
        setProblem(accountProblemOf(result));
      }
    });

  // A scanned link means the user wants to see that computer: look it up at once, or as soon as
  // this phone is signed in.
  const linkCode = useRef(text !== "" ? text : null);
  useEffect(() => {
    const code = linkCode.current;
    if (code === null) return;
    if (signedIn && engine !== null) linkCode.current = null;
    lookUp(code);
    // Only a change of sign-in is worth another try: that is what a waiting link waits for.
  }, [signedIn, engine]);

  const submit = (event: FormEvent) => {
    event.preventDefault();
    linkCode.current = null;
    lookUp(text);
  };

  const answer = (choice: PairingAnswer) => {
    if (step.kind !== "found" || engine === null) return;
    const { code, request } = step;
    void run(async () => {
      setProblem(null);
      setStep({ kind: "answering", code, request });
      const result = await answerPairing(engine.http, code, choice);
      if (result.ok) {
        setStep({ kind: "answered", answer: choice });
        return;
      }
      const failure = accountProblemOf(result);
      setStep(CODE_IS_GONE.has(failure) ? { kind: "entering" } : { kind: "found", code, request });
      setProblem(failure);
    });
  };

  const edit = (value: string) => {
    setText(value);
    setProblem(null);
    if (step.kind !== "entering") setStep({ kind: "entering" });
  };

  const requestShown = step.kind === "found" || step.kind === "answering" ? step : null;
  const waiting = step.kind === "looking-up" || step.kind === "answering";
  return (
    <Page title={t("pair.title")} subtitle={t("pair.browserLine")} className="pair">
      <form className="pair__form" onSubmit={submit} aria-label={t("pair.title")}>
        <ListGroup>
          <FieldRow icon={KeyRound} role="inkSecondary" label={t("pair.codeLabel")} labelId="pair-code-label">
            <input
              className="w-text-field"
              aria-labelledby="pair-code-label"
              value={text}
              placeholder={t("pair.codePlaceholder")}
              autoComplete="off"
              autoCapitalize="off"
              spellCheck={false}
              readOnly={waiting}
              onChange={(event) => edit(event.target.value)}
            />
          </FieldRow>
        </ListGroup>
        {/* Once a computer is shown, answering it is the main thing to do. */}
        <Button type="submit" variant={step.kind === "entering" || step.kind === "looking-up" ? "primary" : "secondary"} icon={Search} disabled={waiting || text.trim() === ""} className="pair__look-up">
          {t("pair.lookUp")}
        </Button>
      </form>

      {step.kind === "looking-up" && (
        <p className="pair__status" role="status">
          {t("pair.lookingUp")}
        </p>
      )}
      {requestShown && <RequestCard request={requestShown.request} busy={step.kind === "answering"} onAnswer={answer} />}
      {step.kind === "answering" && (
        <p className="pair__status" role="status">
          {t("pair.sending")}
        </p>
      )}
      {step.kind === "answered" && (
        <p className="pair__status pair__status--done" role="status">
          {t(step.answer === "approve" ? "pair.approved" : "pair.rejected")}
        </p>
      )}
      {problem !== null && (
        <div className="pair__problem">
          <p role="alert">{t(problemText(problem))}</p>
          {problem === "signed-out" && <GuestStart />}
        </div>
      )}
    </Page>
  );
}

function UnavailablePairScreen() {
  const t = useT();
  return <FeatureScreen icon={KeyRound} role="inkSecondary" title={t("pair.title")} line={t("pair.browserLine")} notice={t("pair.unavailable")} />;
}

export function PairScreen() {
  if (IS_DESKTOP) return <ScannerScreen />;
  return whisklySyncUrl === "" ? <UnavailablePairScreen /> : <CodePairScreen />;
}
