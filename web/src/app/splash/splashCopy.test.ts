import { describe, expect, it } from "vitest";
import type { UpdatePhase } from "../update/appUpdater";
import { splashCopy, splashDescription } from "./splashCopy";

const URL = "https://get.example/whiskly";

describe("splashCopy", () => {
  it.each<[UpdatePhase, string | null, boolean, string, string | null]>([
    ["idle", null, false, "ui.splash.phase.idle", null],
    ["checking", null, false, "ui.splash.phase.checking", null],
    ["downloading", null, false, "ui.splash.phase.downloading", "ui.splash.downloadingHint"],
    ["reloading", null, false, "ui.splash.phase.reloading", "ui.splash.reloadingHint"],
    ["complete", null, false, "ui.splash.phase.idle", null],
    ["disabled", null, false, "ui.splash.phase.disabled", null],
    ["error", null, false, "ui.splash.phase.error", null],
    // The notice wins over the phase...
    ["checking", URL, false, "ui.splash.forceUpdate", "ui.splash.forceUpdateHint"],
    ["reloading", URL, false, "ui.splash.forceUpdate", "ui.splash.forceUpdateHint"],
    // ...and a download the user started with the update button wins over the notice.
    ["idle", URL, true, "ui.splash.phase.downloading", "ui.splash.downloadingHint"],
  ])("%s with %s, downloading after a press %s: %s / %s", (phase, url, downloading, label, hint) => {
    expect(splashCopy(phase, url, downloading)).toEqual({ label, hint });
  });
});

describe("splashDescription", () => {
  it.each([
    ["with a hint", "Updating Whiskly", "Only takes a few seconds.", null, "Whiskly. Updating Whiskly. Only takes a few seconds."],
    ["without a hint", "Waking up", null, null, "Whiskly. Waking up"],
    ["leaving out the hint of the notice", "Time for an update", "This version is too old.", URL, "Whiskly. Time for an update"],
  ])("%s", (_, label, hint, url, expected) => {
    expect(splashDescription("Whiskly", label, hint, url)).toBe(expected);
  });
});
