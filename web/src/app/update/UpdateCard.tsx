import { Download, RotateCw } from "lucide-react";
import { useState } from "react";
import { Button, Card, IconBadge } from "../../design/ui";
import { useT } from "../../i18n/useT";
import { showToast } from "../toasts/toasts";
import { restartIntoUpdate, useOtaDownload, wholePercent, type DownloadIndicator } from "./otaDownload";
import "./update.css";

// The card on the "You" screen while a new build of the app is on its way or ready: its progress,
// then the way to restart into it, or, when the shell turned the install down, why (an app the
// system's package manager installed is updated there, so there is nothing to restart into).

interface UpdateCardViewProps {
  readonly indicator: DownloadIndicator;
  readonly restart: () => Promise<boolean>;
}

export function UpdateCardView({ indicator, restart }: UpdateCardViewProps) {
  const t = useT();
  const [busy, setBusy] = useState(false);
  if (indicator.kind === "none") return null;

  const onRestart = () => {
    if (busy) return;
    setBusy(true);
    void restart().then((started) => {
      // On success the app restarts and this page ends with it.
      if (started) return;
      setBusy(false);
      showToast(t("you.update.restartFailed"));
    });
  };

  const ready = indicator.kind === "ready";
  const refusal = indicator.kind === "ready" ? indicator.refusal : undefined;
  const title = t(ready ? "you.update.ready" : "you.update.downloading");
  const percent = indicator.kind === "downloading" && indicator.progress !== null ? wholePercent(indicator.progress) : null;
  return (
    <Card className="update-card" tone="accent">
      <div className="update-card__head">
        <IconBadge icon={ready ? RotateCw : Download} role="accent" />
        <div className="update-card__text">
          <p className="update-card__title">{title}</p>
          <p className="update-card__detail">{refusal ?? t(ready ? "you.update.newVersionReadyDetail" : "you.update.newVersionDetail")}</p>
        </div>
      </div>
      {percent !== null && (
        <div className="update-card__bar" role="progressbar" aria-label={title} aria-valuemin={0} aria-valuemax={100} aria-valuenow={percent}>
          <span className="update-card__fill" style={{ transform: `scaleX(${percent / 100})` }} />
        </div>
      )}
      {ready && refusal === undefined && (
        <Button className="update-card__restart" disabled={busy} aria-busy={busy} onClick={onRestart}>
          {t("you.update.restart")}
        </Button>
      )}
    </Card>
  );
}

/** The card for the page's native update; nothing while there is none. */
export function UpdateCard() {
  return <UpdateCardView indicator={useOtaDownload()} restart={restartIntoUpdate} />;
}
