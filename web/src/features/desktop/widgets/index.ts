// The desktop widgets' side of the app: which widgets are on (`desktopWidgetPrefsAtom`), what
// they show (`resolveWidgetPresentation`, `desktopWidgetPayload`, from the live
// `desktopWidgetSnapshotAtom`), and the host that keeps the shell's widget windows in step and
// follows their clicks (`DesktopWidgetsHost`, mounted once around the routes). The widget page
// itself is built apart from the app (desktop-widget.html).
export {
  DEFAULT_DESKTOP_WIDGET_PREFS,
  DESKTOP_WIDGET_KINDS,
  WIDGET_STALE_AFTER_MS,
  desktopWidgetPayload,
  desktopWidgetPrefsAtom,
  desktopWidgetPrefsSchema,
  habitsLink,
  neutralPresentation,
  poseUrl,
  resolveWidgetPresentation,
  wantedKinds,
  widgetLinkPath,
  type DesktopWidgetKind,
  type DesktopWidgetPayload,
  type DesktopWidgetPrefs,
  type WidgetPresentation,
  type WidgetSnapshot,
} from "./desktopWidgets";
export { desktopWidgetSnapshotAtom } from "./snapshot";
export { DesktopWidgetsHost, WIDGET_CLOCK_MS } from "./DesktopWidgetsHost";
