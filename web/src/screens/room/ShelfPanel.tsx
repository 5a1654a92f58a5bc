import { useAtomValue, useStore } from "jotai";
import { useEffect, useState } from "react";
import { catStateAtom } from "../../features/cat";
import {
  catalogAtom,
  fillCat,
  foundKeepsakes,
  milestonesAtom,
  newOnShelf,
  shelfOf,
  shelfSeenAtom,
  shelfSeenSinceAtom,
  withSeen,
  SHELF_PLACES_PER_BOARD,
  SHELF_PRINT_PLACES,
  type FoundKeepsake,
} from "../../features/room";
import { languageAtom } from "../../i18n";
import { useT } from "../../i18n/useT";
import { now } from "../../time";
import { pictureUrl, roomArtManifest as art } from "./roomArtManifest";

// The shelf, up close: the print line with its three places, then three boards of two, filled
// in the order the keepsakes were found. What was found since the shelf was last looked at
// carries a mark this once; opening the shelf counts everything on it as seen.

function Place({ found, isNew, emptyLabel }: { readonly found: FoundKeepsake | undefined; readonly isNew: boolean; readonly emptyLabel: string }) {
  const t = useT();
  const language = useAtomValue(languageAtom);
  const catName = useAtomValue(catStateAtom).name;
  if (!found) {
    return (
      <li className="room-shelf__place room-shelf__place--empty" aria-label={emptyLabel}>
        ·
      </li>
    );
  }
  const figure = art.keepsakes[found.keepsake.id]?.shelf.image.file;
  const name = fillCat(found.keepsake.name, catName, language);
  return (
    <li className="room-shelf__place" data-keepsake={found.keepsake.id}>
      {figure ? <img src={pictureUrl(figure)} alt="" /> : null}
      <span>{name}</span>
      {isNew ? <span className="room-shelf__new">{t("room.shelf.new")}</span> : null}
    </li>
  );
}

export function ShelfPanel({ onClose }: { readonly onClose: () => void }) {
  const t = useT();
  const store = useStore();
  const catalog = useAtomValue(catalogAtom);
  const claimed = useAtomValue(milestonesAtom).claimed;
  const found = foundKeepsakes(catalog, claimed);
  const shelf = shelfOf(found);
  // The marks as they stood when the shelf was opened; looking at them is what clears them.
  const [marked] = useState(() => newOnShelf(found, store.get(shelfSeenAtom), store.get(shelfSeenSinceAtom)));

  useEffect(() => {
    const ids = found.map((entry) => entry.keepsake.id);
    store.set(shelfSeenAtom, (seen) => (ids.every((id) => seen.includes(id)) ? seen : withSeen(seen, ids)));
    store.set(shelfSeenSinceAtom, (since) => since ?? now());
  }, [found, store]);

  const empty = t("room.shelf.empty");
  return (
    <section className="room-panel" aria-labelledby="room-shelf-title">
      <div className="room-panel__head">
        <h2 id="room-shelf-title" className="room-panel__title">
          {t("room.shelf.title")}
        </h2>
        <span className="room-panel__beans">{t("room.shelf.count", { n: found.length })}</span>
      </div>
      <div className="room-shelf">
        <ul className="room-shelf__row" aria-label={t("room.shelf.line")}>
          {Array.from({ length: SHELF_PRINT_PLACES }, (_, i) => (
            <Place key={i} found={shelf.line[i]} isNew={!!shelf.line[i] && marked.has(shelf.line[i]!.keepsake.id)} emptyLabel={empty} />
          ))}
        </ul>
        {shelf.boards.map((board, b) => (
          <ul key={b} className="room-shelf__row room-shelf__row--board" aria-label={t("room.shelf.board", { n: b + 1 })}>
            {Array.from({ length: SHELF_PLACES_PER_BOARD }, (_, i) => (
              <Place key={i} found={board[i]} isNew={!!board[i] && marked.has(board[i]!.keepsake.id)} emptyLabel={empty} />
            ))}
          </ul>
        ))}
      </div>
      <div className="room-tools">
        <button type="button" className="w-button" onClick={onClose}>
          {t("room.done")}
        </button>
      </div>
    </section>
  );
}
