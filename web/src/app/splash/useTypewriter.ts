import { useEffect, useState } from "react";
import { CURSOR_BLINK_MS, TYPEWRITER_STEP_MS } from "./splashCopy";

/**
 * `text` typed out one character per step, restarting whenever the text changes, and whether the
 * block cursor after it shows: always while typing, blinking once the text is complete.
 */
export function useTypewriter(text: string): { readonly typed: string; readonly cursorOn: boolean } {
  const characters = Array.from(text);
  const [state, setState] = useState({ text, count: 0, cursorOn: true });
  // A new text starts again from nothing, in the same render rather than one frame later.
  const current = state.text === text ? state : { text, count: 0, cursorOn: true };
  if (current !== state) setState(current);

  const typing = current.count < characters.length;
  useEffect(() => {
    const timer = setInterval(
      () =>
        setState((previous) =>
          previous.text !== text
            ? previous
            : typing
              ? { ...previous, count: previous.count + 1, cursorOn: true }
              : { ...previous, cursorOn: !previous.cursorOn },
        ),
      typing ? TYPEWRITER_STEP_MS : CURSOR_BLINK_MS,
    );
    return () => clearInterval(timer);
  }, [text, typing]);

  return { typed: characters.slice(0, current.count).join(""), cursorOn: typing || current.cursorOn };
}
