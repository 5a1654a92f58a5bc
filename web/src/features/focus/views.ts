import { atom } from "jotai/vanilla";
import { appJotaiStore, type AppJotaiStore } from "../../app/store";
import { languageAtom, translatorFor } from "../../i18n";
import { todayKeyAtom, type DayKey } from "../../time";
import { focusHistoryAtom, lookBackAtom } from "./documents";
import { homeLookBack, type HomeLookBack } from "./lookBack";

// Derived cells of the focus feature that other screens show.

/** Home's line about last week, due once a week; null when there is nothing to say. */
export const homeLookBackAtom = atom<HomeLookBack | null>((get) =>
  homeLookBack(get(focusHistoryAtom), get(todayKeyAtom), get(lookBackAtom).lastSaidWeek, translatorFor(get(languageAtom))),
);

/** Remembers that Home has shown the line for `week`, so it isn't said again that week. */
export function markLookBackSaid(week: DayKey, store: AppJotaiStore = appJotaiStore): void {
  if (store.get(lookBackAtom).lastSaidWeek !== week) store.set(lookBackAtom, { lastSaidWeek: week });
}
