import { useAtomValue } from "jotai";
import { ChartNoAxesColumn, House, Timer, type LucideIcon } from "lucide-react";
import type { MouseEvent } from "react";
import { Navigate, NavLink, Outlet } from "react-router";
import { ICON_STROKE, SIZE } from "../../design/tokens";
import { onboardingAtom } from "../../features/onboarding";
import { settingsAtom } from "../../features/settings";
import type { TextKey } from "../../i18n";
import { useT } from "../../i18n/useT";
import { IS_DESKTOP, ONBOARDS } from "../../platform";
import { focusTabTakeoverAtom } from "../plugs";
import { TabPresentation } from "./presentation";
import { firstRunRedirect } from "./redirects";
import "./tabs.css";

// The three tabs and the screen around them. The tabs show only once first run is complete;
// before that, the tab screen sends the user to the sign-in gate (or the first-run steps).

interface Tab {
  readonly to: string;
  readonly label: TextKey;
  readonly icon: LucideIcon;
}

export const TABS: readonly Tab[] = [
  { to: "/", label: "tabs.home", icon: House },
  { to: "/focus", label: "tabs.focus", icon: Timer },
  { to: "/progress", label: "tabs.progress", icon: ChartNoAxesColumn },
];

function TabBar() {
  const t = useT();
  const { classicTabBar } = useAtomValue(settingsAtom);
  const focusTakeover = useAtomValue(focusTabTakeoverAtom);

  const onFocusTab = (event: MouseEvent) => {
    // During a session the Focus tab is the way back into it, wherever the user is.
    if (!focusTakeover) return;
    event.preventDefault();
    focusTakeover.bringSessionForward();
  };

  return (
    <nav className="tab-bar" data-cat-anchor="tab-bar" data-style={classicTabBar ? "classic" : "paper"} aria-label={t("tabs.label")}>
      {TABS.map(({ to, label, icon: Icon }) => (
        <NavLink key={to} to={to} end className="tab-bar__tab" onClick={to === "/focus" ? onFocusTab : undefined}>
          <span className="tab-bar__icon">
            <Icon size={SIZE.icon} strokeWidth={ICON_STROKE} aria-hidden="true" />
          </span>
          <span className="tab-bar__label">{t(label)}</span>
        </NavLink>
      ))}
    </nav>
  );
}

export function TabsLayout() {
  const onboarding = useAtomValue(onboardingAtom);
  const gate = firstRunRedirect(onboarding, { isDesktop: IS_DESKTOP, onboards: ONBOARDS });
  if (gate) return <Navigate to={gate} replace />;
  return (
    <TabPresentation>
      <div className="tabs-layout">
        <Outlet />
        <TabBar />
      </div>
    </TabPresentation>
  );
}
