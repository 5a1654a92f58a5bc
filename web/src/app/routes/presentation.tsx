import { ChevronLeft, X } from "lucide-react";
import { createContext, useCallback, useContext, useEffect, useId, type ReactNode } from "react";
import { useLocation, useNavigate, type Location } from "react-router";
import { IconButton, Screen, ScreenHeader } from "../../design/ui";
import { useT } from "../../i18n/useT";
import { parentPath } from "./redirects";

// How a screen is presented: a tab under the tab bar, a stack screen pushed over everything with
// a back button, a modal sheet that slides over the current screen, or an overlay, a transparent
// layer over it. Screens don't know which they are; they render a `PageHeader` and get the right
// way back.

export type Presentation = "tab" | "stack" | "modal" | "overlay";

/** The navigation state that lets a modal or overlay keep the screen it was opened over. */
export interface LayerState {
  readonly background: Location;
}

/** The state to navigate with when opening a modal or overlay over the current screen. */
export function layerState(current: Location): LayerState {
  return { background: current };
}

export function backgroundOf(location: Location): Location | undefined {
  const state = location.state as Partial<LayerState> | null;
  return state?.background;
}

interface PresentationValue {
  readonly presentation: Presentation;
  /** Leaves the screen: back for a stack screen, closed for a layer; absent for tabs and gates. */
  readonly dismiss?: () => void;
  /** The id the screen's title takes, so that a sheet is named after it. */
  readonly titleId?: string;
}

const PresentationContext = createContext<PresentationValue>({ presentation: "tab" });

function historyIndex(): number {
  const state = window.history.state as { idx?: unknown } | null;
  return typeof state?.idx === "number" ? state.idx : 0;
}

/**
 * Goes back to the previous screen of this window, or, when the screen was the first one shown
 * (opened by a link, or after a reload), to the screen it belongs under.
 */
export function useGoBack(fallback?: string): () => void {
  const navigate = useNavigate();
  const { pathname } = useLocation();
  return useCallback(() => {
    if (historyIndex() > 0) void navigate(-1);
    else void navigate(fallback ?? parentPath(pathname), { replace: true });
  }, [navigate, pathname, fallback]);
}

function useEscape(action: (() => void) | undefined): void {
  useEffect(() => {
    if (!action) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape" && !event.defaultPrevented) action();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [action]);
}

export function TabPresentation({ children }: { readonly children: ReactNode }) {
  return <PresentationContext.Provider value={{ presentation: "tab" }}>{children}</PresentationContext.Provider>;
}

/**
 * A screen pushed over the tabs. `backGesture` false is for the gates (welcome, onboarding):
 * there is nothing behind them to go back to, so they show no back button and Escape does
 * nothing.
 */
export function StackPresentation({ children, backGesture = true }: { readonly children: ReactNode; readonly backGesture?: boolean }) {
  const goBack = useGoBack();
  const dismiss = backGesture ? goBack : undefined;
  useEscape(dismiss);
  return (
    <PresentationContext.Provider value={{ presentation: "stack", dismiss }}>
      <div className="w-stack">{children}</div>
    </PresentationContext.Provider>
  );
}

function useCloseLayer(): () => void {
  const location = useLocation();
  const background = backgroundOf(location);
  return useGoBack(background ? `${background.pathname}${background.search}` : undefined);
}

export function ModalPresentation({ children }: { readonly children: ReactNode }) {
  const t = useT();
  const titleId = useId();
  const close = useCloseLayer();
  useEscape(close);
  return (
    <PresentationContext.Provider value={{ presentation: "modal", dismiss: close, titleId }}>
      <div className="w-layer">
        <button type="button" className="w-layer__scrim" aria-label={t("nav.close")} tabIndex={-1} onClick={close} />
        <div className="w-sheet" role="dialog" aria-modal="true" aria-labelledby={titleId}>
          <div className="w-sheet__grabber" aria-hidden="true" />
          {children}
        </div>
      </div>
    </PresentationContext.Provider>
  );
}

export function OverlayPresentation({ children }: { readonly children: ReactNode }) {
  const t = useT();
  const close = useCloseLayer();
  useEscape(close);
  return (
    <PresentationContext.Provider value={{ presentation: "overlay", dismiss: close }}>
      <div className="w-layer w-layer--overlay">
        <button type="button" className="w-layer__scrim" aria-label={t("nav.close")} tabIndex={-1} onClick={close} />
        {children}
      </div>
    </PresentationContext.Provider>
  );
}

export function usePresentation(): PresentationValue {
  return useContext(PresentationContext);
}

interface PageProps {
  readonly title: string;
  readonly subtitle?: string;
  readonly eyebrow?: string;
  readonly trailing?: ReactNode;
  readonly children?: ReactNode;
  readonly className?: string;
}

/**
 * A whole screen in its presentation: the scrolling page, the header with the way back (a back
 * button on a stack screen, a close button on a sheet) and the content.
 */
export function Page({ title, subtitle, eyebrow, trailing, children, className }: PageProps) {
  const t = useT();
  const { presentation, dismiss, titleId } = usePresentation();
  const back = presentation === "stack" && dismiss ? <IconButton icon={ChevronLeft} label={t("nav.back")} onClick={dismiss} /> : undefined;
  const close = presentation === "modal" && dismiss ? <IconButton icon={X} label={t("nav.close")} onClick={dismiss} /> : undefined;
  return (
    <Screen kind={presentation === "tab" ? "tab" : presentation === "stack" ? "stack" : "sheet"} className={className} label={title}>
      {/* A stack screen's title has the row of its back button above it, where the cat may sit. */}
      <ScreenHeader
        title={title}
        titleId={titleId}
        subtitle={subtitle}
        eyebrow={eyebrow}
        leading={back}
        trailing={trailing ?? close}
        catAnchor={presentation === "stack" ? "top-edge:title" : undefined}
      />
      {children}
    </Screen>
  );
}
