import type { LanguageCode } from "../../i18n/languages";
import { ICON_KEYWORDS, type IconKeywordData, type KeywordTable } from "./iconKeywords";
import { ALL_HABIT_ICONS, PRIMARY_HABIT_ICONS, type HabitIcon } from "./icons";
import { RELATED_ICONS } from "./relatedIcons";

// Icon suggestions for a habit name while it is typed.
//
// Every icon has keywords in English and Turkish, which are understood whatever the interface
// language, plus keywords in the interface language itself. An entry is a word ("walk"), a
// phrase ("drink water") or a word in a script written without spaces ("散歩"); it may end in
// "^w" to weigh w instead of 1, and begin with "=" to match only the whole word. A keyword that
// several icons share says less about each of them, so its weight is divided by the square root
// of the number of icons sharing it.
//
// A name is scored word by word: a keyword equal to the word counts fully, one that begins it
// counts less, and when nothing matched exactly the last word (which the user may still be
// typing) may be the start of a keyword, while any word may be a keyword with a typo. Phrases
// match runs of words, script keywords match anywhere in the name. An icon's word scores are
// added with a decay from the best down and a bonus for each further word that scored, so
// "read 10 pages" beats a single good match on "read".
//
// The per-word part is the costly one (every keyword of the same initial is a typo candidate),
// and a name is rescored on every key press with all but its last word unchanged, so word
// results are cached per language.

/** Icons in the suggestion row of the habit form. */
export const SUGGEST_ROW_SIZE = 6;

/** Cached word results at most; the cache starts again empty when it is full. */
export const SUGGEST_CACHE_LIMIT = 2000;

/** Icons scoring below this are not suggested. */
const MIN_SCORE = 0.3;
/** A keyword beginning a word scores PREFIX_BASE + its share of the word × PREFIX_SPAN. */
const PREFIX_BASE = 0.6;
const PREFIX_SPAN = 0.3;
/** A last word beginning a keyword scores PARTIAL_BASE + its share of the keyword × PARTIAL_SPAN. */
const PARTIAL_BASE = 0.5;
const PARTIAL_SPAN = 0.4;
/** A word within the allowed edits of a keyword. */
const TYPO_SCORE = 0.5;
/** Per covered word of a matched phrase, times the phrase's weight. */
const PHRASE_BONUS = 0.6;
/** The i-th best score of an icon counts DECAY^i of itself. */
const DECAY = 0.7;
/** Each scoring word after the first raises an icon's score by this share. */
const EXTRA_WORD_GAIN = 0.25;
/** Shortest keyword that may begin a longer word, and shortest word that may begin a keyword. */
const MIN_PREFIX_LENGTH = 3;
/** Shortest last word that may stand for the rest of a phrase's word. */
const MIN_PHRASE_PREFIX_LENGTH = 2;
/** Single-word keywords shorter than this match only whole words. */
const MIN_LOOSE_KEYWORD_LENGTH = 3;
/** Shortest word kept at all. */
const MIN_WORD_LENGTH = 2;

export interface IconSuggestion {
  readonly icon: HabitIcon;
  readonly score: number;
}

export interface IconSuggester {
  /** Icons for `name`, best first. */
  suggest(name: string, language: LanguageCode): IconSuggestion[];
  /** Word results held in the cache now. */
  readonly cacheSize: number;
}

// ---------------------------------------------------------------------------------------------
// Text

const SCRIPT_CHARACTER = /[\p{scx=Han}\p{scx=Hiragana}\p{scx=Katakana}\p{scx=Hangul}\p{scx=Thai}]/u;
const NOT_KEPT = /[^a-z0-9\p{scx=Han}\p{scx=Hiragana}\p{scx=Katakana}\p{scx=Hangul}\p{scx=Thai}]/gu;
// Combining marks are kept inside words: Thai writes vowels and tone marks with them, and text
// typed in decomposed form would otherwise fall apart at every accent.
const WORD_SEPARATORS = /[^\p{L}\p{N}\p{M}]+/u;
// Only the Latin accents go; the voicing marks of kana and the jamo of Hangul are put back
// together by the final composition.
const LATIN_ACCENTS = /[\u0300-\u036f\u1ab0-\u1aff\u1dc0-\u1dff\u20d0-\u20ff\ufe20-\ufe2f]/g;
const LETTERS_WITHOUT_DECOMPOSITION: Readonly<Record<string, string>> = {
  ı: "i",
  ß: "ss",
  ł: "l",
  ø: "o",
  œ: "oe",
  æ: "ae",
  đ: "d",
};
const UNDECOMPOSED = new RegExp(`[${Object.keys(LETTERS_WITHOUT_DECOMPOSITION).join("")}]`, "g");
const ALL_DIGITS = /^[0-9]+$/;

