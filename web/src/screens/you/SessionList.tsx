import { Laptop, LogOut, MonitorSmartphone, RotateCcw } from "lucide-react";
import { useEffect, useState } from "react";
import { Button, IconBadge, ListGroup } from "../../design/ui";
import { accountProblemOf, type AccountEngine, type AccountProblem, type SessionInfo } from "../../features/account";
import { currentLocale, type Translate } from "../../i18n";
import { useT } from "../../i18n/useT";
import { ConfirmDialog } from "./ConfirmDialog";
import { formatDate } from "./Facts";

// The devices signed in to the account, as the server lists its sessions. This device is marked
// and stays out of reach here (signing it out is the account screen's own button); any other
// can be signed out after a confirmation, and the list is asked for again afterwards.

type Load =
  | { readonly kind: "loading" }
  | { readonly kind: "failed"; readonly problem: AccountProblem }
  | { readonly kind: "loaded"; readonly sessions: readonly SessionInfo[] };

function textField(session: SessionInfo, name: string): string | null {
  const value = session[name];
  return typeof value === "string" && value !== "" ? value : null;
}

function deviceName(session: SessionInfo, t: Translate): string {
  return textField(session, "model") ?? t("account.devices.unnamed");
}

/** This device first, then the most recently seen. */
function inOrder(sessions: readonly SessionInfo[]): SessionInfo[] {
  const seen = (session: SessionInfo) => textField(session, "lastSeenAt") ?? "";
  return [...sessions].sort((a, b) => Number(b.current) - Number(a.current) || seen(b).localeCompare(seen(a)));
}

const COMPUTER_PLATFORMS: ReadonlySet<string> = new Set(["mac", "windows"]);

function SessionRow({ session, onRevoke }: { readonly session: SessionInfo; readonly onRevoke: (session: SessionInfo) => void }) {
  const t = useT();
  const name = deviceName(session, t);
  const lastSeen = formatDate(textField(session, "lastSeenAt"), currentLocale());
  const platform = textField(session, "platform") ?? "";
  return (
    <li className="w-row session-row" data-session-id={session.id} data-current={session.current || undefined}>
      <IconBadge icon={COMPUTER_PLATFORMS.has(platform) ? Laptop : MonitorSmartphone} role={session.current ? "accent" : "inkSecondary"} />
      <span className="w-row__text">
        <span className="w-row__label">{name}</span>
        {lastSeen !== null && <span className="w-row__detail">{t("account.devices.lastSeen", { date: lastSeen })}</span>}
      </span>
      {session.current ? (
        <span className="session-row__this">{t("account.devices.thisDevice")}</span>
      ) : (
        <Button variant="quiet" aria-label={t("account.devices.revokeLabel", { device: name })} onClick={() => onRevoke(session)}>
          {t("account.devices.revoke")}
        </Button>
      )}
    </li>
  );
}

export function SessionList({ engine }: { readonly engine: AccountEngine }) {
  const t = useT();
  const [load, setLoad] = useState<Load>({ kind: "loading" });
  const [attempt, setAttempt] = useState(0);
  const [revoking, setRevoking] = useState<SessionInfo | null>(null);
  const [busy, setBusy] = useState(false);
  const [problem, setProblem] = useState<AccountProblem | null>(null);

  useEffect(() => {
    let current = true;
    void engine.listSessions().then((result) => {
      if (!current) return;
      setLoad(result.ok ? { kind: "loaded", sessions: inOrder(result.data) } : { kind: "failed", problem: accountProblemOf(result) });
    });
    return () => {
      current = false;
    };
  }, [engine, attempt]);

  const reload = () => {
    setLoad({ kind: "loading" });
    setAttempt((count) => count + 1);
  };

  const revoke = async (session: SessionInfo) => {
    setBusy(true);
    setProblem(null);
    const result = await engine.revokeSession(session.id);
    setBusy(false);
    setRevoking(null);
    if (!result.ok) setProblem(accountProblemOf(result));
    // Even a failure may mean the session is gone already; the list says what stands.
    reload();
  };

  const revokingName = revoking === null ? "" : deviceName(revoking, t);
  return (
    <div className="session-list">
      {load.kind === "loading" && (
        <p className="session-list__status" role="status">
          {t("account.devices.loading")}
        </p>
      )}
      {load.kind === "failed" && (
        <div className="session-list__failed">
          <p role="alert">{t(`account.problem.${load.problem}`)}</p>
          <Button variant="secondary" icon={RotateCcw} onClick={reload}>
            {t("account.devices.retry")}
          </Button>
        </div>
      )}
      {load.kind === "loaded" && (
        <ListGroup label={t("account.section.devices")}>
          {load.sessions.map((session) => (
            <SessionRow key={session.id} session={session} onRevoke={setRevoking} />
          ))}
        </ListGroup>
      )}
      {problem !== null && (
        <p className="session-list__problem" role="alert">
          {t(`account.problem.${problem}`)}
        </p>
      )}
      {revoking !== null && (
        <ConfirmDialog
          icon={LogOut}
          title={t("account.devices.revoke")}
          message={t("account.devices.revokeConfirm", { device: revokingName })}
          action={t("account.devices.revoke")}
          busy={busy}
          onConfirm={() => void revoke(revoking)}
          onCancel={() => setRevoking(null)}
        />
      )}
    </div>
  );
}
