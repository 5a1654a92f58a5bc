import { useAtomValue, useStore } from "jotai";
import { useState } from "react";
import { walletAtom } from "../../features/habits/documents";
import {
  NO_PIECE,
  TAKE_OUT_LAYERS,
  applyTheme,
  buyRoomOption,
  buyTheme,
  catalogAtom,
  inventoryAtom,
  owns,
  pickRoomOption,
  roomChoicesAtom,
  type LayerId,
  type RoomChoices,
  type RoomOption,
} from "../../features/room";
import { themeIdAtom } from "../../features/settings";
import type { TextKey } from "../../i18n";
import { useT } from "../../i18n/useT";
import { tuning } from "../../tuning";
import { pictureUrl, roomArtManifest as art } from "./roomArtManifest";
import { versionOfTheme } from "./roomPictures";
import { pushUndo, type UndoStack } from "./undo";

// Decorate: the room's layers in their order; for the chosen layer its default piece, "none"
// where the layer can be emptied, and every piece of the catalogue: owned ones are picked, priced
// ones bought (and placed at once), keepsake ones wait for their keepsake. Every change can be
// undone, back to the last ten; the two themes sit above the layers.

interface DecoratePanelProps {
  readonly onClose: () => void;
}

function layerChoices(choices: RoomChoices): RoomChoices {
  const { theme: _theme, ...layers } = choices;
  return layers;
}

export function DecoratePanel({ onClose }: DecoratePanelProps) {
  const t = useT();
  const store = useStore();
  const catalog = useAtomValue(catalogAtom);
  const choices = useAtomValue(roomChoicesAtom);
  const inventory = useAtomValue(inventoryAtom);
  const coins = useAtomValue(walletAtom).coins;
  const themeId = useAtomValue(themeIdAtom);
  const version = versionOfTheme(themeId);
  const [layer, setLayer] = useState<LayerId>(catalog.layers[0]?.id ?? "wall");
  const [status, setStatus] = useState("");
  const [undo, setUndo] = useState<UndoStack>([]);
  const [buying, setBuying] = useState(false);

  const pick = (piece: string | null) => {
    const before = layerChoices(store.get(roomChoicesAtom));
    if (before[layer] === (piece ?? undefined)) return;
    if (pickRoomOption(layer, piece, store)) {
      setUndo((stack) => pushUndo(stack, before, tuning.room.undoDepth));
      setStatus("");
    }
  };

  const buy = async (option: RoomOption) => {
    if (buying) return;
    setBuying(true);
    const before = layerChoices(store.get(roomChoicesAtom));
    const result = await buyRoomOption(option.id, store);
    setBuying(false);
    if (result.ok) {
      setUndo((stack) => pushUndo(stack, before, tuning.room.undoDepth));
      setStatus(t("room.decorate.bought", { name: option.name }));
    } else {
      setStatus(result.message);
    }
  };

  const undoLast = () => {
    const [last, ...rest] = undo;
    if (!last) return;
    const now = layerChoices(store.get(roomChoicesAtom));
    for (const { id } of catalog.layers) {
      if (now[id] !== last[id]) pickRoomOption(id, last[id] ?? null, store);
    }
    setUndo(rest);
    setStatus("");
  };

  const chooseTheme = async (id: string) => {
    const theme = catalog.themes.get(id);
    if (!theme) return;
    if (theme.price === null || owns(inventory, id)) {
      applyTheme(id, store);
      return;
    }
    const result = await buyTheme(id, true, store);
    setStatus(result.ok ? "" : result.message);
  };

  const options = catalog.options.filter((option) => option.layer === layer);
  const chosen = choices[layer];
  const defaultArt = art.defaults[layer];

  return (
    <section className="room-panel" aria-labelledby="room-decorate-title">
      <div className="room-panel__head">
        <h2 id="room-decorate-title" className="room-panel__title">
          {t("room.decorate.title")}
        </h2>
        <span className="room-panel__beans" data-testid="room-beans">
          {t("home.beansLabel", { n: coins })}
        </span>
      </div>

      <div className="room-chips" role="group" aria-label={t("room.decorate.themes")}>
        {[...catalog.themes.values()]
          .filter((theme) => theme.live)
          .map((theme) => (
            <button key={theme.id} type="button" className="room-chip" aria-pressed={themeId === theme.id} onClick={() => void chooseTheme(theme.id)}>
              {t(`settings.theme.${theme.id}` as TextKey)}
            </button>
          ))}
      </div>

      <div className="room-chips" role="group" aria-label={t("room.decorate.layers")}>
        {catalog.layers.map((entry) => (
          <button key={entry.id} type="button" className="room-chip" aria-pressed={entry.id === layer} onClick={() => setLayer(entry.id)}>
            {entry.name}
          </button>
        ))}
      </div>

      <ul className="room-pieces" aria-label={catalog.layers.find((entry) => entry.id === layer)?.name}>
        <li>
          <button type="button" className="room-piece" aria-pressed={chosen === undefined} onClick={() => pick(null)}>
            {layer === "wall" ? (
              <span className="room-piece__swatch" style={{ background: art.wall.default }} aria-hidden="true" />
            ) : defaultArt ? (
              <img className="room-piece__picture" src={pictureUrl(defaultArt[version].file)} alt="" />
            ) : null}
            <span className="room-piece__name">{t("room.decorate.default")}</span>
          </button>
        </li>
        {TAKE_OUT_LAYERS.includes(layer) ? (
          <li>
            <button type="button" className="room-piece" aria-pressed={chosen === NO_PIECE} onClick={() => pick(NO_PIECE)}>
              <span className="room-piece__swatch" aria-hidden="true" />
              <span className="room-piece__name">{t("room.decorate.none")}</span>
            </button>
          </li>
        ) : null}
        {options.map((option) => {
          const owned = owns(inventory, option.id);
          const keepsake = option.keepsakeId !== null ? catalog.keepsakesById.get(option.keepsakeId) : undefined;
          const state = owned
            ? t("room.decorate.owned")
            : option.price !== null
              ? t("home.beansLabel", { n: option.price })
              : t("room.decorate.locked", { name: keepsake?.name ?? "" });
          const picture = option.art?.[version];
          return (
            <li key={option.id}>
              <button
                type="button"
                className="room-piece"
                aria-pressed={chosen === option.piece}
                disabled={!owned && (option.price === null || buying)}
                data-piece={option.id}
                onClick={() => (owned ? pick(option.piece) : void buy(option))}
              >
                {option.hex ? (
                  <span className="room-piece__swatch" style={{ background: option.hex }} aria-hidden="true" />
                ) : picture ? (
                  <img className="room-piece__picture" src={pictureUrl(picture.file)} alt="" />
                ) : null}
                <span className="room-piece__name">{option.name}</span>
                <span className="room-piece__state">{state}</span>
              </button>
            </li>
          );
        })}
      </ul>

      <p className="room-panel__status" role="status">
        {status}
      </p>

      <div className="room-tools">
        <button type="button" className="w-button" disabled={undo.length === 0} onClick={undoLast}>
          {t("room.decorate.undo")}
        </button>
        <button type="button" className="w-button" onClick={onClose}>
          {t("room.done")}
        </button>
      </div>
    </section>
  );
}
