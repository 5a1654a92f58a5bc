import { useAtomValue } from "jotai";
import { CircleUser } from "lucide-react";
import { Link } from "react-router";
import { CosyRoom } from "../../app/CosyRoom";
import { Page } from "../../app/routes/presentation";
import { SIZE, ICON_STROKE } from "../../design/tokens";
import { catStateAtom } from "../../features/cat";
import { RoomCat } from "../../features/cat/view";
import { settingsAtom } from "../../features/settings";
import { currentLocale } from "../../i18n";
import { useT } from "../../i18n/useT";
import { clockAtom, parseDayKey, todayKeyAtom } from "../../time";
import { greetingFor } from "./greeting";
import { TodayHabits } from "./TodayHabits";
import "./home.css";

// Today: the cat's room with the cat living in it, and below it the day's habits with their
// ticks; until the first habit exists the list shows its empty state.

function YouButton() {
  const t = useT();
  return (
    <Link to="/you" className="w-icon-button home__you" aria-label={t("home.you")} title={t("home.you")}>
      <CircleUser size={SIZE.icon} strokeWidth={ICON_STROKE} aria-hidden="true" />
    </Link>
  );
}

export function HomeScreen() {
  const t = useT();
  const { ownerName } = useAtomValue(settingsAtom);
  const catName = useAtomValue(catStateAtom).name;
  const hour = new Date(useAtomValue(clockAtom)).getHours();
  const today = parseDayKey(useAtomValue(todayKeyAtom));

  const greeting = t(greetingFor(hour));
  const name = ownerName.trim();
  const title = name ? t("home.greetingWithName", { greeting, name }) : greeting;
  const date = new Intl.DateTimeFormat(currentLocale(), { weekday: "long", day: "numeric", month: "long" }).format(today);

  return (
    <Page title={title} eyebrow={date} trailing={<YouButton />} className="home">
      <div className="home__room">
        <CosyRoom className="home__scene" label={t("home.roomLabel", { cat: catName })} cat={<RoomCat />} />
      </div>

      <TodayHabits />
    </Page>
  );
}
