import { appJotaiStore, type AppJotaiStore } from "../../app/store";
import { LOCALES, t as currentT, type LanguageCode, type Translate } from "../../i18n";
import { now } from "../../time";
import { CAT_LINES } from "../cat/lines";
import { sayLine } from "../cat/view/catLine";
import { goldenRoomAtom } from "./documents";
import { recordMilestoneEvent } from "./operations";

// The poster's two lines. They are drawn in an upper-case serif on a fixed frame, so each line
// holds at most ten characters as the eye counts them: graphemes, so that an emoji or a letter
// with its accents is one, measured after upper-casing, which can lengthen a word ("ß" becomes
// "SS") and must follow the language (a Turkish "i" becomes "İ").

export const POSTER_LINES = 2;
export const POSTER_LINE_GRAPHEMES = 10;

function graphemes(text: string, locale: string): string[] {
  const segmenter = new Intl.Segmenter(locale, { granularity: "grapheme" });
  return Array.from(segmenter.segment(text), (part) => part.segment);
}

/**
 * The lines as typed or pasted, made fit for the poster: upper-cased for the language, each cut
 * at ten graphemes with what spills over carried to the next line, and anything past the second
 * line dropped. Line breaks in the text start a new line.
 */
export function fitPosterLines(typed: readonly string[], language: LanguageCode): string[] {
  const locale = LOCALES[language];
  const pieces: string[] = [];
  for (const line of typed) {
    for (const part of line.split(/\r\n|\r|\n/)) {
      const characters = graphemes(part.toLocaleUpperCase(locale).replace(/\s+/gu, " "), locale);
      if (characters.length === 0) {
        pieces.push("");
        continue;
      }
      for (let at = 0; at < characters.length; at += POSTER_LINE_GRAPHEMES) {
        pieces.push(characters.slice(at, at + POSTER_LINE_GRAPHEMES).join(""));
      }
    }
  }
  const lines = pieces.slice(0, POSTER_LINES).map((line) => line.trim());
  while (lines.length < POSTER_LINES) lines.push("");
  return lines;
}

/** The poster's lines as shown: the user's own, or the language's "FOCUS" and "GROWTH". */
export function posterLinesShown(stored: readonly string[] | undefined, language: LanguageCode, t: Translate = currentT): string[] {
  if (stored !== undefined) return fitPosterLines(stored, language);
  return fitPosterLines([t("room.poster.line1"), t("room.poster.line2")], language);
}

/**
 * Saves the poster's new lines: they are stored, the edit counts towards the keepsake for a
 * first note, and the cat reads the text back. Returns the lines as saved.
 */
export function savePoster(typed: readonly string[], language: LanguageCode, store: AppJotaiStore = appJotaiStore): string[] {
  const lines = fitPosterLines(typed, language);
  store.set(goldenRoomAtom, (golden) => ({ ...golden, poster: lines }));
  recordMilestoneEvent("textEdits", store);
  sayLine(store, CAT_LINES.poster, { text: lines.filter((line) => line !== "").join(" ") }, now());
  return lines;
}