function lowerCase(text: string): string {
  // The generic lower case of the Turkish dotted capital is "i" with a combining dot above, one
  // letter too many; the dotless "ı" is folded to "i" with the other letters below. Full-width
  // letters and digits from East Asian keyboards become the ordinary ones.
  return text.normalize("NFKC").replaceAll("İ", "i").toLowerCase();
}

function fold(word: string): string {
  return word
    .normalize("NFD")
    .replace(LATIN_ACCENTS, "")
    .normalize("NFC")
    .replace(UNDECOMPOSED, (letter) => LETTERS_WITHOUT_DECOMPOSITION[letter] ?? letter)
    .replace(NOT_KEPT, "");
}

/** The folded words of `text`, before any are dropped. */
function foldedWords(text: string): string[] {
  return lowerCase(text)
    .split(WORD_SEPARATORS)
    .map(fold)
    .filter((word) => word !== "");
}

/** Length in characters, so that a Han or Hangul character counts once whatever its encoding. */
function length(word: string): number {
  return [...word].length;
}

function hasScript(text: string): boolean {
  return SCRIPT_CHARACTER.test(text);
}

// ---------------------------------------------------------------------------------------------
// The keyword index of one language

interface WordEntry {
  readonly icon: HabitIcon;
  readonly weight: number;
  readonly exactOnly: boolean;
}

interface PhraseEntry {
  readonly icon: HabitIcon;
  readonly words: readonly string[];
  readonly weight: number;
}

interface ScriptEntry {
  readonly icon: HabitIcon;
  readonly text: string;
  readonly weight: number;
}

interface LanguageIndex {
  readonly dropped: ReadonlySet<string>;
  readonly words: ReadonlyMap<string, readonly WordEntry[]>;
  /** Keywords that may match loosely, by their first letter. */
  readonly looseByInitial: ReadonlyMap<string, readonly string[]>;
  readonly phrases: readonly PhraseEntry[];
  readonly scripts: readonly ScriptEntry[];
}

interface ParsedEntry {
  readonly icon: HabitIcon;
  readonly weight: number;
  readonly exactOnly: boolean;
  readonly kind: "word" | "phrase" | "script";
  /** The word, the phrase's words joined by a blank, or the script text. */
  readonly key: string;
}

const WEIGHT_SUFFIX = /\^(\d+(?:\.\d+)?)$/;

function keptWords(words: readonly string[], dropped: ReadonlySet<string>): string[] {
  return words.filter((word) => length(word) >= MIN_WORD_LENGTH && !ALL_DIGITS.test(word) && !dropped.has(word));
}

function parseEntry(icon: HabitIcon, entry: string, dropped: ReadonlySet<string>): ParsedEntry | undefined {
  let text = entry.trim();
  const exactOnly = text.startsWith("=");
  if (exactOnly) text = text.slice(1);
  let weight = 1;
  const suffix = WEIGHT_SUFFIX.exec(text);
  if (suffix) {
    weight = Number(suffix[1]);
    text = text.slice(0, suffix.index);
  }
  const folded = foldedWords(text);
  if (folded.some(hasScript)) {
    const script = folded.join("");
    return { icon, weight, exactOnly, kind: "script", key: script };
  }
  // Phrases are matched against the words a name keeps, so they drop the same ones.
  const words = keptWords(folded, dropped);
  const [first] = words;
  if (first === undefined) return undefined;
  if (words.length > 1) return { icon, weight, exactOnly, kind: "phrase", key: words.join(" ") };
  return { icon, weight, exactOnly: exactOnly || first.length < MIN_LOOSE_KEYWORD_LENGTH, kind: "word", key: first };
}

