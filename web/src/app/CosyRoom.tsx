import "./cosyRoom.css";

// The cat asleep on its cushion in a corner of the room: the picture of the splash, the gates and
// the home screen. The room is painted with the theme's colours so it turns to night with the
// dark theme; the cat keeps its own ginger coat.

const COAT = "#E9812A";
const STRIPES = "#C4621B";
const CREAM = "#F7D9B5";
const PINK = "#EE9C95";
const FEATURES = "#5A3A22";

interface CosyRoomProps {
  readonly className?: string;
  readonly label: string;
}

export function CosyRoom({ className, label }: CosyRoomProps) {
  return (
    <svg className={className} viewBox="0 0 280 232" role="img" aria-label={label}>
      <defs>
        <clipPath id="cosy-room-arch">
          <path d="M40 214V104a100 100 0 0 1 200 0v110a10 10 0 0 1-10 10H50a10 10 0 0 1-10-10z" />
        </clipPath>
        <clipPath id="cosy-room-window">
          <path d="M152 122V72a31 31 0 0 1 62 0v50z" />
        </clipPath>
      </defs>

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

        <g className="cosy-room__cat">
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
        </g>

        <g className="cosy-room__zs" fill="var(--ink-muted)" fontFamily="var(--font-hand)">
          <text x="98" y="140" fontSize="18">z</text>
          <text x="86" y="124" fontSize="24">z</text>
          <text x="72" y="105" fontSize="31">z</text>
        </g>
      </g>
    </svg>
  );
}
