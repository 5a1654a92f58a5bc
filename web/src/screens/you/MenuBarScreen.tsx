import { useAtom } from "jotai";
import { Mic, Timer, Users } from "lucide-react";
import { Page } from "../../app/routes/presentation";
import { ListGroup, SwitchRow } from "../../design/ui";
import { menuBarPrefsAtom, type MenuBarPrefs } from "../../features/desktop/menuBar";
import { useT } from "../../i18n/useT";

// What shows beside the paw in the menu bar. Each switch is stored at once, and the menu bar
// host pushes the new picture to the shell straight away.

export function MenuBarScreen() {
  const t = useT();
  const [prefs, setPrefs] = useAtom(menuBarPrefsAtom);
  const toggle = (field: keyof MenuBarPrefs) => (checked: boolean) => setPrefs((previous) => ({ ...previous, [field]: checked }));

  return (
    <Page title={t("menuBar.title")} subtitle={t("menuBar.intro")}>
      <ListGroup>
        <SwitchRow id="menu-bar-focus-timer" icon={Timer} role="accent" label={t("menuBar.focusTimer")} detail={t("menuBar.focusTimerDetail")} checked={prefs.focusTimer} onChange={toggle("focusTimer")} />
        <SwitchRow id="menu-bar-mic" icon={Mic} role="accentSecondary" label={t("menuBar.mic")} detail={t("menuBar.micDetail")} checked={prefs.mic} onChange={toggle("mic")} />
        <SwitchRow id="menu-bar-people" icon={Users} role="coin" label={t("menuBar.people")} detail={t("menuBar.peopleDetail")} checked={prefs.people} onChange={toggle("people")} />
      </ListGroup>
    </Page>
  );
}