function buildIndex(tables: readonly KeywordTable[], fillerWords: readonly string[], stopWords: readonly string[]): LanguageIndex {
  const dropped = new Set([...fillerWords, ...stopWords].flatMap(foldedWords));
  // The same keyword of one icon can come from two languages ("yoga") or two spellings
  // ("petit déjeuner", "petit-déjeuner"); it counts once, with its larger weight, so that a
  // phrase doesn't earn its bonus twice.
  const unique = new Map<string, ParsedEntry>();
  for (const table of tables) {
    for (const icon of ALL_HABIT_ICONS) {
      for (const entry of table.keywords[icon] ?? []) {
        const result = parseEntry(icon, entry, dropped);
        if (!result) continue;
        const id = `${result.kind}:${result.key}:${icon}:${result.exactOnly}`;
        const known = unique.get(id);
        if (!known || known.weight < result.weight) unique.set(id, result);
      }
    }
  }
  const parsed = [...unique.values()];

  const sharing = new Map<string, Set<HabitIcon>>();
  for (const entry of parsed) {
    const id = `${entry.kind}:${entry.key}`;
    const icons = sharing.get(id) ?? new Set<HabitIcon>();
    icons.add(entry.icon);
    sharing.set(id, icons);
  }
  const shared = (entry: ParsedEntry) => entry.weight / Math.sqrt(sharing.get(`${entry.kind}:${entry.key}`)!.size);

  const words = new Map<string, WordEntry[]>();
  const loose = new Map<string, Set<string>>();
  const phrases: PhraseEntry[] = [];
  const scripts: ScriptEntry[] = [];
  for (const entry of parsed) {
    const weight = shared(entry);
    if (entry.kind === "word") {
      const list = words.get(entry.key) ?? [];
      list.push({ icon: entry.icon, weight, exactOnly: entry.exactOnly });
      words.set(entry.key, list);
      if (!entry.exactOnly) {
        const initial = entry.key[0]!;
        const group = loose.get(initial) ?? new Set<string>();
        group.add(entry.key);
        loose.set(initial, group);
      }
    } else if (entry.kind === "phrase") {
      phrases.push({ icon: entry.icon, words: entry.key.split(" "), weight });
    } else {
      scripts.push({ icon: entry.icon, text: entry.key, weight });
    }
  }
  const looseByInitial = new Map([...loose].map(([initial, group]) => [initial, [...group]] as const));
  return { dropped, words, looseByInitial, phrases, scripts };
}

// ---------------------------------------------------------------------------------------------
// Scoring

/** How many edits a word of this length may carry and still match. */
function editAllowance(wordLength: number): number {
  if (wordLength >= 7) return 2;
  if (wordLength >= 4) return 1;
  return 0;
}

/**
 * Whether `a` is within `max` edits of `b`, where an edit inserts, deletes or replaces a letter
 * or swaps two neighbours (the optimal string alignment distance). Gives up as soon as a whole
 * row of the table is over `max`.
 */
function withinEdits(a: string, b: string, max: number): boolean {
  if (Math.abs(a.length - b.length) > max) return false;
  let beforePrevious: number[] = [];
  let previous = Array.from({ length: b.length + 1 }, (_, j) => j);
  for (let i = 1; i <= a.length; i++) {
    const current = [i];
    let rowMin = i;
    for (let j = 1; j <= b.length; j++) {
      const cost = a[i - 1] === b[j - 1] ? 0 : 1;
      let distance = Math.min(previous[j]! + 1, current[j - 1]! + 1, previous[j - 1]! + cost);
      if (i > 1 && j > 1 && a[i - 1] === b[j - 2] && a[i - 2] === b[j - 1]) {
        distance = Math.min(distance, beforePrevious[j - 2]! + 1);
      }
      current.push(distance);
      rowMin = Math.min(rowMin, distance);
    }
    if (rowMin > max) return false;
    beforePrevious = previous;
    previous = current;
  }
  return previous[b.length]! <= max;
}

