import { useAtomValue } from "jotai";
import { toastsAtom } from "./toasts";

/** The toasts currently up, read out politely by screen readers as they appear. */
export function ToastHost() {
  const toasts = useAtomValue(toastsAtom);
  return (
    <div className="w-toasts" role="status" aria-live="polite">
      {toasts.map((toast) => (
        <p key={toast.id} className="w-toast">
          {toast.text}
        </p>
      ))}
    </div>
  );
}
