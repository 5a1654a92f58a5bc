import { useAtomValue } from "jotai";
import { useState, type RefObject } from "react";
import { catStateAtom } from "../../features/cat";
import { RoomCat } from "../../features/cat/view";
import { useT } from "../../i18n/useT";
import { DecoratePanel } from "./DecoratePanel";
import { PosterPanel } from "./PosterPanel";
import { RoomCanvas } from "./RoomCanvas";
import { ShelfPanel } from "./ShelfPanel";

// Home's room: the composed room with the cat living in it, the buttons that open Decorate, the
// poster and the shelf beneath it, and the note under the floor at the end of the screen.

type Panel = "decorate" | "poster" | "shelf";

interface HomeRoomProps {
  readonly className?: string;
  /** The room's box, where a drag on the floor pulls the floor note. */
  readonly roomRef: RefObject<HTMLDivElement | null>;
}

export function HomeRoom({ className, roomRef }: HomeRoomProps) {
  const t = useT();
  const catName = useAtomValue(catStateAtom).name;
  const [panel, setPanel] = useState<Panel | null>(null);
  const close = () => setPanel(null);
  const toggle = (next: Panel) => setPanel((open) => (open === next ? null : next));
  return (
    <>
      <div ref={roomRef} className={className}>
        <RoomCanvas label={t("home.roomLabel", { cat: catName })} cat={<RoomCat />} />
      </div>
      <div className="room-tools">
        <button type="button" className="w-button w-button--secondary" aria-expanded={panel === "decorate"} onClick={() => toggle("decorate")}>
          {t("room.decorate.open")}
        </button>
        <button type="button" className="w-button w-button--secondary" aria-expanded={panel === "poster"} onClick={() => toggle("poster")}>
          {t("room.poster.open")}
        </button>
        <button type="button" className="w-button w-button--secondary" aria-expanded={panel === "shelf"} onClick={() => toggle("shelf")}>
          {t("room.shelf.open")}
        </button>
      </div>
      {panel === "decorate" ? <DecoratePanel onClose={close} /> : null}
      {panel === "poster" ? <PosterPanel onClose={close} /> : null}
      {panel === "shelf" ? <ShelfPanel onClose={close} /> : null}
    </>
  );
}
