import { useEffect, useRef, type ReactNode, type RefObject } from "react";
import { reducedMotionQuery } from "../design/motion";
import "./cosyRoom.css";

// The cat asleep on its cushion in a corner of the room: the picture of the splash, the gates and
// the home screen. The room is painted with the theme's colours so it turns to night with the
// dark theme; the cat keeps its own ginger coat.
//
// The room, the cat and each z are separate layers, each drawn once. Only the layers' transform and
// opacity change, and only during an occasional breath drawn in a few steps: a software-rendered
// window pays for every change, so a breath every so often keeps the cat alive at next to no
// cost, where a breath on every frame kept a core busy. Nothing runs while the page is hidden,
// and nothing moves for people who ask for less motion.

const COAT = "#E9812A";
const STRIPES = "#C4621B";
const CREAM = "#F7D9B5";
const PINK = "#EE9C95";
const FEATURES = "#5A3A22";

const VIEW_BOX = "0 0 280 232";
const VIEW_HEIGHT = 232;
/** One slow breath, and one rise and fall of each z. */
export const BREATH_MS = 4200;
/** Each z starts its drift this long after the one below it. */
const Z_DELAYS_MS = [0, 500, 1000] as const;
/** From the start of a breath until the last z has settled. */
export const MOTION_MS = BREATH_MS + Math.max(...Z_DELAYS_MS);
/** The steps a breath is drawn in: few, since each costs a redraw, but enough to read as a breath. */
export const STEP_MS = 650;
/** A breath starts this often; in between the scene is still and no timer fires. */
export const BREATH_EVERY_MS = 45_000;

const Z_LETTERS = [
  { x: 98, y: 140, size: 18 },
  { x: 86, y: 124, size: 24 },
  { x: 72, y: 105, size: 31 },
] as const;

/** 0 at rest, 1 at the top of the breath, easing in and out; at rest before and after it. */
function swell(ms: number): number {
  if (ms <= 0 || ms >= BREATH_MS) return 0;
  return (1 - Math.cos((2 * Math.PI * ms) / BREATH_MS)) / 2;
}

export interface RestingPose {
  readonly cat: string;
  readonly zs: readonly { readonly opacity: string; readonly transform: string }[];
}

/** The layers' styles `ms` into a breath, rounded to what a screen can show. */
export function restingPose(ms: number): RestingPose {
  const breath = swell(ms);
  const cat = `scale(${(1 + 0.012 * breath).toFixed(4)}, ${(1 + 0.035 * breath).toFixed(4)})`;
  const zs = Z_DELAYS_MS.map((delay) => {
    const rise = swell(ms - delay);
    return {
      opacity: (0.35 + 0.65 * rise).toFixed(2),
      // From 2 units below its place to 3 above, in the scene's units, so the drift keeps its size
      // at any width of the picture.
      transform: `translateY(${(((2 - 5 * rise) / VIEW_HEIGHT) * 100).toFixed(2)}%)`,
    };
  });
  return { cat, zs };
}

/** Moves the cat and z layers in an occasional stepped breath while the page is shown; writes a
 * style only when it changes. */
