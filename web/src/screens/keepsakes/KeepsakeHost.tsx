import { useAtomValue, useStore } from "jotai";
import { Gift } from "lucide-react";
import { useEffect, useId } from "react";
import { createPortal } from "react-dom";
import { Button, IconBadge } from "../../design/ui";
import { catStateAtom } from "../../features/habits";
import { catalogAtom, fillCat, keepsakeRevealsAtom, pickRoomOption, type ResolvedCatalog } from "../../features/room";
import { useT } from "../../i18n/useT";
import "./keepsakes.css";

// Reveals each keepsake the moment this device claims it: what was found, the beans it paid, the
// pieces that came with it, and "Use it" to put them in the room at once. Claims that arrive
// from the server were found on another device and revealed there, so they never queue here.
// Several claims at once (a first buy that is also a tenth) are revealed one after the other.

export interface KeepsakeReveal {
  readonly id: string;
  readonly name: string;
  readonly found: string;
  readonly beans: string | null;
  /** "Moss walls came with it. …", when pieces came with it. */
  readonly pieces: string | null;
  readonly pieceIds: readonly string[];
}

function revealOf(id: string, catalog: ResolvedCatalog, catName: string, t: ReturnType<typeof useT>): KeepsakeReveal | null {
  const keepsake = catalog.keepsakesById.get(id);
  if (!keepsake) return null;
  const pieces = [...catalog.optionsById.values()].filter((option) => option.keepsakeId === id);
  return {
    id,
    name: keepsake.name,
    found: fillCat(t("keepsakes.reveal.found"), catName, catalog.language),
    beans: keepsake.coins > 0 ? t("keepsakes.reveal.beans", { n: keepsake.coins }) : null,
    pieces: pieces.length === 0 ? null : t("keepsakes.reveal.pieces", { name: pieces.map((piece) => piece.name).join(", ") }),
    pieceIds: pieces.map((piece) => piece.id),
  };
}

export function KeepsakeHost() {
  const t = useT();
  const store = useStore();
  const queue = useAtomValue(keepsakeRevealsAtom);
  const catalog = useAtomValue(catalogAtom);
  const cat = useAtomValue(catStateAtom);
  const titleId = useId();
  const id = queue[0];
  useEffect(() => {
    if (id === undefined) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      // Escape puts the reveal away for later, and must not also leave the screen behind it.
      event.preventDefault();
      store.set(keepsakeRevealsAtom, (ids) => ids.filter((queued) => queued !== id));
    };
    window.addEventListener("keydown", onKey, { capture: true });
    return () => window.removeEventListener("keydown", onKey, { capture: true });
  }, [id, store]);
  if (id === undefined) return null;
  const reveal = revealOf(id, catalog, cat.name, t);
  const done = () => store.set(keepsakeRevealsAtom, (ids) => ids.filter((queued) => queued !== id));
  if (reveal === null) {
    // A keepsake this catalogue doesn't know has nothing to show; let the next one through.
    queueMicrotask(done);
    return null;
  }
  const use = () => {
    for (const pieceId of reveal.pieceIds) {
      const option = catalog.optionsById.get(pieceId);
      if (option) pickRoomOption(option.layer, option.piece, store);
    }
    done();
  };

  return createPortal(
    <div className="w-layer w-layer--overlay">
      {/* A click beside the card is a "Later"; the card's own buttons are the ones to announce. */}
      <button type="button" className="w-layer__scrim" aria-hidden="true" tabIndex={-1} onClick={done} />
      <div className="w-overlay-card keepsake-reveal" role="dialog" aria-modal="true" aria-labelledby={titleId}>
        <p className="keepsake-reveal__eyebrow">{t("keepsakes.reveal.title")}</p>
        <IconBadge icon={Gift} role="coin" size="large" />
        <h2 className="w-overlay-card__title" id={titleId}>
          {reveal.name}
        </h2>
        <p className="w-overlay-card__line">{reveal.found}</p>
        {reveal.beans && <p className="keepsake-reveal__beans">{reveal.beans}</p>}
        {reveal.pieces && <p className="w-overlay-card__line">{reveal.pieces}</p>}
        <div className="keepsake-reveal__buttons">
          {reveal.pieceIds.length > 0 ? (
            <>
              <Button variant="secondary" onClick={done}>
                {t("keepsakes.reveal.later")}
              </Button>
              <Button autoFocus onClick={use}>
                {t("keepsakes.reveal.use")}
              </Button>
            </>
          ) : (
            <Button autoFocus onClick={done}>
              {t("nav.continue")}
            </Button>
          )}
        </div>
      </div>
    </div>,
    document.body,
  );
}
