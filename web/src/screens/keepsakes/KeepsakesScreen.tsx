import { useAtomValue } from "jotai";
import { Gift, Lock, Share2 } from "lucide-react";
import { Link } from "react-router";
import { Page } from "../../app/routes/presentation";
import { Card, IconBadge, Section } from "../../design/ui";
import { formatStampDate } from "../../features/habits";
import {
  catalogAtom,
  foundKeepsakes,
  keepsakeProgress,
  lockedKeepsakes,
  valueOf,
  type Keepsake,
  type KeepsakeFigures,
} from "../../features/room";
import { useT } from "../../i18n/useT";
import { dayKeyOf } from "../../time";
import { momentLink } from "../share/moment";
import { useKeepsakeStanding } from "./standing";
import "../screens.css";
import "./keepsakes.css";

// "/keepsakes": the keepsake to chase next with its progress, the ones found (newest first, each
// with its card to share) and the ones still to find, the event's first while it runs.

function ProgressBar({ fraction, label }: { readonly fraction: number; readonly label: string }) {
  return (
    <div className="keepsake-bar" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round(fraction * 100)} aria-label={label}>
      <span className="keepsake-bar__fill" style={{ transform: `scaleX(${fraction})` }} />
    </div>
  );
}

function LockedRow({ keepsake, figures }: { readonly keepsake: Keepsake; readonly figures: KeepsakeFigures }) {
  const t = useT();
  const catalog = useAtomValue(catalogAtom);
  const progress = keepsakeProgress(keepsake, valueOf(keepsake, figures), catalog.language, t);
  const event =
    keepsake.window && keepsake.eventName ? t("keepsakes.eventUntil", { event: keepsake.eventName, date: formatStampDate(keepsake.window.to) }) : null;
  return (
    <li className="keepsake-row keepsake-row--locked">
      <IconBadge icon={Lock} role="inkSecondary" />
      <div>
        <p className="keepsake-row__name">{keepsake.name}</p>
        <p className="keepsake-row__detail">{event ?? keepsake.description}</p>
        <ProgressBar fraction={progress.fraction} label={progress.full} />
        <p className="keepsake-row__detail">{progress.full}</p>
      </div>
    </li>
  );
}

export function KeepsakesScreen() {
  const t = useT();
  const { catalog, claimed, today, figures, next } = useKeepsakeStanding();
  const found = foundKeepsakes(catalog, claimed);
  const locked = lockedKeepsakes(catalog, claimed, today).filter((keepsake) => keepsake.id !== next?.id);

  return (
    <Page title={t("keepsakes.title")} subtitle={t("keepsakes.line")}>
      {next && (
        <Section title={t("keepsakes.next")}>
          <Card>
            <ul className="keepsakes-list">
              <LockedRow keepsake={next} figures={figures} />
            </ul>
          </Card>
        </Section>
      )}
      <Section title={t("keepsakes.found")}>
        {found.length === 0 ? (
          <p className="feature-screen__notice">{t("keepsakes.none")}</p>
        ) : (
          <Card>
            <ul className="keepsakes-list">
              {found.map(({ keepsake, claimedAt }) => (
                <li key={keepsake.id} className="keepsake-row">
                  <IconBadge icon={Gift} role="coin" />
                  <div>
                    <p className="keepsake-row__name">{keepsake.name}</p>
                    <p className="keepsake-row__detail">
                      {t("keepsakes.foundOn", { date: formatStampDate(dayKeyOf(Date.parse(claimedAt))) })}
                    </p>
                    <Link className="keepsake-row__share" to={momentLink({ kind: "keepsake", id: keepsake.id })}>
                      <Share2 size={14} aria-hidden="true" /> {t("keepsakes.share")}
                    </Link>
                  </div>
                </li>
              ))}
            </ul>
          </Card>
        )}
      </Section>
      {locked.length > 0 && (
        <Section title={t("keepsakes.locked")}>
          <Card>
            <ul className="keepsakes-list">
              {locked.map((keepsake) => (
                <LockedRow key={keepsake.id} keepsake={keepsake} figures={figures} />
              ))}
            </ul>
          </Card>
        </Section>
      )}
    </Page>
  );
}
