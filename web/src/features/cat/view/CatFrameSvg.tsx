import type { CatFrame } from "../art/types";

// A drawn frame as inline SVG: for pictures that never move (a still of a coat, the shadow under
// the room cat, the bed's rim), which the page paints once and then leaves alone.

export function CatFrameSvg({ frame, className }: { readonly frame: CatFrame; readonly className?: string }) {
  return (
    <svg className={className} viewBox={`0 0 ${frame.width} ${frame.height}`} preserveAspectRatio="xMidYMax meet" aria-hidden="true">
      {frame.shapes.map((shape, i) => (
        <path
          key={i}
          d={shape.d}
          fill={shape.fill}
          stroke={shape.stroke}
          strokeWidth={shape.strokeWidth}
          strokeLinecap="round"
          strokeLinejoin="round"
          opacity={shape.opacity}
        />
      ))}
    </svg>
  );
}
