import { useAtomValue } from "jotai";
import { CircleUser } from "lucide-react";
import { useRef } from "react";
import { Link } from "react-router";
import { useOtaDownload } from "../../app/update/otaDownload";
import { Page } from "../../app/routes/presentation";
import { SIZE, ICON_STROKE } from "../../design/tokens";
import { settingsAtom } from "../../features/settings";
import { currentLocale } from "../../i18n";
import { useT } from "../../i18n/useT";
import { clockAtom, parseDayKey, todayKeyAtom } from "../../time";
import { FloorNote } from "../room/FloorNote";
import { HomeRoom } from "../room/HomeRoom";
import { greetingFor } from "./greeting";
import { youButtonLook } from "./youButton";
import { TodayHabits } from "./TodayHabits";
import "./home.css";

// Today: the cat's room with the cat living in it, and below it the day's habits with their
// ticks; until the first habit exists the list shows its empty state.

// The ring's circle, in the units of its own small drawing.
const RING_RADIUS = 20;
const RING_LENGTH = 2 * Math.PI * RING_RADIUS;

export function YouButton() {
  const t = useT();
  const look = youButtonLook({ update: useOtaDownload() });
  const label = t(look.label);
  const progress = look.ring?.progress ?? null;
  return (
    <Link to="/you" className="w-icon-button home__you" aria-label={label} title={label}>
      <CircleUser size={SIZE.icon} strokeWidth={ICON_STROKE} aria-hidden="true" />
      {look.ring && (
        <svg className="home__you-ring" viewBox="0 0 44 44" aria-hidden="true" data-progress={progress ?? "unknown"}>
          <circle className="home__you-ring-track" cx="22" cy="22" r={RING_RADIUS} />
          {progress !== null && (
            <circle
              className="home__you-ring-fill"
              cx="22"
              cy="22"
              r={RING_RADIUS}
              strokeDasharray={RING_LENGTH}
              strokeDashoffset={RING_LENGTH * (1 - Math.min(1, Math.max(0, progress)))}
            />
          )}
        </svg>
      )}
      {look.badge && <span className="home__you-badge" aria-hidden="true" />}
    </Link>
  );
}

export function HomeScreen() {
  const t = useT();
  const { ownerName } = useAtomValue(settingsAtom);
  const room = useRef<HTMLDivElement | null>(null);
  const hour = new Date(useAtomValue(clockAtom)).getHours();
  const today = parseDayKey(useAtomValue(todayKeyAtom));

  const greeting = t(greetingFor(hour));
  const name = ownerName.trim();
  const title = name ? t("home.greetingWithName", { greeting, name }) : greeting;
  const date = new Intl.DateTimeFormat(currentLocale(), { weekday: "long", day: "numeric", month: "long" }).format(today);

  return (
    <Page title={title} eyebrow={date} trailing={<YouButton />} className="home">
      <div className="home__room">
        <HomeRoom className="home__scene" roomRef={room} />
      </div>

      <TodayHabits />
      <FloorNote floor={room} />
    </Page>
  );
}
