import { useAtomValue, useSetAtom } from "jotai";
import { useEffect, useState } from "react";
import { useNavigate } from "react-router";
import { Card } from "../../design/ui";
import { whisklyPairingLink } from "../../app/buildSettings";
import { showToast } from "../../app/toasts/toasts";
import { accountEngineAtom, pairingQrImage, pairingQrText, PairingLoop, type PairingView } from "../../features/account";
import { firstRunAfterPairing, onboardingAtom } from "../../features/onboarding";
import type { TextKey } from "../../i18n";
import { useT } from "../../i18n/useT";
import { now } from "../../time";
import { CopyLink } from "./CopyLink";

// The desktop's only way in: the QR code of a one-time pairing code for the phone to scan and
// approve, and its link to copy for a phone without a camera. The loop runs only while this panel
// is on screen, so a code is never asked for (or polled) behind the user's back; it replaces
// expired and declined codes by itself.

function usePairingView(): PairingView {
  const engine = useAtomValue(accountEngineAtom);
  const [view, setView] = useState<PairingView>({ phase: "starting" });
  useEffect(() => {
    if (engine === null) return;
    // A loop of its own for each mount: a stopped loop may still have a request in flight.
    const loop = new PairingLoop(engine, whisklyPairingLink);
    const unsubscribe = loop.subscribe(setView);
    loop.start();
    return () => {
      unsubscribe();
      loop.stop();
    };
  }, [engine]);
  return view;
}

function useQrImage(text: string | null): string | null {
  const [image, setImage] = useState<{ readonly text: string; readonly url: string } | null>(null);
  useEffect(() => {
    if (text === null) return;
    let current = true;
    pairingQrImage(text).then(
      (url) => current && setImage({ text, url }),
      (error: unknown) => console.warn("[welcome] the pairing code could not be drawn", error),
    );
    return () => {
      current = false;
    };
  }, [text]);
  // A new code never shows the picture of the one before it.
  return image !== null && image.text === text ? image.url : null;
}

function statusLine(view: PairingView): TextKey | null {
  switch (view.phase) {
    case "starting":
      return "welcome.pairing.starting";
    case "retrying":
      return "welcome.pairing.retrying";
    case "showing":
      return view.scanned ? "welcome.pairing.scanned" : "welcome.pairing.scan";
    case "signed-in":
      return null;
  }
}

export function PairingPanel() {
  const t = useT();
  const view = usePairingView();
  const setOnboarding = useSetAtom(onboardingAtom);
  const navigate = useNavigate();
  // A failed poll keeps its code on screen: the phone can still approve it.
  const shownText = view.phase === "showing" ? view.qrText : view.phase === "retrying" && view.code !== null ? pairingQrText(whisklyPairingLink, view.code) : null;
  const image = useQrImage(shownText);

  const signedIn = view.phase === "signed-in";
  useEffect(() => {
    if (!signedIn) return;
    setOnboarding((record) => firstRunAfterPairing(record, now()));
    showToast(t("welcome.signedIn"));
    // Signing in ends first run; there is nothing to go back to.
    void navigate("/", { replace: true });
  }, [signedIn, setOnboarding, navigate, t]);

  const line = statusLine(view);
  return (
    <div className="gate__pairing">
      <Card className="gate__code">
        {image !== null && <img src={image} alt={t("welcome.pairing.codeLabel")} className="gate__code-image" />}
      </Card>
      {view.phase === "showing" && view.declined && <p className="gate__note">{t("welcome.pairing.declined")}</p>}
      <div className="gate__hint">
        {line !== null && (
          <p className="gate__status" role="status">
            {t(line)}
          </p>
        )}
        <CopyLink text={shownText} />
      </div>
    </div>
  );
}
