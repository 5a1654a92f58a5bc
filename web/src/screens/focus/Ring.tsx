import { useEffect, useRef, type CSSProperties, type KeyboardEvent, type PointerEvent, type ReactNode } from "react";
import { angleOf, ringFraction, valueAfterKey, valueAfterWheel, valueAtAngle, type RingRange } from "./ring";

// The ring drawn around the focus clock. On the Focus tab it is the length picker: drag the knob
// round, turn the wheel over it, or use the arrow keys, Page Up and Down, Home and End. In the
// session layer it shows how much of the session is left, renewed once a second at most; nothing
// on it animates, so a running session costs one small repaint a second.

/** The arc is drawn on a circle of path length 100, so a fraction is a dash length in percent. */
const ARC_LENGTH = 100;

interface RingArtProps {
  /** How much of the ring is filled, 0..1, clockwise from the top. */
  readonly fraction: number;
  readonly knob?: boolean;
  readonly muted?: boolean;
  readonly children?: ReactNode;
}

export function RingArt({ fraction, knob = false, muted = false, children }: RingArtProps) {
  const filled = Math.min(Math.max(fraction, 0), 1);
  // The knob rides on its own layer and turns with a transform, which the compositor moves.
  const knobStyle = { transform: `rotate(${filled * 360}deg)` } as CSSProperties;
  return (
    <div className={`focus-ring${muted ? " focus-ring--muted" : ""}`}>
      <svg viewBox="0 0 100 100" className="focus-ring__art" aria-hidden="true">
        <circle cx="50" cy="50" r="44" className="focus-ring__track" />
        {/* An empty ring has no arc at all: a dash of length zero would still draw its round cap. */}
        {filled > 0 && (
          <circle cx="50" cy="50" r="44" className="focus-ring__arc" pathLength={ARC_LENGTH} strokeDasharray={`${ARC_LENGTH * filled} ${ARC_LENGTH}`} />
        )}
      </svg>
      {knob && (
        <span className="focus-ring__knob-arm" style={knobStyle} aria-hidden="true">
          <span className="focus-ring__knob" />
        </span>
      )}
      <div className="focus-ring__centre">{children}</div>
    </div>
  );
}

interface LengthRingProps {
  readonly value: number;
  readonly range: RingRange;
  readonly onChange: (value: number) => void;
  readonly label: string;
  /** What a screen reader says for the value, such as "25 minutes". */
  readonly valueText: string;
  readonly children?: ReactNode;
}

export function LengthRing({ value, range, onChange, label, valueText, children }: LengthRingProps) {
  const element = useRef<HTMLDivElement>(null);
  const dragging = useRef<number | null>(null);
  const wheelPending = useRef(0);
  // The latest value, for the handlers that run between renders.
  const current = useRef(value);
  current.current = value;

  const change = (next: number) => {
    if (next === current.current) return;
    current.current = next;
    onChange(next);
  };

  const valueAt = (event: PointerEvent<HTMLDivElement>): number => {
    const box = event.currentTarget.getBoundingClientRect();
    const angle = angleOf(event.clientX - (box.left + box.width / 2), event.clientY - (box.top + box.height / 2));
    return valueAtAngle(angle, current.current, range);
  };

  const onPointerDown = (event: PointerEvent<HTMLDivElement>) => {
    if (event.button !== 0) return;
    event.preventDefault();
    element.current?.focus();
    event.currentTarget.setPointerCapture(event.pointerId);
    dragging.current = event.pointerId;
    change(valueAt(event));
  };

  const onPointerMove = (event: PointerEvent<HTMLDivElement>) => {
    if (dragging.current !== event.pointerId) return;
    change(valueAt(event));
  };

  const endDrag = (event: PointerEvent<HTMLDivElement>) => {
    if (dragging.current === event.pointerId) dragging.current = null;
  };

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const next = valueAfterKey(event.key, current.current, range);
    if (next === null) return;
    event.preventDefault();
    change(next);
  };

  // A turn of the wheel over the ring changes the length instead of scrolling the screen, which
  // needs a listener that may cancel the scroll (React's own wheel listener may not).
  const onChangeRef = useRef(onChange);
  onChangeRef.current = onChange;
  useEffect(() => {
    const ring = element.current;
    if (!ring) return;
    const onWheel = (event: WheelEvent) => {
      event.preventDefault();
      const turned = valueAfterWheel(event, wheelPending.current, current.current, range);
      wheelPending.current = turned.pending;
      if (turned.value === current.current) return;
      current.current = turned.value;
      onChangeRef.current(turned.value);
    };
    ring.addEventListener("wheel", onWheel, { passive: false });
    return () => ring.removeEventListener("wheel", onWheel);
  }, [range]);

  return (
    <div
      ref={element}
      className="focus-ring-control"
      role="slider"
      tabIndex={0}
      aria-label={label}
      aria-valuemin={range.min}
      aria-valuemax={range.max}
      aria-valuenow={value}
      aria-valuetext={valueText}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={endDrag}
      onPointerCancel={endDrag}
      onKeyDown={onKeyDown}
    >
      <RingArt fraction={ringFraction(value, range)} knob>
        {children}
      </RingArt>
    </div>
  );
}
