import { useAtomValue, useSetAtom } from "jotai";
import { lazy, Suspense, useEffect, useRef, type ReactElement } from "react";
import { matchPath, Navigate, Route, Routes, useLocation, useSearchParams, type Location } from "react-router";
import { IN_SHELL } from "../../features/desktop";
import { onboardingAtom } from "../../features/onboarding";
import { t } from "../../i18n";
import {
  AddFriendOverlay,
  ArchiveScreen,
  DesktopWidgetsScreen,
  DevScreen,
  FriendRoomScreen,
  FriendsScreen,
  GroupOverlay,
  HabitScreen,
  IconsScreen,
  LockOverlay,
  MenuBarScreen,
  ShareScreen,
  SupportScreen,
  TicketScreen,
  VoiceRoomScreen,
  WatchFacesScreen,
} from "../../screens/featureScreens";
import { KeepsakesScreen } from "../../screens/keepsakes/KeepsakesScreen";
import { CatScreen } from "../../screens/cat/CatScreen";
import { FocusScreen } from "../../screens/focus/FocusScreen";
import { HomeScreen } from "../../screens/home/HomeScreen";
import { ProgressScreen } from "../../screens/progress/ProgressScreen";
import { AccountScreen } from "../../screens/you/AccountScreen";
import { PairScreen } from "../../screens/you/PairScreen";
import { SettingsScreen } from "../../screens/you/SettingsScreen";
import { YouScreen } from "../../screens/you/YouScreen";
import { OnboardingScreen, WelcomeScreen } from "../../screens/welcome/WelcomeScreen";
import { focusSessionLinkAtom } from "../plugs";
import { showToast } from "../toasts/toasts";
import { backgroundOf, ModalPresentation, OverlayPresentation, StackPresentation, useGoBack } from "./presentation";
import { habitsRedirect, shellOnlyRedirect, TOGETHER_REDIRECT } from "./redirects";
import { TabsLayout } from "./TabsLayout";

// The room's contact sheets carry every picture of the room: loaded only when asked for.
const RoomSheetsScreen = lazy(() => import("../../screens/dev/RoomSheets"));

// Every route of the app with its presentation. Tabs and stack screens replace one another;
// modals and overlays are layers drawn over the screen they were opened from, which keeps
// rendering underneath (a layer reached by a link or a reload draws over the home tab).

function stack(screen: ReactElement, backGesture = true): ReactElement {
  return <StackPresentation backGesture={backGesture}>{screen}</StackPresentation>;
}

function modal(screen: ReactElement): ReactElement {
  return <ModalPresentation>{screen}</ModalPresentation>;
}

function overlay(screen: ReactElement): ReactElement {
  return <OverlayPresentation>{screen}</OverlayPresentation>;
}

/**
 * Runs `action` once per arrival at a route, after the first render. A ref rather than an empty
 * dependency list, because React may run an effect's set-up twice for one arrival (it does in
 * development, to find effects that don't clean up).
 */
function useOnce(action: () => void): void {
  const done = useRef(false);
  useEffect(() => {
    if (done.current) return;
    done.current = true;
    action();
  });
}

/** "/habits": the home tab, highlighting a habit when the link names one. */
function HabitsRedirect() {
  const { search } = useLocation();
  return <Navigate to={habitsRedirect(search)} replace />;
}

/** "/together" and "/together/[code]": shared rooms now live with the friends. */
function TogetherRedirect() {
  useOnce(() => showToast(t("together.moved")));
  return <Navigate to={TOGETHER_REDIRECT} replace />;
}

/** The screens about the shell's own parts; a plain browser is sent to the You hub. */
function ShellOnly({ children }: { readonly children: ReactElement }) {
  const redirect = shellOnlyRedirect(IN_SHELL);
  return redirect ? <Navigate to={redirect} replace /> : children;
}

/**
 * "/focus/session?minutes=&source=&mode=": a link into a focus session. Once first run is
 * complete it hands the parameters to the focus feature, which opens its session layer; either
 * way the link itself goes back at once and leaves no screen of its own.
 */
function FocusSessionLink() {
  const [params] = useSearchParams();
  const { completed } = useAtomValue(onboardingAtom);
  const openSession = useSetAtom(focusSessionLinkAtom);
  const goBack = useGoBack();
  useOnce(() => {
    if (completed) openSession({ minutes: params.get("minutes"), source: params.get("source"), mode: params.get("mode") });
    goBack();
  });
  return null;
}

