import { LogIn } from "lucide-react";
import { useEffect, useState } from "react";
import { SwitchRow } from "../../design/ui";
import { autostartGet, autostartSet } from "../../features/desktop";
import { useT } from "../../i18n/useT";

// "Open at login". The shell keeps the setting as the session's own login entry, not in the
// page's storage, so the switch always shows what the shell reads back after a change; a change
// it refuses leaves the switch as it was and says why.

export function OpenAtLoginRow() {
  const t = useT();
  const [enabled, setEnabled] = useState(false);
  const [busy, setBusy] = useState(true);
  const [problem, setProblem] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    autostartGet()
      .then(
        (on) => live && setEnabled(on),
        (error: unknown) => live && setProblem(String(error)),
      )
      .finally(() => live && setBusy(false));
    return () => {
      live = false;
    };
  }, []);

  const change = (wanted: boolean) => {
    if (busy) return;
    setBusy(true);
    setProblem(null);
    autostartSet(wanted)
      .then(autostartGet)
      .then(setEnabled, (error: unknown) => setProblem(String(error)))
      .finally(() => setBusy(false));
  };

  return (
    <SwitchRow
      id="setting-open-at-login"
      icon={LogIn}
      role="habitBlue"
      label={t("settings.openAtLogin")}
      detail={problem === null ? t("settings.openAtLoginDetail") : t("settings.openAtLoginFailed", { reason: problem })}
      checked={enabled}
      onChange={change}
    />
  );
}
