import { Download } from "lucide-react";
import { useRef, useState, useSyncExternalStore } from "react";
import { Button } from "../../design/ui";
import { IN_SHELL } from "../../features/desktop";
import { useT } from "../../i18n/useT";
import { CosyRoom } from "../CosyRoom";
import type { UpdatePhase } from "../update/appUpdater";
import { nativeUpdateState, subscribeNativeUpdate, updateNow } from "../update/nativeUpdates";
import { CURSOR, splashCopy, splashDescription } from "./splashCopy";
import { useTypewriter } from "./useTypewriter";
import "./splash.css";

// The start-up screen, up until the screens can mount: the sleeping cat, and in the shell a
// typed line about what start-up is doing. When this build is too old it becomes the update
// notice, with a button that brings the new build.

interface SplashProps {
  readonly updatePhase: UpdatePhase;
  /** Set when this build must be updated: where the new one comes from. */
  readonly forceUpdateUrl: string | null;
}

export function Splash({ updatePhase, forceUpdateUrl }: SplashProps) {
  const t = useT();
  const [pressed, setPressed] = useState(false);
  const [busy, setBusy] = useState(false);
  const busyRef = useRef(false);
  const native = useSyncExternalStore(subscribeNativeUpdate, nativeUpdateState);

  const copy = splashCopy(updatePhase, forceUpdateUrl, pressed && native.kind === "downloading");
  const label = t(copy.label);
  const hint = copy.hint ? t(copy.hint) : null;
  const { typed, cursorOn } = useTypewriter(label);
  // In a browser start-up has nothing to report, so the picture is all there is.
  const showsText = IN_SHELL || forceUpdateUrl !== null;

  const update = (url: string) => {
    setPressed(true);
    if (!IN_SHELL) return void updateNow(url);
    if (busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    void updateNow(url).finally(() => {
      busyRef.current = false;
      setBusy(false);
    });
  };

  return (
    <main className="splash" aria-label={splashDescription(t("ui.app.name"), label, hint, forceUpdateUrl)} aria-busy={!forceUpdateUrl}>
      <CosyRoom className="splash__scene" label={t("ui.start.sceneLabel")} />
      <p className="splash__name" aria-hidden="true">
        {t("ui.app.name")}
      </p>
      {showsText && (
        <div className="splash__status" aria-hidden="true">
          <p className="splash__label">
            {typed}
            <span className="splash__cursor" data-on={cursorOn || undefined}>
              {CURSOR}
            </span>
          </p>
          {hint && <p className="splash__hint">{hint}</p>}
        </div>
      )}
      {forceUpdateUrl !== null && (
        <Button icon={Download} onClick={() => update(forceUpdateUrl)} disabled={busy} className="splash__update">
          {t("ui.splash.update")}
        </Button>
      )}
    </main>
  );
}
