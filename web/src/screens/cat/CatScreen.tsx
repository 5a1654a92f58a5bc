import { useAtom, useAtomValue, useStore } from "jotai";
import { useId, useState, type FormEvent } from "react";
import { Page } from "../../app/routes/presentation";
import { Button, Section } from "../../design/ui";
import { CAT_LINES, catColorAtom, catStateAtom, checkCatName, COATS, normalizeCatName } from "../../features/cat";
import { catStill } from "../../features/cat/art";
import { CatBubble, CatFrameSvg, sayLine } from "../../features/cat/view";
import { characterCount } from "../../characters";
import { useT } from "../../i18n/useT";
import { now } from "../../time";
import { tuning } from "../../tuning";
import "./cat.css";

// The cat's name and coat. The name is checked as it is typed and saved on request; the cat
// answers to its new name through a bubble by its portrait: the screen's title sits too high for
// the walking cat to sit on, and the portrait is the cat the user looks at here anyway. A coat
// is taken the moment it is picked, and Home shows it at once.

export function CatScreen() {
  const t = useT();
  const store = useStore();
  const [cat, setCat] = useAtom(catStateAtom);
  const [coat, setCoat] = useAtom(catColorAtom);
  const [typed, setTyped] = useState(cat.name);
  const checked = checkCatName(typed);
  const helpId = useId();
  const coatLabelId = useId();
  const unchanged = checked.ok && checked.name === cat.name;

  const save = (event: FormEvent) => {
    event.preventDefault();
    if (!checked.ok || checked.name === cat.name) return;
    setCat({ ...store.get(catStateAtom), name: checked.name });
    setTyped(checked.name);
    sayLine(store, CAT_LINES.renamed, { cat: checked.name }, now());
  };

  return (
    <Page title={t("cat.title")} subtitle={t("cat.line")} className="cat-screen">
      <div className="cat-screen__portrait">
        <CatFrameSvg frame={catStill(coat, "sit")} className="cat-screen__still" />
        <CatBubble className="cat-screen__bubble" />
      </div>

      <Section title={t("cat.name")}>
        <form className="cat-screen__name" onSubmit={save}>
          <input
            className="w-text-field"
            aria-label={t("cat.name")}
            value={typed}
            autoComplete="off"
            spellCheck={false}
            aria-invalid={!checked.ok}
            aria-describedby={helpId}
            onChange={(event) => setTyped(event.target.value)}
          />
          <Button type="submit" disabled={!checked.ok || unchanged}>
            {t("cat.name.save")}
          </Button>
        </form>
        <p id={helpId} className={checked.ok ? "cat-screen__help" : "cat-screen__help cat-screen__help--problem"} aria-live="polite">
          <span>
            {!checked.ok && checked.problem === "empty" && t("cat.name.empty")}
            {!checked.ok && checked.problem === "too-long" && t("cat.name.tooLong", { max: tuning.cat.nameMaxLength })}
          </span>
          <span className="cat-screen__count">
            {t("habitForm.count", { n: characterCount(normalizeCatName(typed)), max: tuning.cat.nameMaxLength })}
          </span>
        </p>
      </Section>

      <Section title={t("cat.coat")}>
        <div className="cat-screen__coats" role="radiogroup" aria-labelledby={coatLabelId}>
          <span id={coatLabelId} hidden>
            {t("cat.coat")}
          </span>
          {COATS.map((option) => (
            <button
              key={option.id}
              type="button"
              role="radio"
              aria-checked={option.id === coat}
              className="cat-coat"
              onClick={() => setCoat(option.id)}
            >
              <CatFrameSvg frame={catStill(option.id, "loaf")} className="cat-coat__still" />
              <span className="cat-coat__label">
                <span className="cat-coat__swatch" style={{ background: option.swatch }} aria-hidden="true" />
                {t(option.label)}
              </span>
            </button>
          ))}
        </div>
      </Section>
    </Page>
  );
}
