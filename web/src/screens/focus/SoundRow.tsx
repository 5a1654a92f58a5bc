import { useAtom, useAtomValue, useSetAtom } from "jotai";
import { ChevronRight, Music, Volume2, VolumeX, X } from "lucide-react";
import { useEffect, useId, useState } from "react";
import { ICON_STROKE, SIZE } from "../../design/tokens";
import { IconButton, ListGroup, Section } from "../../design/ui";
import { focusSoundAtom } from "../../features/focus";
import { focusSoundCatalogueAtom, focusSoundPreviewAtom, type CatalogueSound } from "../../features/focus/sounds";
import type { TextKey, Translate } from "../../i18n";
import { useT } from "../../i18n/useT";
import { useSheetEscape } from "../useSheetEscape";

// The sound of a session: the row on the Focus tab names the chosen sound and opens the picker,
// where every sound of the catalogue can be heard before it is chosen, and the volume set. The
// sound itself plays from the root's sound engine, which follows the choice, the session and the
// preview.

const CATEGORY_NAMES: Readonly<Record<CatalogueSound["category"], TextKey>> = {
  rain: "focus.sound.category.rain",
  thunder: "focus.sound.category.thunder",
  fireplace: "focus.sound.category.fireplace",
  forest: "focus.sound.category.forest",
  waves: "focus.sound.category.waves",
  stream: "focus.sound.category.stream",
  wind: "focus.sound.category.wind",
  night: "focus.sound.category.night",
  cafe: "focus.sound.category.cafe",
  library: "focus.sound.category.library",
  train: "focus.sound.category.train",
  pages: "focus.sound.category.pages",
  purr: "focus.sound.category.purr",
  noise: "focus.sound.category.noise",
  music: "focus.sound.category.music",
};

/** What the picker calls a sound: a track by its title, an ambient sound by its kind ("Rain 2"). */
export function soundName(sound: CatalogueSound, t: Translate): string {
  if (sound.kind === "music" && sound.title !== null) return sound.title;
  const name = t(CATEGORY_NAMES[sound.category]);
  return sound.number === null ? name : t("focus.sound.numbered", { name, n: sound.number });
}

const PERCENT = 100;

function VolumeSlider() {
  const t = useT();
  const id = useId();
  const [sound, setSound] = useAtom(focusSoundAtom);
  return (
    <div className="focus-sound__volume">
      <label htmlFor={id} className="focus-sound__volume-label">
        {sound.volume === 0 ? (
          <VolumeX size={SIZE.icon} strokeWidth={ICON_STROKE} aria-hidden="true" />
        ) : (
          <Volume2 size={SIZE.icon} strokeWidth={ICON_STROKE} aria-hidden="true" />
        )}
        <span>{t("focus.sound.volume")}</span>
      </label>
      <input
        id={id}
        className="focus-sound__slider"
        type="range"
        min={0}
        max={PERCENT}
        step={1}
        value={Math.round(sound.volume * PERCENT)}
        aria-valuetext={t("focus.sound.volumeValue", { percent: Math.round(sound.volume * PERCENT) })}
        onChange={(event) => setSound({ ...sound, volume: Number(event.target.value) / PERCENT })}
      />
    </div>
  );
}

export function SoundRow() {
  const t = useT();
  const { soundId } = useAtomValue(focusSoundAtom);
  const catalogue = useAtomValue(focusSoundCatalogueAtom);
  const [picking, setPicking] = useState(false);
  const chosen = catalogue.find((sound) => sound.id === soundId) ?? null;
  return (
    <>
      <ListGroup>
        <li>
          <button type="button" className="w-row w-row--action" aria-haspopup="dialog" onClick={() => setPicking(true)}>
            <Music size={SIZE.icon} strokeWidth={ICON_STROKE} aria-hidden="true" className="focus-intent__pick-icon" />
            <span className="w-row__text">
              <span className="w-row__label">{chosen === null ? t("focus.sound.none") : soundName(chosen, t)}</span>
              <span className="w-row__detail">{t("focus.sound.change")}</span>
            </span>
            <ChevronRight className="w-row__chevron" size={SIZE.icon} aria-hidden="true" />
          </button>
        </li>
        {chosen !== null && (
          <li className="w-row">
            <VolumeSlider />
          </li>
        )}
      </ListGroup>
      {picking && <SoundSheet onClose={() => setPicking(false)} />}
    </>
  );
}

function SoundSheet({ onClose }: { readonly onClose: () => void }) {
  const t = useT();
  const titleId = useId();
  const catalogue = useAtomValue(focusSoundCatalogueAtom);
  const [sound, setSound] = useAtom(focusSoundAtom);
  const setPreview = useSetAtom(focusSoundPreviewAtom);

  // The sound heard in the picker is only a taste: it ends with the picker.
  useEffect(() => () => setPreview(null), [setPreview]);

  useSheetEscape(onClose);

  const choose = (id: string | null) => {
    setSound({ ...sound, soundId: id });
    setPreview(id);
  };
  const ambient = catalogue.filter((entry) => entry.kind === "ambient");
  const music = catalogue.filter((entry) => entry.kind === "music");

  const option = (id: string | null, label: string) => (
    <li key={id ?? "none"}>
      <button type="button" role="radio" aria-checked={sound.soundId === id} className="w-row w-row--action w-row--choice" onClick={() => choose(id)}>
        <span className="w-row__text">
          <span className="w-row__label">{label}</span>
        </span>
        <span className="w-row__radio" aria-hidden="true" />
      </button>
    </li>
  );

  return (
    <div className="w-layer">
      <button type="button" className="w-layer__scrim" aria-label={t("nav.close")} tabIndex={-1} onClick={onClose} />
      <div className="w-sheet" role="dialog" aria-modal="true" aria-labelledby={titleId}>
        <div className="w-sheet__grabber" aria-hidden="true" />
        <div className="w-screen w-screen--sheet">
          <div className="w-screen__column">
            <header className="w-header">
              <div className="w-header__inline">
                <div className="w-header__text">
                  <h2 className="w-header__title" id={titleId}>
                    {t("focus.sound.sheetTitle")}
                  </h2>
                  <p className="w-header__subtitle">{t("focus.sound.line")}</p>
                </div>
                <IconButton icon={X} label={t("nav.close")} onClick={onClose} autoFocus />
              </div>
            </header>
            <div role="radiogroup" aria-labelledby={titleId} className="focus-sound__choices">
              <ListGroup>{option(null, t("focus.sound.none"))}</ListGroup>
              {ambient.length > 0 && (
                <Section title={t("focus.sound.ambient")}>
                  <ListGroup>{ambient.map((entry) => option(entry.id, soundName(entry, t)))}</ListGroup>
                </Section>
              )}
              {music.length > 0 && (
                <Section title={t("focus.sound.category.music")}>
                  <ListGroup>{music.map((entry) => option(entry.id, soundName(entry, t)))}</ListGroup>
                </Section>
              )}
            </div>
            {sound.soundId !== null && (
              <ListGroup>
                <li className="w-row">
                  <VolumeSlider />
                </li>
              </ListGroup>
            )}
          </div>
        </div>
      </div>
    </div>
  );
}
