import type { CSSProperties } from "react";
import { Segmented, type SegmentedOption } from "../../design/ui";
import { THEMES, type ThemeId } from "../../design/theme";
import type { Appearance } from "../../features/settings";
import { useT } from "../../i18n/useT";

// Light, dark, or whatever the system says, each shown as a little picture of its theme.

function swatchStyle(themeId: ThemeId): CSSProperties {
  const { palette } = THEMES[themeId];
  return {
    "--swatch-paper": palette.paper,
    "--swatch-card": palette.surfaceRaised,
    "--swatch-ink": palette.inkMuted,
    "--swatch-accent": palette.accent,
    "--swatch-wall": palette.wall,
  } as CSSProperties;
}

function ThemeSwatch({ themeId }: { readonly themeId: ThemeId }) {
  return (
    <span className="theme-swatch__half" style={swatchStyle(themeId)}>
      <span className="theme-swatch__wall" />
      <span className="theme-swatch__card">
        <span className="theme-swatch__dot" />
        <span className="theme-swatch__line" />
      </span>
    </span>
  );
}

function Swatch({ appearance }: { readonly appearance: Appearance }) {
  return (
    <span className="theme-swatch" data-appearance={appearance} aria-hidden="true">
      {appearance !== "dark" && <ThemeSwatch themeId="sage-morning" />}
      {appearance !== "light" && <ThemeSwatch themeId="midnight-loft" />}
    </span>
  );
}

interface AppearancePickerProps {
  readonly value: Appearance;
  readonly onChange: (value: Appearance) => void;
}

export function AppearancePicker({ value, onChange }: AppearancePickerProps) {
  const t = useT();
  const options: SegmentedOption<Appearance>[] = [
    { value: "system", label: t("settings.appearance.system"), art: <Swatch appearance="system" /> },
    { value: "light", label: t("settings.theme.sage-morning"), art: <Swatch appearance="light" /> },
    { value: "dark", label: t("settings.theme.midnight-loft"), art: <Swatch appearance="dark" /> },
  ];
  return <Segmented label={t("settings.section.appearance")} options={options} value={value} onChange={onChange} />;
}
