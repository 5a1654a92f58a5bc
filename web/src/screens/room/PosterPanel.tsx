import { useAtomValue, useStore } from "jotai";
import { useState } from "react";
import { fitPosterLines, goldenRoomAtom, posterLinesShown, savePoster, POSTER_LINES } from "../../features/room";
import { languageAtom } from "../../i18n";
import { useT } from "../../i18n/useT";

// The poster's two lines, edited as they will hang: upper-cased for the language and cut to ten
// characters a line as they are typed, with a long paste carried into the second line. Saving
// writes them on the frame, counts as a text edit and has the cat read them back.

export function PosterPanel({ onClose }: { readonly onClose: () => void }) {
  const t = useT();
  const store = useStore();
  const language = useAtomValue(languageAtom);
  const golden = useAtomValue(goldenRoomAtom);
  const [lines, setLines] = useState(() => posterLinesShown(golden.poster, language, t));

  const edit = (index: number, value: string) => {
    const typed = [...lines];
    typed[index] = value;
    // What is typed before this line stays; this line and what follows it are fitted together.
    setLines([...typed.slice(0, index), ...fitPosterLines(typed.slice(index), language)].slice(0, POSTER_LINES));
  };

  const save = () => {
    savePoster(lines, language, store);
    onClose();
  };

  return (
    <section className="room-panel" aria-labelledby="room-poster-title">
      <div className="room-panel__head">
        <h2 id="room-poster-title" className="room-panel__title">
          {t("room.poster.title")}
        </h2>
      </div>
      <form
        className="room-poster-form"
        onSubmit={(event) => {
          event.preventDefault();
          save();
        }}
      >
        {lines.map((line, i) => (
          <input
            key={i}
            value={line}
            aria-label={t("room.poster.lineLabel", { n: i + 1 })}
            autoComplete="off"
            spellCheck={false}
            onChange={(event) => edit(i, event.target.value)}
          />
        ))}
        <div className="room-tools">
          <button type="button" className="w-button" onClick={onClose}>
            {t("room.cancel")}
          </button>
          <button type="submit" className="w-button">
            {t("room.poster.save")}
          </button>
        </div>
      </form>
    </section>
  );
}
