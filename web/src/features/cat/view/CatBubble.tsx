import { useAtom } from "jotai";
import { useEffect, type CSSProperties } from "react";
import { useT } from "../../../i18n/useT";
import { now } from "../../../time";
import { catLineAtom, lineShownAt } from "./catLine";
import "./catView.css";

// The cat's speech bubble. It shows `catLineAtom` until the line's time is up, with one timer
// for that moment, and announces the line politely to screen readers. While the page is hidden
// it keeps no timer: a line whose time ran out meanwhile is gone when the page is shown again.

export type CatBubbleProps = {
  readonly className?: string;
  readonly style?: CSSProperties;
};

export function CatBubble({ className, style }: CatBubbleProps) {
  const t = useT();
  const [line, setLine] = useAtom(catLineAtom);
  const shown = lineShownAt(line, now());

  useEffect(() => {
    if (!line) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const clear = () => setLine((current) => (current === line ? null : current));
    // One timer for the moment the line's time is up, and none while the page is hidden.
    const schedule = () => {
      if (timer !== undefined) clearTimeout(timer);
      timer = undefined;
      const left = line.until - now();
      if (left <= 0) clear();
      else if (document.visibilityState !== "hidden") timer = setTimeout(clear, left);
    };
    schedule();
    document.addEventListener("visibilitychange", schedule);
    return () => {
      if (timer !== undefined) clearTimeout(timer);
      document.removeEventListener("visibilitychange", schedule);
    };
  }, [line, setLine]);

  return (
    <div className={className ? `cat-bubble-slot ${className}` : "cat-bubble-slot"} style={style} aria-live="polite">
      {shown ? (
        <p key={shown.serial} className="cat-bubble">
          {t(shown.key, shown.values)}
        </p>
      ) : null}
    </div>
  );
}
