import { cardKind, cardMarkup, HOME_LINK, isDrag, PALETTE_VARIABLES, POLL_MS, readPayload, waitingMarkup, type CardKind } from "./widgetCard";

// The widget page: draws the card for the payload the shell relays, asks for it again 5 seconds
// after each answer, lets the card be dragged, and turns a click into opening the app. It uses
// the object the shell injects directly; in a plain browser, where there is none, every call
// answers null and the card stays neutral.

interface Press {
  readonly x: number;
  readonly y: number;
  readonly target: EventTarget | null;
}

export function startWidgetPage(win: Window): void {
  const document = win.document;
  const bridge = win.__WHISKLY_BRIDGE__;
  const call = (command: string, args?: Record<string, unknown>): Promise<unknown> => {
    if (bridge === undefined) return Promise.resolve(null);
    try {
      return Promise.resolve(args === undefined ? bridge.invoke(command) : bridge.invoke(command, args));
    } catch (error) {
      return Promise.reject(error);
    }
  };

  const kind: CardKind = cardKind(win.location.search);
  const root = document.getElementById("widget");
  if (root === null) return;
  root.innerHTML = waitingMarkup(kind);

  let lastText: string | undefined;
  let fontAdded = false;

  const render = (answer: unknown) => {
    const text = JSON.stringify(answer ?? null);
    if (text === lastText) return;
    lastText = text;
    const payload = readPayload(answer);
    if (payload !== null) {
      for (const [member, colour] of Object.entries(payload.palette)) {
        document.documentElement.style.setProperty(PALETTE_VARIABLES[member as keyof typeof PALETTE_VARIABLES], colour);
      }
      if (!fontAdded && payload.fontBody !== undefined && typeof FontFace === "function") {
        // Added once for the page's life: a later payload never swaps the face.
        fontAdded = true;
        const face = new FontFace("Nunito", `url(${JSON.stringify(payload.fontBody)})`, { weight: "100 900" });
        document.fonts.add(face);
        face.load().catch(() => {});
      }
    }
    root.innerHTML = cardMarkup(kind, payload);
  };

  const poll = () => {
    call("desktop_widget_payload")
      .then(render, () => {})
      .catch(() => {})
      .finally(() => win.setTimeout(poll, POLL_MS));
  };
  poll();

  let press: Press | null = null;
  document.addEventListener("pointerdown", (event) => {
    if (event.button !== 0) return;
    press = { x: event.screenX, y: event.screenY, target: event.target };
  });
  document.addEventListener("pointermove", (event) => {
    if (press === null || !isDrag(press, { x: event.screenX, y: event.screenY })) return;
    press = null;
    call("plugin:window|start_dragging", { label: bridge?.label ?? "" }).catch(() => {});
  });
  document.addEventListener("pointerup", (event) => {
    if (press === null || event.button !== 0) return;
    const target = press.target;
    press = null;
    const card = target instanceof Element ? target.closest("[data-link]") : null;
    const link = card?.getAttribute("data-link") ?? HOME_LINK;
    call("desktop_widget_open", { link }).catch(() => {});
  });
  document.addEventListener("contextmenu", (event) => event.preventDefault());
}
