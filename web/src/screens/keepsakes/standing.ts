import { useAtomValue, useStore } from "jotai";
import { habitLogsAtom, lifetimeTotalsAtom } from "../../features/habits";
import { catalogAtom, figuresOf, inventoryAtom, milestonesAtom, nextKeepsake } from "../../features/room";
import { CAN_LOCK_APPS } from "../../platform";
import { todayKeyAtom } from "../../time";

/** Where the user stands with the keepsakes: the catalog, what is claimed, the figures and the next one to earn. */
export function useKeepsakeStanding() {
  const store = useStore();
  const catalog = useAtomValue(catalogAtom);
  const { claimed } = useAtomValue(milestonesAtom);
  const today = useAtomValue(todayKeyAtom);
  // The figures follow the totals, the logs and the inventory; reading them re-renders on change.
  useAtomValue(lifetimeTotalsAtom);
  useAtomValue(habitLogsAtom);
  useAtomValue(inventoryAtom);
  const figures = figuresOf(store, catalog);
  const next = nextKeepsake(catalog, figures, claimed, today, CAN_LOCK_APPS);
  return { catalog, claimed, today, figures, next };
}