type WordScores = ReadonlyMap<HabitIcon, number>;

function raise(scores: Map<HabitIcon, number>, icon: HabitIcon, score: number): void {
  if (score > (scores.get(icon) ?? 0)) scores.set(icon, score);
}

/** The best score per icon of one word of a name. */
function scoreWord(index: LanguageIndex, word: string, isLast: boolean): WordScores {
  const scores = new Map<HabitIcon, number>();
  const exact = index.words.get(word);
  for (const entry of exact ?? []) raise(scores, entry.icon, entry.weight);

  for (let prefixLength = MIN_PREFIX_LENGTH; prefixLength < word.length; prefixLength++) {
    const share = PREFIX_BASE + (prefixLength / word.length) * PREFIX_SPAN;
    for (const entry of index.words.get(word.slice(0, prefixLength)) ?? []) {
      if (!entry.exactOnly) raise(scores, entry.icon, share * entry.weight);
    }
  }

  if (!exact) {
    const wordAllowance = editAllowance(word.length);
    for (const keyword of index.looseByInitial.get(word[0]!) ?? []) {
      let share: number;
      if (isLast && word.length >= MIN_PREFIX_LENGTH && keyword.startsWith(word)) {
        share = PARTIAL_BASE + (word.length / keyword.length) * PARTIAL_SPAN;
      } else {
        const max = Math.min(wordAllowance, editAllowance(keyword.length));
        if (max === 0 || !withinEdits(word, keyword, max)) continue;
        share = TYPO_SCORE;
      }
      for (const entry of index.words.get(keyword)!) {
        if (!entry.exactOnly) raise(scores, entry.icon, share * entry.weight);
      }
    }
  }
  return scores;
}

function phraseWordMatches(word: string, phraseWord: string, isLast: boolean): boolean {
  return (
    word.startsWith(phraseWord) ||
    (isLast && word.length >= MIN_PHRASE_PREFIX_LENGTH && phraseWord.startsWith(word))
  );
}

/** Scores high to low, the i-th times DECAY^i. */
function decayedSum(scores: number[]): number {
  return scores.sort((a, b) => b - a).reduce((sum, score, i) => sum + score * DECAY ** i, 0);
}

interface IconTally {
  /** Score per position of a name word. */
  readonly words: Map<number, number>;
  /** Scores of script keywords found in the name. */
  readonly scripts: number[];
  readonly bonuses: number[];
}

const ICON_ORDER: ReadonlyMap<HabitIcon, number> = new Map(ALL_HABIT_ICONS.map((icon, i) => [icon, i]));

