import { useAtomValue, useSetAtom } from "jotai";
import { ArrowRight } from "lucide-react";
import { useCallback, useEffect, useRef, type ReactNode } from "react";
import { useNavigate } from "react-router";
import { whisklySyncUrl } from "../../app/buildSettings";
import { CosyRoom } from "../../app/CosyRoom";
import { Button } from "../../design/ui";
import { accountStateAtom, isSignedIn, signedOutNoticeAtom } from "../../features/account";
import { firstRunCompleted, onboardingAtom } from "../../features/onboarding";
import type { TextKey } from "../../i18n";
import { useT } from "../../i18n/useT";
import { IS_DESKTOP } from "../../platform";
import { now } from "../../time";
import { GuestStart } from "./GuestStart";
import { PairingPanel } from "./PairingPanel";
import { signedOutNoteKey } from "./signedOutNote";
import "./welcome.css";

// The gates of first run: the sign-in gate ("/welcome") and the first-run steps
// ("/onboarding"). On the desktop the sign-in gate pairs the computer with the phone; in the
// browser edition both gates start a guest account. A build without a sync server cannot sign
// in, so it keeps the Continue button, which simply completes first run, as the way in until
// there is a service to sign in to.

function useCompleteFirstRun(): () => void {
  const setOnboarding = useSetAtom(onboardingAtom);
  const navigate = useNavigate();
  return useCallback(() => {
    setOnboarding((record) => firstRunCompleted(record, now()));
    // First run leaves nothing to go back to.
    void navigate("/", { replace: true });
  }, [setOnboarding, navigate]);
}

/**
 * A browser that holds a session is through the gate: right after starting as a guest, and
 * whenever it comes back to a gate later on.
 */
function useLeaveGateWhenSignedIn(): void {
  const signedIn = isSignedIn(useAtomValue(accountStateAtom));
  const complete = useCompleteFirstRun();
  const left = useRef(false);
  useEffect(() => {
    if (!signedIn || left.current) return;
    left.current = true;
    complete();
  }, [signedIn, complete]);
}

function ContinueButton() {
  const t = useT();
  const complete = useCompleteFirstRun();
  return (
    <Button icon={ArrowRight} iconAt="end" onClick={complete} className="gate__continue">
      {t("nav.continue")}
    </Button>
  );
}

/** Why the user is at the gate, once the session-ended guard has sent them here. */
function SignedOutNote() {
  const t = useT();
  const notice = useAtomValue(signedOutNoticeAtom);
  if (notice === null || !notice.wiped) return null;
  return (
    <p className="w-card w-card--accent gate__signed-out" role="note">
      {t(signedOutNoteKey(notice.reason, IS_DESKTOP))} {t("welcome.signedOut.cleared")}
    </p>
  );
}

function Gate({ title, line, children }: { readonly title: TextKey; readonly line: TextKey; readonly children: ReactNode }) {
  const t = useT();
  return (
    <main className="w-screen gate" aria-label={t(title)}>
      <div className="w-screen__scroll gate__page">
        <CosyRoom className="gate__scene" label={t("ui.start.sceneLabel")} />
        <div className="gate__text">
          <h1 className="gate__title">{t(title)}</h1>
          <p className="gate__line">{t(line)}</p>
        </div>
        <SignedOutNote />
        {children}
      </div>
    </main>
  );
}

function DesktopSignIn() {
  const t = useT();
  if (whisklySyncUrl !== "") return <PairingPanel />;
  return (
    <>
      <ContinueButton />
      <p className="gate__note">{t("welcome.unavailable")}</p>
    </>
  );
}

function BrowserSignIn() {
  const t = useT();
  useLeaveGateWhenSignedIn();
  if (whisklySyncUrl === "") return <ContinueButton />;
  return (
    <>
      <GuestStart className="gate__continue" />
      <p className="gate__note">{t("welcome.guest.note")}</p>
    </>
  );
}

export function WelcomeScreen() {
  return IS_DESKTOP ? (
    <Gate title="welcome.title" line="welcome.line">
      <DesktopSignIn />
    </Gate>
  ) : (
    <Gate title="welcome.browserTitle" line="welcome.browserLine">
      <BrowserSignIn />
    </Gate>
  );
}

export function OnboardingScreen() {
  return (
    <Gate title="onboarding.title" line="onboarding.line">
      {/* The desktop never onboards; its Continue only serves a build without a sync server. */}
      {IS_DESKTOP ? <ContinueButton /> : <BrowserSignIn />}
    </Gate>
  );
}