/** The screens that take the place of the current one. */
const screenRoutes = (
  <>
    <Route element={<TabsLayout />}>
      <Route path="/" element={<HomeScreen />} />
      <Route path="/focus" element={<FocusScreen />} />
      <Route path="/progress" element={<ProgressScreen />} />
    </Route>
    <Route path="/habits" element={<HabitsRedirect />} />
    <Route path="/archive" element={stack(<ArchiveScreen />)} />
    <Route path="/share" element={stack(<ShareScreen />)} />
    <Route path="/welcome" element={stack(<WelcomeScreen />, false)} />
    <Route path="/onboarding" element={stack(<OnboardingScreen />, false)} />
    <Route path="/you" element={stack(<YouScreen />)} />
    <Route path="/you/account" element={stack(<AccountScreen />)} />
    <Route path="/you/settings" element={stack(<SettingsScreen />)} />
    <Route path="/you/cat" element={stack(<CatScreen />)} />
    <Route path="/you/menu-bar" element={<ShellOnly>{stack(<MenuBarScreen />)}</ShellOnly>} />
    <Route path="/you/desktop-widgets" element={<ShellOnly>{stack(<DesktopWidgetsScreen />)}</ShellOnly>} />
    <Route path="/you/support" element={stack(<SupportScreen />)} />
    <Route path="/you/ticket/:id" element={stack(<TicketScreen />)} />
    <Route path="/you/pair" element={stack(<PairScreen />)} />
    <Route path="/you/icons" element={stack(<IconsScreen />)} />
    <Route path="/you/watch-faces" element={stack(<WatchFacesScreen />)} />
    <Route path="/friends" element={stack(<FriendsScreen />)} />
    <Route path="/room/:hostId" element={stack(<FriendRoomScreen />)} />
    <Route path="/voice-room" element={stack(<VoiceRoomScreen />)} />
    <Route path="/together" element={<TogetherRedirect />} />
    <Route path="/together/:code" element={<TogetherRedirect />} />
    <Route path="/dev/icons" element={stack(<DevScreen title="dev.icons.title" />)} />
    <Route path="/dev/session-layout" element={stack(<DevScreen title="dev.sessionLayout.title" />)} />
    <Route path="/dev/sheets" element={stack(<Suspense fallback={null}><RoomSheetsScreen /></Suspense>)} />
    {/* The app server answers every unknown path with the app, so the router sees them all. */}
    <Route path="*" element={<Navigate to="/" replace />} />
  </>
);

/** The layers, drawn over the screen they were opened from. */
const LAYERS: readonly { readonly path: string; readonly element: ReactElement }[] = [
  { path: "/focus/session", element: <FocusSessionLink /> },
  { path: "/habit/:id", element: modal(<HabitScreen />) },
  { path: "/keepsakes", element: modal(<KeepsakesScreen />) },
  { path: "/add/:username", element: overlay(<AddFriendOverlay />) },
  { path: "/group/:id", element: overlay(<GroupOverlay />) },
  { path: "/lock/start", element: overlay(<LockOverlay />) },
  { path: "/lock/unlock", element: overlay(<LockOverlay />) },
  { path: "/lock/detox", element: overlay(<LockOverlay />) },
  { path: "/lock/complete", element: overlay(<LockOverlay />) },
  { path: "/lock/permission", element: overlay(<LockOverlay />) },
];

/** What a layer opened without a screen behind it (by a link, or after a reload) draws over. */
const DEFAULT_BACKGROUND: Location = { pathname: "/", search: "", hash: "", state: null, key: "layer-background" };

export function AppRoutes() {
  const location = useLocation();
  const isLayer = LAYERS.some((layer) => matchPath(layer.path, location.pathname));
  const screenLocation = isLayer ? (backgroundOf(location) ?? DEFAULT_BACKGROUND) : location;
  return (
    <>
      <Routes location={screenLocation}>{screenRoutes}</Routes>
      {isLayer && (
        <Routes>
          {LAYERS.map((layer) => (
            <Route key={layer.path} path={layer.path} element={layer.element} />
          ))}
        </Routes>
      )}
    </>
  );
}
