import { setRewardHooks } from "../habits";
import { reconcileAfterReward } from "./operations";

let installed: (() => void) | null = null;

/**
 * Makes every reward, refund and counter change reconcile the keepsakes. Called once as the app
 * starts; later calls change nothing. Returns the function that takes the hook out again.
 */
export function installRoomRewards(): () => void {
  if (installed === null) {
    const restore = setRewardHooks({ reconcileKeepsakes: reconcileAfterReward });
    installed = () => {
      restore();
      installed = null;
    };
  }
  return installed;
}
