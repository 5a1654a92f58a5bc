import type { LanguageCode } from "../../i18n";

// Putting the cat's name into a text. "{cat}" is the name as it is; "{cat:acc}" and the other
// case names ask for the name in that grammatical case, and "{cat:이/가}" (or either half) for
// the Korean particle that fits how the name ends. Languages that write the case onto a name
// (Turkish with an apostrophe and vowel harmony, German's genitive s) get it here; elsewhere the
// name stands as it is and the text around it carries the grammar.

const CAT_PLACEHOLDER = /\{cat(?::([^}]+))?\}/g;

export const CASES = ["gen", "dat", "acc", "loc", "abl", "ins"] as const;
export type GrammaticalCase = (typeof CASES)[number];

// --- Turkish -----------------------------------------------------------------------------------

const TR_VOWELS = "aeıioöuü";
const TR_BACK = "aıou";
// "fıstıkçı şahap": after these a suffix's d becomes t.
const TR_HARD = "fstkçşhp";

function trLower(text: string): string {
  return text.toLocaleLowerCase("tr");
}

function turkish(name: string, form: GrammaticalCase): string {
  const lower = trLower(name);
  const letters = [...lower].filter((char) => /\p{L}/u.test(char));
  const last = letters[letters.length - 1] ?? "";
  const lastVowel = [...letters].reverse().find((char) => TR_VOWELS.includes(char)) ?? "e";
  const endsInVowel = TR_VOWELS.includes(last);
  const back = TR_BACK.includes(lastVowel);
  const e2 = back ? "a" : "e";
  const i4 = lastVowel === "a" || lastVowel === "ı" ? "ı" : lastVowel === "e" || lastVowel === "i" ? "i" : lastVowel === "o" || lastVowel === "u" ? "u" : "ü";
  const d = TR_HARD.includes(last) ? "t" : "d";
  const suffix = {
    gen: endsInVowel ? `n${i4}n` : `${i4}n`,
    acc: endsInVowel ? `y${i4}` : i4,
    dat: endsInVowel ? `y${e2}` : e2,
    loc: `${d}${e2}`,
    abl: `${d}${e2}n`,
    ins: endsInVowel ? `yl${e2}` : `l${e2}`,
  }[form];
  // Proper names take their suffixes after an apostrophe.
  return `${name}'${suffix}`;
}

// --- German ------------------------------------------------------------------------------------

function german(name: string, form: GrammaticalCase): string {
  if (form !== "gen") return name;
  return /[sßxz]$/iu.test(name) ? `${name}’` : `${name}s`;
}

// --- Korean ------------------------------------------------------------------------------------

/** Each particle as [after a final consonant, after a vowel]. */
const KO_PARTICLES: readonly (readonly [string, string])[] = [
  ["이", "가"],
  ["을", "를"],
  ["은", "는"],
  ["과", "와"],
  ["아", "야"],
  ["이랑", "랑"],
  ["이나", "나"],
  ["이에요", "예요"],
  ["으로", "로"],
];

const HANGUL_FIRST = 0xac00;
const HANGUL_LAST = 0xd7a3;
const RIEUL_FINAL = 8;
// How Latin letters and digits are read at the end of a name: whether a final consonant is heard.
const KO_LATIN_FINAL = /[lmnkpbgt]$/i;
const KO_DIGIT_FINAL: Readonly<Record<string, "final" | "rieul" | "open">> = {
  "0": "final",
  "1": "rieul",
  "2": "open",
  "3": "final",
  "4": "open",
  "5": "open",
  "6": "final",
  "7": "rieul",
  "8": "rieul",
  "9": "open",
};

function koreanEnding(name: string): "final" | "rieul" | "open" {
  const chars = [...name.trim()];
  const last = chars[chars.length - 1] ?? "";
  const code = last.codePointAt(0) ?? 0;
  if (code >= HANGUL_FIRST && code <= HANGUL_LAST) {
    const final = (code - HANGUL_FIRST) % 28;
    return final === 0 ? "open" : final === RIEUL_FINAL ? "rieul" : "final";
  }
  if (last in KO_DIGIT_FINAL) return KO_DIGIT_FINAL[last]!;
  if (/l$/i.test(last)) return "rieul";
  return KO_LATIN_FINAL.test(last) ? "final" : "open";
}

function koreanParticle(form: string): readonly [string, string] | null {
  const halves = form.split("/");
  return KO_PARTICLES.find((pair) => halves.every((half) => pair.includes(half))) ?? null;
}

function korean(name: string, form: string): string {
  const pair = koreanParticle(form);
  if (pair === null) return name;
  const ending = koreanEnding(name);
  // "(으)로" goes with ㄹ as it does with a vowel.
  const withFinal = ending === "final" || (ending === "rieul" && pair[0] !== "으로");
  return `${name}${withFinal ? pair[0] : pair[1]}`;
}

// --- Filling ------------------------------------------------------------------------------------

function isCase(form: string): form is GrammaticalCase {
  return (CASES as readonly string[]).includes(form);
}

/** The name in the form a placeholder asks for, in `language`. */
export function inflectName(name: string, form: string | undefined, language: LanguageCode): string {
  if (form === undefined) return name;
  if (language === "ko") return korean(name, form);
  if (!isCase(form)) return name;
  if (language === "tr") return turkish(name, form);
  if (language === "de") return german(name, form);
  return name;
}

/** Fills every cat placeholder of `text` with the name in the form it asks for. */
export function fillCat(text: string, name: string, language: LanguageCode): string {
  return text.replace(CAT_PLACEHOLDER, (_placeholder, form: string | undefined) => inflectName(name, form, language));
}
