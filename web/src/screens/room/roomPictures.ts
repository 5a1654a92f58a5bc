import type { AppJotaiStore } from "../../app/store";
import { THEMES, type ThemeId } from "../../design/theme";
import { roomChoicesAtom } from "../../features/room";
import { themeIdAtom } from "../../features/settings";
import { pictureUrl, roomArtManifest } from "./roomArtManifest";
import { roomPaint, type Version } from "./roomLayers";

// The room's pictures, decoded once and kept. Every piece is its own small picture cut to its own
// box on the room's canvas, so a room holds the pixels of what it shows and nothing more: no
// picture is the size of the whole canvas except the fixed scene.

const pictures = new Map<string, Promise<HTMLImageElement>>();

/** The picture `file` ("room/sofa/cloud.svg"), decoded; the same promise for every caller. */
export function roomPicture(file: string): Promise<HTMLImageElement> {
  let loading = pictures.get(file);
  if (!loading) {
    const image = new Image();
    image.decoding = "async";
    image.src = pictureUrl(file);
    loading = image.decode().then(() => image);
    // A picture that failed stays out of the cache, so the next composition tries again.
    loading.catch(() => pictures.delete(file));
    pictures.set(file, loading);
  }
  return loading;
}

/** The room's version for a theme: the dark pieces for a dark theme. */
export function versionOfTheme(themeId: ThemeId): Version {
  return THEMES[themeId].scheme === "dark" ? "dark" : "day";
}

/** The pictures of the room as it stands now. */
export function currentRoomFiles(store: AppJotaiStore): string[] {
  const version = versionOfTheme(store.get(themeIdAtom));
  const { items } = roomPaint(roomArtManifest, store.get(roomChoicesAtom), version);
  return items.flatMap((item) => (item.kind === "picture" ? [item.placed.file] : []));
}

/** How long after start the room's pictures are decoded, so the first screen isn't slowed. */
export const PREFETCH_DELAY_MS = 1_500;

/**
 * Decodes the pictures of the room as it stands, a moment after start and only while the page
 * is shown, so that Home paints its room at once. Returns how to stop.
 */
export function startRoomArtPrefetch(store: AppJotaiStore): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  let done = false;
  const run = () => {
    timer = undefined;
    if (done || document.visibilityState === "hidden") return;
    done = true;
    document.removeEventListener("visibilitychange", schedule);
    for (const file of currentRoomFiles(store)) void roomPicture(file).catch(() => undefined);
  };
  function schedule() {
    if (done || timer !== undefined || document.visibilityState === "hidden") return;
    timer = setTimeout(run, PREFETCH_DELAY_MS);
  }
  document.addEventListener("visibilitychange", schedule);
  schedule();
  return () => {
    done = true;
    if (timer !== undefined) clearTimeout(timer);
    document.removeEventListener("visibilitychange", schedule);
  };
}
