import { useAtomValue, useStore } from "jotai";
import { ChevronDown } from "lucide-react";
import { useEffect, useRef, type ReactNode } from "react";
import { focusSessionLinkAtom, focusTabTakeoverAtom } from "../../app/plugs";
import { IconButton } from "../../design/ui";
import {
  focusCurrentAtom,
  focusResultAtom,
  focusRunAtom,
  readFocusLink,
  sessionLayerOpenAtom,
  startFocus,
  startSet,
} from "../../features/focus";
import { useT } from "../../i18n/useT";
import { ResultView } from "./ResultView";
import { SessionView } from "./SessionView";

// The session layer: the running session (or set) drawn over whatever screen the user is on, and
// the result when it ends. It stays mounted around the routes, so that a session that ends by
// itself, a link into a session and the Focus tab can bring it forward from anywhere. While a
// session or set exists the Focus tab brings this layer forward instead of switching tabs.

export function FocusSessionHost() {
  const store = useStore();
  const session = useAtomValue(focusCurrentAtom);
  const run = useAtomValue(focusRunAtom);
  const result = useAtomValue(focusResultAtom);
  const open = useAtomValue(sessionLayerOpenAtom);
  const link = useAtomValue(focusSessionLinkAtom);
  const underWay = session !== null || run !== null;

  // A session under way when the app starts (after a restart or a reload) is what the user came
  // back to, so it is shown at once rather than behind the Focus tab.
  const opened = useRef(false);
  useEffect(() => {
    if (opened.current) return;
    opened.current = true;
    if (store.get(focusCurrentAtom) !== null || store.get(focusRunAtom) !== null) store.set(sessionLayerOpenAtom, true);
  }, [store]);

  useEffect(() => {
    if (!underWay) return;
    store.set(focusTabTakeoverAtom, { bringSessionForward: () => store.set(sessionLayerOpenAtom, true) });
    return () => store.set(focusTabTakeoverAtom, null);
  }, [underWay, store]);

  // A "/focus/session" link starts what it names, unless a session or set is already under way,
  // which the layer then shows instead.
  useEffect(() => {
    if (link === null) return;
    store.set(focusSessionLinkAtom, null);
    const request = readFocusLink(link);
    store.set(focusResultAtom, null);
    if (request.pomodoro) startSet({ roundMinutes: request.minutes }, store);
    else startFocus({ minutes: request.minutes, exactMinutes: true }, store);
    store.set(sessionLayerOpenAtom, true);
  }, [link, store]);

  const showing = open && (result !== null || underWay);
  // Nothing left to show (the result was closed on another path): the layer is put away, so that
  // the next session doesn't open it by surprise.
  useEffect(() => {
    if (open && !showing) store.set(sessionLayerOpenAtom, false);
  }, [open, showing, store]);

  if (!showing) return null;
  const hide = () => store.set(sessionLayerOpenAtom, false);
  const closeResult = () => {
    store.set(focusResultAtom, null);
    store.set(sessionLayerOpenAtom, underWay);
  };
  // A result on screen comes first: a set's last round has ended even if the next set started.
  return result !== null ? (
    <Layer onDismiss={closeResult}>
      <ResultView record={result} onClose={closeResult} />
    </Layer>
  ) : (
    <Layer onDismiss={hide} hideLabel>
      <SessionView session={session} run={run} />
    </Layer>
  );
}

interface LayerProps {
  readonly onDismiss: () => void;
  /** Show the button that puts a running session away. */
  readonly hideLabel?: boolean;
  readonly children: ReactNode;
}

function Layer({ onDismiss, hideLabel = false, children }: LayerProps) {
  const t = useT();
  const element = useRef<HTMLDivElement>(null);

  const dismiss = useRef(onDismiss);
  dismiss.current = onDismiss;

  // Keyboard users land in the layer as it opens, and Escape puts it away.
  useEffect(() => {
    element.current?.focus();
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || event.defaultPrevented) return;
      event.preventDefault();
      dismiss.current();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  return (
    <div ref={element} className="focus-layer" role="dialog" aria-modal="true" aria-label={t("focus.layer.label")} tabIndex={-1}>
      <div className="focus-layer__bar">
        {hideLabel && <IconButton icon={ChevronDown} label={t("focus.layer.hide")} onClick={onDismiss} />}
      </div>
      <div className="focus-layer__body">{children}</div>
    </div>
  );
}
