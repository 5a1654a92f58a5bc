import type { ReactNode } from "react";

// A small set of mutually exclusive options side by side, such as light, dark or system.

export interface SegmentedOption<T extends string> {
  readonly value: T;
  readonly label: string;
  readonly art?: ReactNode;
}

interface SegmentedProps<T extends string> {
  readonly label: string;
  readonly options: readonly SegmentedOption<T>[];
  readonly value: T;
  readonly onChange: (value: T) => void;
}

export function Segmented<T extends string>({ label, options, value, onChange }: SegmentedProps<T>) {
  return (
    <div className="w-segmented" role="radiogroup" aria-label={label}>
      {options.map((option) => (
        <button
          key={option.value}
          type="button"
          role="radio"
          aria-checked={option.value === value}
          className="w-segmented__option"
          onClick={() => onChange(option.value)}
        >
          {option.art}
          <span className="w-segmented__label">{option.label}</span>
        </button>
      ))}
    </div>
  );
}