export function createIconSuggester(data: IconKeywordData): IconSuggester {
  const indexes = new Map<LanguageCode, LanguageIndex>();
  const cache = new Map<string, WordScores>();

  function indexFor(language: LanguageCode): LanguageIndex {
    let index = indexes.get(language);
    if (!index) {
      const own = data.tables[language];
      const tables = [data.tables.en, data.tables.tr, language === "en" || language === "tr" ? undefined : own];
      index = buildIndex(
        tables.filter((table): table is KeywordTable => table !== undefined),
        data.fillerWords,
        own?.stopWords ?? [],
      );
      indexes.set(language, index);
    }
    return index;
  }

  function cachedWordScores(language: LanguageCode, index: LanguageIndex, word: string, isLast: boolean): WordScores {
    // The last word is scored more loosely, so it is a different entry.
    const key = `${language}\u0000${isLast ? "last" : ""}\u0000${word}`;
    let scores = cache.get(key);
    if (!scores) {
      scores = scoreWord(index, word, isLast);
      if (cache.size >= SUGGEST_CACHE_LIMIT) cache.clear();
      cache.set(key, scores);
    }
    return scores;
  }

  function suggest(name: string, language: LanguageCode): IconSuggestion[] {
    const index = indexFor(language);
    const folded = foldedWords(name);
    const words = keptWords(folded, index.dropped);
    const last = words.length - 1;
    const tallies = new Map<HabitIcon, IconTally>();
    const tally = (icon: HabitIcon) => {
      let entry = tallies.get(icon);
      if (!entry) {
        entry = { words: new Map(), scripts: [], bonuses: [] };
        tallies.set(icon, entry);
      }
      return entry;
    };

    words.forEach((word, position) => {
      // Words in the scripts written without spaces are matched as a whole name below.
      if (hasScript(word)) return;
      for (const [icon, score] of cachedWordScores(language, index, word, position === last)) {
        tally(icon).words.set(position, score);
      }
    });

    // A phrase decides the score of every word it covers, above or below what the word had alone.
    const phraseScores = new Map<HabitIcon, Map<number, number>>();
    for (const phrase of index.phrases) {
      const span = phrase.words.length;
      for (let start = 0; start + span <= words.length; start++) {
        const matches = phrase.words.every((phraseWord, i) =>
          phraseWordMatches(words[start + i]!, phraseWord, start + i === last),
        );
        if (!matches) continue;
        const covered = phraseScores.get(phrase.icon) ?? new Map<number, number>();
        for (let i = start; i < start + span; i++) covered.set(i, Math.max(covered.get(i) ?? 0, phrase.weight));
        phraseScores.set(phrase.icon, covered);
        tally(phrase.icon).bonuses.push(PHRASE_BONUS * phrase.weight * span);
      }
    }
    for (const [icon, covered] of phraseScores) {
      for (const [position, score] of covered) tally(icon).words.set(position, score);
    }

    const text = folded.join("");
    if (hasScript(text)) {
      const found = new Map<HabitIcon, { start: number; end: number; weight: number }[]>();
      for (const entry of index.scripts) {
        const start = text.indexOf(entry.text);
        if (start < 0) continue;
        const list = found.get(entry.icon) ?? [];
        list.push({ start, end: start + entry.text.length, weight: entry.weight });
        found.set(entry.icon, list);
      }
      for (const [icon, matches] of found) {
        // Within one icon a keyword inside a longer one that also matched ("水" in "水を飲む") is
        // the same piece of the name and counts once, as the longer.
        const kept: { start: number; end: number }[] = [];
        matches.sort((a, b) => b.end - b.start - (a.end - a.start) || b.weight - a.weight);
        for (const match of matches) {
          if (kept.some((other) => match.start < other.end && other.start < match.end)) continue;
          kept.push(match);
          tally(icon).scripts.push(match.weight);
        }
      }
    }

    const suggestions: IconSuggestion[] = [];
    for (const [icon, { words: wordScores, scripts, bonuses }] of tallies) {
      const scores = [...wordScores.values(), ...scripts].filter((score) => score > 0);
      if (scores.length === 0) continue;
      const score = decayedSum(scores) * (1 + EXTRA_WORD_GAIN * (scores.length - 1)) + decayedSum(bonuses);
      if (score >= MIN_SCORE) suggestions.push({ icon, score });
    }
    return suggestions.sort((a, b) => b.score - a.score || ICON_ORDER.get(a.icon)! - ICON_ORDER.get(b.icon)!);
  }

  return {
    suggest,
    get cacheSize() {
      return cache.size;
    },
  };
}

const shipped = createIconSuggester(ICON_KEYWORDS);

/** Icons for a habit name in the interface language, best first. */
export function suggestIcons(name: string, language: LanguageCode): IconSuggestion[] {
  return shipped.suggest(name, language);
}

/**
 * The row of icons the habit form offers: the current icon, the suggestions for the name, the
 * icons related to each suggestion, then the primary icons, each once.
 */
export function suggestedIconRow(name: string, currentIcon: HabitIcon | null, language: LanguageCode): HabitIcon[] {
  const row = new Set<HabitIcon>();
  const add = (icons: Iterable<HabitIcon>) => {
    for (const icon of icons) {
      if (row.size === SUGGEST_ROW_SIZE) return;
      row.add(icon);
    }
  };
  if (currentIcon) add([currentIcon]);
  const suggested = suggestIcons(name, language).map((suggestion) => suggestion.icon);
  add(suggested);
  for (const icon of suggested) add(RELATED_ICONS[icon]);
  add(PRIMARY_HABIT_ICONS);
  return [...row];
}
