import { useSetAtom } from "jotai";
import { ArrowRight } from "lucide-react";
import type { ReactNode } from "react";
import { useNavigate } from "react-router";
import { whisklySyncUrl } from "../../app/buildSettings";
import { CosyRoom } from "../../app/CosyRoom";
import { Button } from "../../design/ui";
import { onboardingAtom } from "../../features/onboarding";
import type { TextKey } from "../../i18n";
import { useT } from "../../i18n/useT";
import { IS_DESKTOP } from "../../platform";
import { now } from "../../time";
import { PairingPanel } from "./PairingPanel";
import "./welcome.css";

// The gates of first run: the sign-in gate ("/welcome") and the first-run steps
// ("/onboarding"). On the desktop the sign-in gate pairs the computer with the phone. A build
// without a sync server cannot pair, so it says so and keeps the Continue button, which simply
// completes first run, as the way in until there is a service to sign in to.

function useCompleteFirstRun(): () => void {
  const setOnboarding = useSetAtom(onboardingAtom);
  const navigate = useNavigate();
  return () => {
    setOnboarding((record) => ({
      ...record,
      completed: true,
      completedAt: record.completedAt ?? new Date(now()).toISOString(),
    }));
    // First run leaves nothing to go back to.
    void navigate("/", { replace: true });
  };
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

function Gate({ title, line, children }: { readonly title: TextKey; readonly line: TextKey; readonly children: ReactNode }) {
  const t = useT();
  return (
    <main className="gate" aria-label={t(title)}>
      <CosyRoom className="gate__scene" label={t("ui.start.sceneLabel")} />
      <div className="gate__text">
        <h1 className="gate__title">{t(title)}</h1>
        <p className="gate__line">{t(line)}</p>
      </div>
      {children}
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

export function WelcomeScreen() {
  return IS_DESKTOP ? (
    <Gate title="welcome.title" line="welcome.line">
      <DesktopSignIn />
    </Gate>
  ) : (
    <Gate title="welcome.browserTitle" line="welcome.browserLine">
      <ContinueButton />
    </Gate>
  );
}

export function OnboardingScreen() {
  return (
    <Gate title="onboarding.title" line="onboarding.line">
      <ContinueButton />
    </Gate>
  );
}
