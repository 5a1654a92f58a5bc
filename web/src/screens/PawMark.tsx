// The app's paw print, drawn in the current text colour: on the avatar, the launch screen's
// sibling in the splash, and empty states.

export function PawMark({ className }: { readonly className?: string }) {
  return (
    <svg className={className} viewBox="0 0 24 24" fill="currentColor" aria-hidden="true">
      <ellipse cx="12" cy="15.6" rx="5.4" ry="4.4" />
      <ellipse cx="5.2" cy="10" rx="2.1" ry="2.6" transform="rotate(-18 5.2 10)" />
      <ellipse cx="9.3" cy="6.2" rx="2.1" ry="2.7" transform="rotate(-6 9.3 6.2)" />
      <ellipse cx="14.7" cy="6.2" rx="2.1" ry="2.7" transform="rotate(6 14.7 6.2)" />
      <ellipse cx="18.8" cy="10" rx="2.1" ry="2.6" transform="rotate(18 18.8 10)" />
    </svg>
  );
}
