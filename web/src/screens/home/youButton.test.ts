import { describe, expect, it } from "vitest";
import { youButtonLook, type YouButtonLook } from "./youButton";
import type { DownloadIndicator } from "../../app/update/otaDownload";

describe("youButtonLook", () => {
  it.each<[DownloadIndicator, YouButtonLook]>([
    [{ kind: "none" }, { label: "home.you", ring: null, badge: false }],
    [{ kind: "downloading", progress: null }, { label: "home.you", ring: { progress: null }, badge: false }],
    [{ kind: "downloading", progress: 0.4 }, { label: "home.you", ring: { progress: 0.4 }, badge: false }],
    [{ kind: "ready" }, { label: "home.youUpdateReady", ring: null, badge: true }],
  ])("%j", (update, look) => {
    expect(youButtonLook({ update })).toEqual(look);
  });
});
