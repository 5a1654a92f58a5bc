import { useAtomValue } from "jotai";
import { Cat, CircleUser, Info, KeyRound, LifeBuoy, Settings, Shapes, Users } from "lucide-react";
import { useState } from "react";
import { Page } from "../../app/routes/presentation";
import { UpdateCard } from "../../app/update/UpdateCard";
import { ButtonRow, Card, LinkRow, ListGroup, Section } from "../../design/ui";
import { settingsAtom } from "../../features/settings";
import { useT } from "../../i18n/useT";
import { IS_DESKTOP } from "../../platform";
import { PawMark } from "../PawMark";
import { AboutSheet } from "./AboutSheet";
import "./you.css";

// The "You" hub: who the user is, and the way to every screen about them and the app.

export function YouScreen() {
  const t = useT();
  const { ownerName } = useAtomValue(settingsAtom);
  const name = ownerName.trim() || t("you.defaultName");
  const [about, setAbout] = useState(false);

  return (
    <Page title={t("you.title")} className="you">
      <Card className="you__profile" catAnchor="top-edge:you-profile">
        <span className="you__avatar" aria-hidden="true">
          <PawMark />
        </span>
        <div className="you__who">
          <p className="you__name">{name}</p>
          <p className="you__line">{t("you.line")}</p>
        </div>
      </Card>

      <UpdateCard />

      <Section title={t("you.section.you")}>
        <ListGroup>
          <LinkRow to="/you/account" icon={CircleUser} role="habitBlue" label={t("you.account")} detail={t("you.accountDetail")} />
          <LinkRow to="/you/cat" icon={Cat} role="accentSecondary" label={t("you.cat")} detail={t("you.catDetail")} />
          <LinkRow to="/friends" icon={Users} role="coin" label={t("you.friends")} detail={t("you.friendsDetail")} />
          {/* The browser edition has no scanner: it takes the code, or the link, that the computer
              shows. The desktop shows its own code instead. */}
          {!IS_DESKTOP && <LinkRow to="/you/pair" icon={KeyRound} role="inkSecondary" label={t("you.pair")} detail={t("you.pairDetail")} />}
        </ListGroup>
      </Section>

      <Section title={t("you.section.app")}>
        <ListGroup>
          <LinkRow to="/you/settings" icon={Settings} role="accent" label={t("you.settings")} detail={t("you.settingsDetail")} />
          <LinkRow to="/you/support" icon={LifeBuoy} role="danger" label={t("you.support")} detail={t("you.supportDetail")} />
          <LinkRow to="/you/icons" icon={Shapes} role="inkSecondary" label={t("you.icons")} detail={t("you.iconsDetail")} />
          <ButtonRow icon={Info} role="habitBlue" label={t("you.about")} detail={t("you.aboutDetail")} onClick={() => setAbout(true)} />
        </ListGroup>
      </Section>
      {about && <AboutSheet onClose={() => setAbout(false)} />}
    </Page>
  );
}
