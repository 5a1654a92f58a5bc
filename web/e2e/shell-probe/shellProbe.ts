// A test-only page that the GUI tests embed in the real shell instead of the web app: it drives
// the desktop bridge, as bundled for the desktop edition, against the shell's real commands and
// events. What it sees reaches the test as "FIXTURE " console lines, which the shell writes to its
// standard output; the bridge's own warnings travel the same way.
import { loadSecureItems } from "../../src/app/startup/secureItems";
import * as bridge from "../../src/features/desktop";
import { desktopWidgetPayload, resolveWidgetPresentation, type WidgetSnapshot } from "../../src/features/desktop/widgets/desktopWidgets";
import { renderCardPng, saveAsFile } from "../../src/screens/share/cardImage";
import { getSecureItem, secureItemWrites, setSecureItem } from "../../src/storage";

function report(kind: string, data: Record<string, unknown> = {}): void {
  console.log("FIXTURE " + JSON.stringify({ kind, href: location.href, ...data }));
}

/** What a fire-and-forget call did on the spot: the bridge promises it returns nothing, always. */
function onTheSpot(call: () => unknown): string {
  try {
    const value = call();
    return value === undefined ? "returned nothing" : `returned ${typeof value}`;
  } catch (error) {
    return `threw ${String(error)}`;
  }
}

/**
 * How a request settled. The shell rejects with its own plain string; the bridge outside the
 * shell fails with an Error, so the form tells the two apart.
 */
function settled(request: Promise<unknown>): Promise<Record<string, unknown>> {
  return request.then(
    (value) => ({ resolved: value ?? null }),
    (error: unknown) =>
      typeof error === "string"
        ? { rejected: error, form: "string" }
        : { rejected: error instanceof Error ? error.message : String(error), form: typeof error },
  );
}

report("loaded", { inShell: bridge.IN_SHELL });

report("pushed", {
  calls: {
    // A whole state as the menu bar host sends one: a 25-minute countdown and an entry.
    updateMenuBar: onTheSpot(() =>
      bridge.updateMenuBar({
        prefix: "",
        countdownTo: Date.now() + 25 * 60 * 1000,
        suffix: "",
        items: [{ id: "focus.pause", label: "Pause Focus", enabled: true }],
      }),
    ),
    // A kind the shell does not have: nothing opens, so the probe's own tests see one window.
    setDesktopWidgets: onTheSpot(() => bridge.setDesktopWidgets(["streak"])),
    setDesktopWidgetPayload: onTheSpot(() => bridge.setDesktopWidgetPayload({ streak: 3 })),
    setDiscordPresence: onTheSpot(() => bridge.setDiscordPresence(null)),
    setDesktopLanguage: onTheSpot(() => bridge.setDesktopLanguage("de")),
    otaBootOk: onTheSpot(() => bridge.otaBootOk()),
  },
});

// Subscribed and cut off at once, before the shell can have answered: its handler must never run,
// however the unsubscribe and the shell's registration interleave. The live subscription comes
// second, and the shell registers subscriptions in order, so once the live handler has run the
// cut-off one has been registered too, and every later action is one it could have received.
const cutOff: string[] = [];
bridge.onMenuBarAction((id) => cutOff.push(id))();
const received: string[] = [];
bridge.onMenuBarAction((id) => {
  received.push(id);
  report("menu-bar-action", { received: [...received], cutOff: [...cutOff] });
});

const progress: unknown[] = [];
void Promise.all([
  settled(bridge.otaCheck()),
  settled(bridge.otaRunning()),
  settled(bridge.nativeUpdateDownload((fraction) => progress.push(fraction))),
]).then(([otaCheck, otaRunning, nativeUpdateDownload]) => {
  report("requests", { otaCheck, otaRunning, nativeUpdateDownload, progress });
});

