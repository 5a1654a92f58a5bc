import { useAtomValue } from "jotai";
import { ArrowRight, RotateCcw } from "lucide-react";
import { useState } from "react";
import { Button } from "../../design/ui";
import { accountEngineAtom, accountProblemOf, type AccountProblem } from "../../features/account";
import { useT } from "../../i18n/useT";

// Starting as a guest: the browser edition's way in. The server makes an anonymous account for
// this device; once the engine holds its session, the screen around this button moves on (the
// gate completes first run, the pairing screen can approve). A failure changes nothing here, so
// trying again starts from the same place.

type Phase = { readonly kind: "idle" } | { readonly kind: "starting" } | { readonly kind: "failed"; readonly problem: AccountProblem };

export function GuestStart({ className }: { readonly className?: string }) {
  const t = useT();
  const engine = useAtomValue(accountEngineAtom);
  const [phase, setPhase] = useState<Phase>({ kind: "idle" });

  const start = async () => {
    if (engine === null) return;
    setPhase({ kind: "starting" });
    const result = await engine.signInAsGuest();
    if (!result.ok) setPhase({ kind: "failed", problem: accountProblemOf(result) });
    // A reply without a usable session is a failure too, though the server said yes.
    else if (engine.token() === null) setPhase({ kind: "failed", problem: "failed" });
    else setPhase({ kind: "idle" });
  };

  const failed = phase.kind === "failed";
  return (
    <div className="guest-start">
      <Button
        icon={failed ? RotateCcw : ArrowRight}
        iconAt={failed ? "start" : "end"}
        onClick={() => void start()}
        disabled={engine === null || phase.kind === "starting"}
        className={className}
      >
        {t(failed ? "welcome.guest.retry" : "welcome.guest.start")}
      </Button>
      {phase.kind === "starting" && (
        <p className="guest-start__status" role="status">
          {t("welcome.guest.starting")}
        </p>
      )}
      {failed && (
        <p className="guest-start__problem" role="alert">
          {t(`account.problem.${phase.problem}`)}
        </p>
      )}
    </div>
  );
}