function useRestingMotion(cat: RefObject<SVGSVGElement | null>, zs: RefObject<(SVGSVGElement | null)[]>, drawn: boolean) {
  useEffect(() => {
    if (!drawn) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const start = performance.now();
    const lessMotion = reducedMotionQuery();

    const stop = () => {
      if (timer !== undefined) clearTimeout(timer);
      timer = undefined;
    };
    const apply = (pose: RestingPose) => {
      const catLayer = cat.current;
      if (catLayer && catLayer.style.transform !== pose.cat) catLayer.style.transform = pose.cat;
      pose.zs.forEach((z, i) => {
        const layer = zs.current[i];
        if (!layer) return;
        if (layer.style.opacity !== z.opacity) layer.style.opacity = z.opacity;
        if (layer.style.transform !== z.transform) layer.style.transform = z.transform;
      });
    };
    const step = () => {
      const elapsed = performance.now() - start;
      const intoCycle = elapsed % BREATH_EVERY_MS;
      if (intoCycle < MOTION_MS) {
        apply(restingPose(Math.floor(intoCycle / STEP_MS) * STEP_MS));
        // To the next step's boundary, so late timers don't stretch the breath.
        timer = setTimeout(step, STEP_MS - (intoCycle % STEP_MS));
      } else {
        apply(restingPose(MOTION_MS));
        timer = setTimeout(step, BREATH_EVERY_MS - intoCycle);
      }
    };
    const update = () => {
      stop();
      if (lessMotion?.matches) {
        apply(restingPose(0));
        return;
      }
      if (document.visibilityState === "hidden") return;
      step();
    };

    update();
    document.addEventListener("visibilitychange", update);
    lessMotion?.addEventListener?.("change", update);
    return () => {
      stop();
      document.removeEventListener("visibilitychange", update);
      lessMotion?.removeEventListener?.("change", update);
    };
  }, [cat, zs, drawn]);
}

interface CosyRoomProps {
  readonly className?: string;
  readonly label: string;
  /** A living cat to show in the room instead of the drawn one asleep on its cushion. */
  readonly cat?: ReactNode;
}

