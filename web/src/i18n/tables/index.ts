import type { LanguageCode } from "../languages";
import { en, type TextTable } from "../en";
import { da } from "./da";
import { de } from "./de";
import { es } from "./es";
import { fi } from "./fi";
import { fr } from "./fr";
import { it } from "./it";
import { ja } from "./ja";
import { ko } from "./ko";
import { nb } from "./nb";
import { nl } from "./nl";
import { pl } from "./pl";
import { ptBR } from "./pt-BR";
import { sv } from "./sv";
import { th } from "./th";
import { tr } from "./tr";
import { vi } from "./vi";
import { zhHant } from "./zh-Hant";

// The tables are small enough to ship together, so switching language needs no loading step.
export const TABLES: Readonly<Record<LanguageCode, TextTable>> = {
  en,
  tr,
  de,
  ja,
  ko,
  fr,
  es,
  "pt-BR": ptBR,
  "zh-Hant": zhHant,
  it,
  pl,
  nl,
  sv,
  nb,
  da,
  fi,
  vi,
  th,
};
