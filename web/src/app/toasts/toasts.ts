import { atom } from "jotai/vanilla";
import { MOTION } from "../../design/tokens";
import { appJotaiStore, type AppJotaiStore } from "../store";

// Short messages that float above the screens for a moment: "Signed in.", "Rooms are with your
// friends now." Any part of the app can raise one, from a component or from an engine.

export interface Toast {
  readonly id: number;
  readonly text: string;
}

export const toastsAtom = atom<readonly Toast[]>([]);

let nextId = 1;

/** Shows `text` for a few seconds. */
export function showToast(text: string, store: AppJotaiStore = appJotaiStore, durationMs: number = MOTION.toast): void {
  const toast: Toast = { id: nextId++, text };
  store.set(toastsAtom, (toasts) => [...toasts, toast]);
  setTimeout(() => store.set(toastsAtom, (toasts) => toasts.filter((shown) => shown.id !== toast.id)), durationMs);
}