export function CosyRoom({ className, label, cat: livingCat }: CosyRoomProps) {
  const cat = useRef<SVGSVGElement | null>(null);
  const zs = useRef<(SVGSVGElement | null)[]>([]);
  const drawn = livingCat === undefined;
  useRestingMotion(cat, zs, drawn);
  return (
    // With a living cat the scene holds the cat's speech bubble, which a picture's role would hide.
    <div className={className ? `cosy-room ${className}` : "cosy-room"} role={drawn ? "img" : "group"} aria-label={label}>
      <svg className="cosy-room__layer cosy-room__room" viewBox={VIEW_BOX} aria-hidden="true">
        <defs>
          <clipPath id="cosy-room-arch">
            <path d="M40 214V104a100 100 0 0 1 200 0v110a10 10 0 0 1-10 10H50a10 10 0 0 1-10-10z" />
          </clipPath>
          <clipPath id="cosy-room-window">
            <path d="M152 122V72a31 31 0 0 1 62 0v50z" />
          </clipPath>
          {/* The room's soft shadow, painted with the room. As a CSS filter on the layer it was
              worked out again on every frame the window composited (each frame of the cat). */}
          <filter id="cosy-room-shadow" x="-20%" y="-20%" width="140%" height="150%">
            <feDropShadow dx="0" dy="13" stdDeviation="11.5" style={{ floodColor: "var(--shadow)", floodOpacity: 0.12 }} />
          </filter>
        </defs>

        <g filter="url(#cosy-room-shadow)">
          <g clipPath="url(#cosy-room-arch)">
            <rect x="40" y="0" width="200" height="224" fill="var(--wall)" />
            <rect x="40" y="186" width="200" height="38" fill="var(--floor)" />
            <rect x="40" y="181" width="200" height="6" fill="var(--baseboard)" />
            <ellipse cx="150" cy="211" rx="80" ry="9" fill="var(--rug)" />

            {/* The window, with the sun (or, in the dark theme, the moon) looking in. */}
            <g clipPath="url(#cosy-room-window)">
              <rect x="150" y="38" width="66" height="86" fill="var(--surface-raised)" />
              <circle cx="197" cy="62" r="10" fill="var(--coin)" />
            </g>
            <path
              d="M152 122V72a31 31 0 0 1 62 0v50zM183 41v81M152 88h62"
              fill="none"
              stroke="var(--baseboard)"
              strokeWidth="5"
              strokeLinejoin="round"
            />
            <rect x="146" y="120" width="74" height="7" rx="3" fill="var(--baseboard)" />

            {/* A framed paw print on the wall. */}
            <rect x="60" y="50" width="42" height="36" rx="4" fill="var(--surface-raised)" stroke="var(--baseboard)" strokeWidth="4" />
            <g fill="var(--accent-secondary)">
              <ellipse cx="81" cy="73" rx="7" ry="5.5" />
              <circle cx="72.5" cy="65" r="2.6" />
              <circle cx="78" cy="61" r="2.6" />
              <circle cx="84" cy="61" r="2.6" />
              <circle cx="89.5" cy="65" r="2.6" />
            </g>

            {/* A plant in the corner. */}
            <g fill="var(--accent)">
              <ellipse cx="56" cy="170" rx="6" ry="16" transform="rotate(-28 56 170)" />
              <ellipse cx="76" cy="168" rx="6" ry="17" transform="rotate(26 76 168)" />
              <ellipse cx="66" cy="162" rx="6.5" ry="20" />
            </g>
            <path d="M52 184h28l-4 26H56z" fill="var(--habit-blue)" />
            <rect x="49" y="181" width="34" height="6" rx="3" fill="var(--habit-blue)" />

            <ellipse cx="156" cy="199" rx="64" ry="14" fill="var(--accent-secondary)" />
          </g>
        </g>
      </svg>

      {drawn ? null : livingCat}
      {drawn ? <svg ref={cat} className="cosy-room__layer cosy-room__cat" viewBox={VIEW_BOX} aria-hidden="true">
        <ellipse cx="160" cy="172" rx="46" ry="23" fill={COAT} />
        <path d="M150 152q7 8 3 19M165 150q7 9 3 20M180 154q6 8 2 17" fill="none" stroke={STRIPES} strokeWidth="4" strokeLinecap="round" />

        <path d="M98 158.5L94.5 144.1 108.6 151.7z" fill={COAT} stroke={COAT} strokeWidth="3" strokeLinejoin="round" />
        <path d="M130.1 158.5L133.5 144.1 119.4 151.7z" fill={COAT} stroke={COAT} strokeWidth="3" strokeLinejoin="round" />
        <path d="M100.5 155L98.5 148.5 105.5 152.5z" fill={PINK} />
        <path d="M127.5 155L129.5 148.5 122.5 152.5z" fill={PINK} />
        <circle cx="114" cy="172" r="21" fill={COAT} />
        <path d="M109 153.5l1 6M114 152.5v6.5M119 153.5l-1 6" stroke={STRIPES} strokeWidth="2.5" strokeLinecap="round" />
        <ellipse cx="114" cy="183" rx="11" ry="7.5" fill={CREAM} />
        <path d="M102 172q5 4 10 0M116 172q5 4 10 0" fill="none" stroke={FEATURES} strokeWidth="2.2" strokeLinecap="round" />
        <path d="M111 179h6l-3 3.2z" fill={PINK} stroke={PINK} strokeWidth="1" strokeLinejoin="round" />
        <path d="M114 182.5q-2.5 3-5 1M114 182.5q2.5 3 5 1" fill="none" stroke={FEATURES} strokeWidth="1.4" strokeLinecap="round" />
        <path d="M101 181l-14-3M101 184.5l-14 2M127 181l14-3M127 184.5l14 2" stroke={FEATURES} strokeWidth="1.1" strokeLinecap="round" opacity="0.55" />

        <path d="M202 180c14 14-4 24-40 24-14 0-22-1-28-3" fill="none" stroke={COAT} strokeWidth="11" strokeLinecap="round" />
        <path d="M176 201.5v5M160 203v5" stroke={STRIPES} strokeWidth="4" strokeLinecap="round" />
      </svg> : null}

      {drawn && Z_LETTERS.map((z, i) => (
        <svg
          key={z.size}
          ref={(layer) => {
            zs.current[i] = layer;
          }}
          className="cosy-room__layer cosy-room__z"
          viewBox={VIEW_BOX}
          aria-hidden="true"
        >
          <text x={z.x} y={z.y} fontSize={z.size} fill="var(--ink-muted)" fontFamily="var(--font-hand)">
            z
          </text>
        </svg>
      ))}
    </div>
  );
}
