import { useAtom } from "jotai";
import { AppWindow, Hand, LayoutPanelTop, NotebookPen, PanelBottom, Pin, UserRound, Vibrate, Volume2 } from "lucide-react";
import { Page } from "../../app/routes/presentation";
import { FieldRow, LinkRow, ListGroup, Section, SwitchRow } from "../../design/ui";
import { IN_SHELL } from "../../features/desktop";
import { OWNER_NAME_MAX_LENGTH, settingsAtom, type Settings } from "../../features/settings";
import { useT } from "../../i18n/useT";
import { AppearancePicker } from "./AppearancePicker";
import { LanguagePicker } from "./LanguagePicker";
import { OpenAtLoginRow } from "./OpenAtLoginRow";
import "./settings.css";

// Every field of the settings record. Each change is stored at once; the language and the theme
// follow straight away (the root watches the record).

type Switch = { [Field in keyof Settings]: Settings[Field] extends boolean ? Field : never }[keyof Settings];

/** The first `max` characters, counted as the user sees them (an emoji is one). */
function clipName(name: string, max: number): string {
  return Array.from(name).slice(0, max).join("");
}

export function SettingsScreen() {
  const t = useT();
  const [settings, setSettings] = useAtom(settingsAtom);
  const set = <Field extends keyof Settings>(field: Field, value: Settings[Field]) =>
    setSettings((previous) => ({ ...previous, [field]: value }));
  const toggle = (field: Switch) => (checked: boolean) => set(field, checked);

  return (
    <Page title={t("settings.title")} subtitle={t("settings.line")} className="settings">
      <Section title={t("settings.section.language")}>
        <LanguagePicker value={settings.language} onChange={(language) => set("language", language)} />
      </Section>

      <Section title={t("settings.section.appearance")}>
        <AppearancePicker value={settings.appearance} onChange={(appearance) => set("appearance", appearance)} />
        <p className="settings__note">{t("settings.appearance.detail")}</p>
      </Section>

      <Section title={t("settings.section.you")}>
        <ListGroup>
          <FieldRow icon={UserRound} role="accentSecondary" label={t("settings.ownerName")} detail={t("settings.ownerNameDetail", { max: OWNER_NAME_MAX_LENGTH })} labelId="owner-name-label">
            <input
              className="w-text-field"
              aria-labelledby="owner-name-label"
              value={settings.ownerName}
              placeholder={t("settings.ownerNamePlaceholder")}
              autoComplete="given-name"
              spellCheck={false}
              onChange={(event) => set("ownerName", clipName(event.target.value, OWNER_NAME_MAX_LENGTH))}
            />
          </FieldRow>
        </ListGroup>
      </Section>

      <Section title={t("settings.section.feel")}>
        <ListGroup>
          <SwitchRow id="setting-sounds" icon={Volume2} role="coin" label={t("settings.sounds")} detail={t("settings.soundsDetail")} checked={settings.sounds} onChange={toggle("sounds")} />
          <SwitchRow id="setting-haptics" icon={Vibrate} role="danger" label={t("settings.haptics")} detail={t("settings.hapticsDetail")} checked={settings.haptics} onChange={toggle("haptics")} />
        </ListGroup>
      </Section>

      <Section title={t("settings.section.layout")}>
        <ListGroup>
          <SwitchRow id="setting-left-handed" icon={Hand} role="accentSecondary" label={t("settings.leftHanded")} detail={t("settings.leftHandedDetail")} checked={settings.leftHanded} onChange={toggle("leftHanded")} />
          <SwitchRow id="setting-classic-tab-bar" icon={PanelBottom} role="habitBlue" label={t("settings.classicTabBar")} detail={t("settings.classicTabBarDetail")} checked={settings.classicTabBar} onChange={toggle("classicTabBar")} />
          <SwitchRow id="setting-neat-lines" icon={NotebookPen} role="inkSecondary" label={t("settings.neatLines")} detail={t("settings.neatLinesDetail")} checked={settings.neatLines} onChange={toggle("neatLines")} />
          <SwitchRow id="setting-pin-intention" icon={Pin} role="accent" label={t("settings.pinIntention")} detail={t("settings.pinIntentionDetail")} checked={settings.pinIntention} onChange={toggle("pinIntention")} />
        </ListGroup>
      </Section>

      {/* The menu bar item, the desktop widgets and the login start are the shell's; a browser has none of them. */}
      {IN_SHELL && (
        <Section title={t("settings.section.desktop")}>
          <ListGroup>
            <LinkRow to="/you/menu-bar" icon={LayoutPanelTop} role="accent" label={t("settings.menuBar")} detail={t("settings.menuBarDetail")} />
            <LinkRow to="/you/desktop-widgets" icon={AppWindow} role="coin" label={t("settings.desktopWidgets")} detail={t("settings.desktopWidgetsDetail")} />
            <OpenAtLoginRow />
          </ListGroup>
        </Section>
      )}
    </Page>
  );
}
