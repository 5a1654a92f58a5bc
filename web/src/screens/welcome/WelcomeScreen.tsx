import { useSetAtom } from "jotai";
import { ArrowRight } from "lucide-react";
import { useNavigate } from "react-router";
import { CosyRoom } from "../../app/CosyRoom";
import { Button } from "../../design/ui";
import { onboardingAtom } from "../../features/onboarding";
import type { TextKey } from "../../i18n";
import { useT } from "../../i18n/useT";
import { IS_DESKTOP } from "../../platform";
import { now } from "../../time";
import "./welcome.css";

// The gates of first run: the sign-in gate ("/welcome") and the first-run steps
// ("/onboarding"). Pairing with the phone comes with the account feature and takes the place of
// the Continue button, which for now simply completes first run.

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

function Gate({ title, line }: { readonly title: TextKey; readonly line: TextKey }) {
  const t = useT();
  const complete = useCompleteFirstRun();
  return (
    <main className="gate" aria-label={t(title)}>
      <CosyRoom className="gate__scene" label={t("ui.start.sceneLabel")} />
      <div className="gate__text">
        <h1 className="gate__title">{t(title)}</h1>
        <p className="gate__line">{t(line)}</p>
      </div>
      <Button icon={ArrowRight} iconAt="end" onClick={complete} className="gate__continue">
        {t("nav.continue")}
      </Button>
    </main>
  );
}

export function WelcomeScreen() {
  return IS_DESKTOP ? <Gate title="welcome.title" line="welcome.line" /> : <Gate title="welcome.browserTitle" line="welcome.browserLine" />;
}

export function OnboardingScreen() {
  return <Gate title="onboarding.title" line="onboarding.line" />;
}
