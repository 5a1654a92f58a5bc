import { useAtomValue, useStore } from "jotai";
import { CircleUser, LogOut, Trash2, type LucideIcon } from "lucide-react";
import { useState } from "react";
import { useNavigate } from "react-router";
import { Page } from "../../app/routes/presentation";
import { showToast } from "../../app/toasts/toasts";
import { Button, Card, IconBadge, Section } from "../../design/ui";
import { accountEngineAtom, accountStateAtom, isSignedIn, wipeForSignIn, type AccountState } from "../../features/account";
import { currentLocale, type TextKey } from "../../i18n";
import { useT } from "../../i18n/useT";
import { ConfirmDialog } from "./ConfirmDialog";
import { Facts, formatDate } from "./Facts";
import { SessionList } from "./SessionList";
import "./account.css";

// "/you/account": who is signed in, the devices signed in to the account, and the two ways to
// leave: signing out (here, or everywhere) and deleting what this device keeps. Both wipe this
// device's data and end at the sign-in gate, the way an ended session does: the data belonged
// to the account, and a device that stayed signed in would only fetch it again.

type Action = "sign-out" | "sign-out-all" | "delete";

function SignInCard({ state }: { readonly state: AccountState }) {
  const t = useT();
  const { account } = state;
  const facts = [{ label: t("account.status"), value: t(`account.status.${state.status}`) }];
  if (account !== null && isSignedIn(state)) {
    facts.push(
      { label: t("account.kind"), value: t(`account.kind.${account.kind}`) },
      { label: t("account.username"), value: account.username ?? t("account.noUsername") },
    );
    const since = formatDate(account.createdAt, currentLocale());
    if (since !== null) facts.push({ label: t("account.since"), value: since });
  }
  return (
    <Card className="account__card">
      <div className="account__who">
        <IconBadge icon={CircleUser} role="habitBlue" size="large" />
        <p className="account__name">{account !== null && isSignedIn(state) ? (account.displayName ?? account.username ?? t(`account.kind.${account.kind}`)) : t(`account.status.${state.status}`)}</p>
      </div>
      <Facts facts={facts} />
      {state.status === "unconfigured" && <p className="account__note">{t("account.unconfiguredNote")}</p>}
    </Card>
  );
}

interface Confirmation {
  readonly icon: LucideIcon;
  readonly title: TextKey;
  readonly message: TextKey;
  readonly action: TextKey;
}

function confirmationOf(action: Action, state: AccountState): Confirmation {
  const signedIn = isSignedIn(state);
  const guest = signedIn && state.account?.kind === "anonymous";
  switch (action) {
    case "sign-out":
      return { icon: LogOut, title: "account.signOut", message: guest ? "account.signOutConfirmGuest" : "account.signOutConfirm", action: "account.signOut" };
    case "sign-out-all":
      return { icon: LogOut, title: "account.signOutAll", message: "account.signOutAllConfirm", action: "account.signOutAll" };
    case "delete":
      return {
        icon: Trash2,
        title: "account.delete",
        message: guest ? "account.deleteConfirmGuest" : signedIn ? "account.deleteConfirmSignedIn" : "account.deleteConfirm",
        action: "account.deleteAction",
      };
  }
}

export function AccountScreen() {
  const t = useT();
  const store = useStore();
  const navigate = useNavigate();
  const engine = useAtomValue(accountEngineAtom);
  const state = useAtomValue(accountStateAtom);
  // Held while a sign-out runs: the engine reports "signed out" before the wipe is done.
  const [asked, setAsked] = useState<{ readonly action: Action; readonly state: AccountState } | null>(null);
  const [busy, setBusy] = useState(false);
  const signedIn = isSignedIn(state);

  const run = async (action: Action) => {
    setBusy(true);
    let toast: TextKey = action === "delete" ? "account.deleted" : "account.signedOut";
    if (engine !== null && engine.token() !== null) {
      const result = await engine.signOut({ all: action === "sign-out-all" });
      if (!result.ok && action === "sign-out-all") toast = "account.signedOutHereOnly";
    }
    wipeForSignIn(store, null);
    showToast(t(toast), store);
    void navigate("/welcome", { replace: true });
  };

  const confirmation = asked === null ? null : confirmationOf(asked.action, asked.state);
  return (
    <Page title={t("account.title")} subtitle={t("account.line")} className="account">
      <Section title={t("account.section.signIn")}>
        <SignInCard state={state} />
      </Section>

      {signedIn && engine !== null && (
        <Section title={t("account.section.devices")}>
          <SessionList engine={engine} />
        </Section>
      )}

      <Section title={t("account.section.device")}>
        <div className="account__actions">
          {signedIn && (
            <>
              <Button variant="secondary" icon={LogOut} onClick={() => setAsked({ action: "sign-out", state })}>
                {t("account.signOut")}
              </Button>
              <Button variant="secondary" icon={LogOut} onClick={() => setAsked({ action: "sign-out-all", state })}>
                {t("account.signOutAll")}
              </Button>
            </>
          )}
          <Button variant="secondary" icon={Trash2} className="account__delete" onClick={() => setAsked({ action: "delete", state })}>
            {t("account.delete")}
          </Button>
        </div>
      </Section>

      {asked !== null && confirmation !== null && (
        <ConfirmDialog
          icon={confirmation.icon}
          title={t(confirmation.title)}
          message={t(confirmation.message)}
          action={t(confirmation.action)}
          busy={busy}
          onConfirm={() => void run(asked.action)}
          onCancel={() => setAsked(null)}
        />
      )}
    </Page>
  );
}
