// Words of English and Turkish habit names that say how often or how long, not what: "every
// day", "10 minutes", "her gün", "bir saat". They are dropped from names in every language,
// because English and Turkish keywords are understood everywhere.
//
// Left out on purpose: "günlük", which is also the Turkish for a diary, and "no", which starts
// the phrases of the habits one gives up ("no phone", "no alcohol").

export const FILLER_WORDS: readonly string[] = [
  // English
  "a", "an", "the", "and", "or", "of", "to", "for", "in", "on", "at", "with", "my", "some",
  "every", "each", "per", "daily", "day", "days", "once", "twice", "times",
  "minute", "minutes", "min", "mins", "hour", "hours", "hr", "hrs", "am", "pm",
  "before", "after",
  // Turkish
  "bir", "ve", "veya", "ile", "için", "bu", "da", "de", "ki", "mi", "her", "gün", "günde",
  "dakika", "dk", "saat", "kez", "defa", "kere", "önce", "sonra", "biraz",
];
