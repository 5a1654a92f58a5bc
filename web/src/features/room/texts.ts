import { LOCALES, t as currentT, type LanguageCode, type TextKey, type Translate } from "../../i18n";
import type { Keepsake, KeepsakeMetric } from "./catalog";
import { progressOf } from "./keepsakes";

// How far along a keepsake is, in words: "45 of 60 min", "2 of 10 h", "3 of 7 days".

const MINUTES_PER_HOUR = 60;

export interface KeepsakeProgress {
  /** 0 to 1. */
  readonly fraction: number;
  /** The short form a bar carries: "45 of 60 min", "3 of 7". */
  readonly bar: string;
  /** The full form: "3 of 7 days" (minutes read the same as the bar). */
  readonly full: string;
}

function nounKey(metric: KeepsakeMetric, category: Intl.LDMLPluralRule): TextKey {
  return `keepsakes.noun.${metric}.${category === "one" ? "one" : "other"}` as TextKey;
}

/**
 * The progress of `keepsake` at `value`. Minutes up to an hour's target read in minutes, longer
 * targets in whole hours (the hours done rounded down); counts read "{a} of {b}", and in full
 * with the metric's noun in the plural form the target's number takes.
 */
export function keepsakeProgress(
  keepsake: Keepsake,
  value: number,
  language: LanguageCode,
  t: Translate = currentT,
): KeepsakeProgress {
  const fraction = progressOf(keepsake, value);
  const done = Math.max(0, Math.min(value, keepsake.target));
  const number = new Intl.NumberFormat(LOCALES[language], { maximumFractionDigits: 0 });
  if (keepsake.unit === "minutes") {
    const inHours = keepsake.target > MINUTES_PER_HOUR;
    const a = inHours ? Math.floor(done / MINUTES_PER_HOUR) : Math.floor(done);
    const b = inHours ? Math.floor(keepsake.target / MINUTES_PER_HOUR) : keepsake.target;
    const bar = t(inHours ? "keepsakes.progress.hours" : "keepsakes.progress.minutes", { a: number.format(a), b: number.format(b) });
    return { fraction, bar, full: bar };
  }
  const a = number.format(Math.floor(done));
  const b = number.format(keepsake.target);
  const category = new Intl.PluralRules(LOCALES[language]).select(keepsake.target);
  return {
    fraction,
    bar: t("keepsakes.progress.count", { a, b }),
    full: t("keepsakes.progress.full", { a, b, noun: t(nounKey(keepsake.metric, category)) }),
  };
}
