import { useAtom } from "jotai";
import { CalendarCheck, ListTodo } from "lucide-react";
import { Page } from "../../app/routes/presentation";
import { ListGroup, SwitchRow } from "../../design/ui";
import { desktopWidgetPrefsAtom, type DesktopWidgetPrefs } from "../../features/desktop/widgets";
import { useT } from "../../i18n/useT";

// Which cards sit on the desktop. Each switch is stored at once, and the widget host opens or
// closes the card straight away.

export function DesktopWidgetsScreen() {
  const t = useT();
  const [prefs, setPrefs] = useAtom(desktopWidgetPrefsAtom);
  const toggle = (kind: keyof DesktopWidgetPrefs) => (checked: boolean) => setPrefs((previous) => ({ ...previous, [kind]: checked }));
  const today = t("desktopWidgets.today");
  const upNext = t("desktopWidgets.upNext");

  return (
    <Page title={t("desktopWidgets.title")} subtitle={t("desktopWidgets.intro")}>
      <ListGroup>
        <SwitchRow
          id="desktop-widget-cat"
          icon={CalendarCheck}
          role="accent"
          label={today}
          spokenLabel={t("desktopWidgets.spoken", { label: today })}
          detail={t("desktopWidgets.todayDetail")}
          checked={prefs.cat}
          onChange={toggle("cat")}
        />
        <SwitchRow
          id="desktop-widget-today"
          icon={ListTodo}
          role="coin"
          label={upNext}
          spokenLabel={t("desktopWidgets.spoken", { label: upNext })}
          detail={t("desktopWidgets.upNextDetail")}
          checked={prefs.today}
          onChange={toggle("today")}
        />
      </ListGroup>
    </Page>
  );
}
