import "./charts.css";

// The Progress tab's charts, drawn by hand: bars of value ÷ max, and grids of day cells, in the
// theme's colours. No axes, zoom or tooltips; the figures a sighted user reads off the bars are
// spoken through the label instead.

const BAR_WIDTH = 10;
const BAR_GAP = 3;
const CHART_HEIGHT = 48;
/** A zero still shows as a sliver of track, so an empty day reads as a day. */
const TRACK_HEIGHT = 3;

export interface BarsProps {
  readonly values: readonly number[];
  /** What a screen reader says for the whole chart. */
  readonly label: string;
  /** The bar to mark, usually today's. */
  readonly highlight?: number;
  readonly className?: string;
}

export function Bars({ values, label, highlight, className }: BarsProps) {
  const max = Math.max(0, ...values);
  const width = values.length * (BAR_WIDTH + BAR_GAP) - BAR_GAP;
  return (
    <svg
      className={["chart", "chart--bars", className].filter(Boolean).join(" ")}
      viewBox={`0 0 ${width} ${CHART_HEIGHT}`}
      preserveAspectRatio="none"
      role="img"
      aria-label={label}
    >
      {values.map((value, index) => {
        const height = max === 0 ? 0 : (value / max) * CHART_HEIGHT;
        const x = index * (BAR_WIDTH + BAR_GAP);
        return (
          <g key={index}>
            <rect x={x} y={CHART_HEIGHT - TRACK_HEIGHT} width={BAR_WIDTH} height={TRACK_HEIGHT} rx={1.5} className="chart__track" />
            {height > 0 && (
              <rect
                x={x}
                y={CHART_HEIGHT - height}
                width={BAR_WIDTH}
                height={height}
                rx={2}
                className={index === highlight ? "chart__bar chart__bar--marked" : "chart__bar"}
              />
            )}
          </g>
        );
      })}
    </svg>
  );
}

const CELL = 10;
const CELL_GAP = 3;

export interface DayGridProps {
  /** Levels 0 to 3, oldest first, filling rows of seven days like a calendar's weeks. */
  readonly levels: readonly number[];
  readonly label: string;
  readonly columns?: number;
}

export function DayGrid({ levels, label, columns = 7 }: DayGridProps) {
  const rows = Math.ceil(levels.length / columns);
  const width = columns * (CELL + CELL_GAP) - CELL_GAP;
  const height = rows * (CELL + CELL_GAP) - CELL_GAP;
  return (
    <svg className="chart chart--grid" viewBox={`0 0 ${width} ${height}`} role="img" aria-label={label}>
      {levels.map((level, index) => (
        <rect
          key={index}
          x={(index % columns) * (CELL + CELL_GAP)}
          y={Math.floor(index / columns) * (CELL + CELL_GAP)}
          width={CELL}
          height={CELL}
          rx={3}
          className={`chart__cell chart__cell--${Math.max(0, Math.min(3, level))}`}
        />
      ))}
    </svg>
  );
}