// The session token across restarts of the shell, through the app's own start-up loader and
// secure-item functions. The first start finds none and stores a fresh one; a control value goes
// to local storage beside it, so that the test can tell that its search of the web view's files
// would have found the token there.
void loadSecureItems().then(async () => {
  const before = getSecureItem("whiskly.session");
  const fresh = Math.random().toString(36).slice(2);
  if (before === null) {
    setSecureItem("whiskly.session", `probe-token-${fresh}`);
    localStorage.setItem("whiskly\\probe.control", `probe-control-${fresh}`);
    await secureItemWrites();
  }
  report("secure-items", {
    before,
    after: getSecureItem("whiskly.session"),
    control: localStorage.getItem("whiskly\\probe.control"),
  });
});

// A share card saved as a picture through the app's own drawing and saving code: once at load,
// and again under the same name when the shell's menu asks, as a user saving twice would. The
// shell must keep both in the Downloads folder, the second under a name of its own.
const card = document.createElement("div");
card.style.cssText = "width:1080px;height:1080px;display:grid;place-items:center;background:#F4ECE0;color:#3A6B35;font:800 120px sans-serif";
card.textContent = "Paw stamp";
document.body.append(card);
function saveCard(kind: string): void {
  renderCardPng(card, "square").then(
    (picture) => {
      saveAsFile(picture, "whiskly-probe-card.png");
      report(kind, { bytes: picture.length });
    },
    (error: unknown) => report(kind, { error: String(error) }),
  );
}
saveCard("card-saved");
// The test repeats its ask until it is heard; only the first one saves.
let savedAgain = false;
bridge.onMenuBarAction((id) => {
  if (id !== "save-card" || savedAgain) return;
  savedAgain = true;
  saveCard("card-saved-again");
});

// The GUI tests open the probe bundle's other pages through the shell's menu.
bridge.onMenuBarAction((id) => {
  if (id.startsWith("goto:")) location.href = id.slice("goto:".length);
});

// The chat-client activity of an idle app, shaped as the web app's presence host sends it, under
// a test application identifier; the GUI test's stand-in client checks what the shell makes of
// it. A menu action takes it away again, once the test has seen it arrive.
const probeOpenedAt = Date.now();
bridge.setDiscordPresence({
  clientId: "1000000000000000042",
  details: null,
  state: null,
  startAt: probeOpenedAt,
  endAt: null,
  largeImage: "jar",
  largeText: "Whiskly",
  buttons: [{ label: "whiskly.app", url: "https://whiskly.app" }],
});
report("presence-sent", { startAt: probeOpenedAt });
bridge.onMenuBarAction((id) => {
  if (id === "presence-clear") bridge.setDiscordPresence(null);
});

// Both desktop widgets on demand, showing what the web app's widget content makes of three habits
// with one done: the GUI test asks through the menu, and each widget click reports the link the
// shell relays to this window.
const widgetSnapshot: WidgetSnapshot = {
  onboardingDone: true,
  dayBoundaryHour: 4,
  cat: { name: "Miso", color: "orange" },
  themeId: "sage-morning",
  streak: { current: 4, best: 4, lastQualifiedDay: "" },
  todaysHabits: [
    { id: "read", name: "Read", done: true },
    { id: "walk", name: "Walk", done: false },
    { id: "water", name: "Water", done: false },
  ],
  hasHabits: true,
  tomorrow: { day: "", habits: [] },
  updatedAt: Date.now(),
};
bridge.onMenuBarAction((id) => {
  if (id === "widgets:on") {
    bridge.setDesktopWidgets(["cat", "today"]);
    bridge.setDesktopWidgetPayload(desktopWidgetPayload(resolveWidgetPresentation(widgetSnapshot, Date.now()), false));
    report("widgets", { on: true });
  } else if (id === "widgets:off") {
    bridge.setDesktopWidgets([]);
    report("widgets", { on: false });
  }
});
bridge.onDesktopWidgetLink((link) => report("widget-link", { link }));
