// The ambient sounds a focus session can play: the files that ship in the bundle, adjusted and
// extended by the remote settings' `focus_sounds`. The remote list comes from the maker's content
// server and is read defensively: an entry that lacks an id, a kind or a length is dropped, an
// optional field of the wrong form counts as absent, and nothing it says can make a loop that the
// player can't play (a loop end past the file, a fade longer than the loop).

export const AMBIENT_CATEGORIES = [
  "rain",
  "thunder",
  "fireplace",
  "forest",
  "waves",
  "stream",
  "wind",
  "night",
  "cafe",
  "library",
  "train",
  "pages",
  "purr",
  "noise",
] as const;
export type AmbientCategory = (typeof AMBIENT_CATEGORIES)[number];
export type SoundCategory = AmbientCategory | "music";
export type SoundKind = "ambient" | "music";

/** Where a loop runs within its file and how long its seams crossfade, all in seconds. */
export interface SoundLoop {
  readonly start: number;
  readonly end: number;
  readonly fade: number;
}

/** A loop as written in a table or a remote entry: any part may be missing. */
export interface LoopSpec {
  readonly start?: number;
  readonly end?: number;
  readonly fade?: number;
}

export interface BundledSound {
  readonly id: string;
  readonly kind: SoundKind;
  readonly category: SoundCategory;
  readonly title: string | null;
  readonly order: number;
  /** Length of the file. */
  readonly seconds: number;
  readonly loop: SoundLoop;
  /** Address of the file inside the bundle. */
  readonly src: string;
}

/** A sound as the picker lists it and the engine plays it. */
export interface CatalogueSound {
  readonly id: string;
  readonly kind: SoundKind;
  readonly category: SoundCategory;
  /** Music carries its track title; ambient sounds are named after their category. */
  readonly title: string | null;
  readonly order: number;
  readonly seconds: number;
  /** Always cleaned: within the file, long enough to loop, with a fade that fits. */
  readonly loop: SoundLoop;
  /** A file of the bundle, or the https address a remote-only sound streams from. */
  readonly src: string;
  readonly bundled: boolean;
  /** Size of a remote file, when the remote list gives it. */
  readonly bytes: number | null;
  /** 1, 2, … when its category has more than one ambient sound, else null. */
  readonly number: number | null;
}

/** A loop shorter than this (or than the whole file, if that is shorter) plays the whole file. */
const MIN_LOOP_SECONDS = 4;
/** The fade when none is given. */
const DEFAULT_FADE_SECONDS = 1;
/** The shortest seam: anything shorter would click. */
const MIN_FADE_SECONDS = 0.05;

function clamp(value: number, low: number, high: number): number {
  return Math.max(low, Math.min(high, value));
}

function finite(value: number | undefined): number | undefined {
  return value !== undefined && Number.isFinite(value) ? value : undefined;
}

/**
 * Makes a loop playable in a file of `seconds`: the start and end lie within the file, a loop too
 * short to crossfade becomes the whole file, and the fade takes at most a third of the loop, so
 * that the two seams of one pass never overlap.
 */
export function cleanLoop(spec: LoopSpec | undefined, seconds: number): SoundLoop {
  let start = clamp(finite(spec?.start) ?? 0, 0, seconds);
  let end = clamp(finite(spec?.end) ?? seconds, 0, seconds);
  if (end - start < Math.min(MIN_LOOP_SECONDS, seconds)) {
    start = 0;
    end = seconds;
  }
  const fade = clamp(finite(spec?.fade) ?? DEFAULT_FADE_SECONDS, MIN_FADE_SECONDS, (end - start) / 3);
  return { start, end, fade };
}

/** A remote entry after validation; optional fields of the wrong form are left out. */
export interface RemoteSound {
  readonly id: string;
  readonly kind: SoundKind;
  readonly category: SoundCategory;
  readonly seconds: number;
  readonly title?: string;
  readonly order?: number;
  readonly loop?: LoopSpec;
  readonly url?: string;
  readonly bytes?: number;
  readonly hidden?: boolean;
}

const SOUND_ID = /^[a-z0-9-]+$/;

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function isAmbientCategory(value: unknown): value is AmbientCategory {
  return typeof value === "string" && (AMBIENT_CATEGORIES as readonly string[]).includes(value);
}

function finiteNumber(value: unknown): number | undefined {
  return typeof value === "number" && Number.isFinite(value) ? value : undefined;
}

/** Only https: the file is fetched from outside the app, and never over a connection anyone can alter. */
function httpsUrl(value: unknown): string | undefined {
  if (typeof value !== "string") return undefined;
  const text = value.trim();
  try {
    const url = new URL(text);
    return url.protocol === "https:" && url.hostname !== "" ? url.href : undefined;
  } catch {
    return undefined;
  }
}

function remoteLoop(value: unknown): LoopSpec | undefined {
  if (!isRecord(value)) return undefined;
  const loop: { start?: number; end?: number; fade?: number } = {};
  for (const field of ["start", "end", "fade"] as const) {
    const number = finiteNumber(value[field]);
    if (number !== undefined) loop[field] = number;
  }
  return loop;
}

/** One entry of the remote list, or null when it lacks what every sound needs. */
export function readRemoteSound(value: unknown): RemoteSound | null {
  if (!isRecord(value)) return null;
  const { id, kind, category } = value;
  if (typeof id !== "string" || !SOUND_ID.test(id)) return null;
  const seconds = finiteNumber(value.seconds);
  if (seconds === undefined || seconds <= 0) return null;
  let sound: { -readonly [K in keyof RemoteSound]: RemoteSound[K] };
  if (kind === "ambient" && isAmbientCategory(category)) sound = { id, kind, category, seconds };
  else if (kind === "music" && category === "music") sound = { id, kind, category, seconds };
  else return null;

  if (typeof value.title === "string" && value.title.trim() !== "") sound.title = value.title.trim();
  const order = finiteNumber(value.order);
  if (order !== undefined) sound.order = order;
  const loop = remoteLoop(value.loop);
  if (loop !== undefined) sound.loop = loop;
  const url = httpsUrl(value.url);
  if (url !== undefined) sound.url = url;
  const bytes = finiteNumber(value.bytes);
  if (bytes !== undefined && Number.isInteger(bytes) && bytes > 0) sound.bytes = bytes;
  if (typeof value.hidden === "boolean") sound.hidden = value.hidden;
  return sound;
}

/**
 * The usable entries of the remote settings' `focus_sounds`, in the order given. Of entries that
 * share an id only the first counts: a list that names a sound twice is a mistake, and the first
 * entry is the one its author most likely meant.
 */
export function readRemoteSounds(focusSounds: unknown): readonly RemoteSound[] {
  if (!isRecord(focusSounds) || !Array.isArray(focusSounds.sounds)) return [];
  const seen = new Set<string>();
  const sounds: RemoteSound[] = [];
  for (const entry of focusSounds.sounds) {
    const sound = readRemoteSound(entry);
    if (sound === null) continue;
    if (seen.has(sound.id)) continue;
    seen.add(sound.id);
    sounds.push(sound);
  }
  return sounds;
}

function byOrderThenId(a: { order: number; id: string }, b: { order: number; id: string }): number {
  if (a.order !== b.order) return a.order < b.order ? -1 : 1;
  return a.id < b.id ? -1 : a.id > b.id ? 1 : 0;
}

type Unnumbered = Omit<CatalogueSound, "number">;

/**
 * The catalogue: the bundled sounds with the remote list's order and loop applied and its hidden
 * ones removed, plus the remote-only sounds that have an address to stream from, sorted by order
 * then id. A remote sound without an order goes last. Ambient sounds that share a category are
 * numbered in catalogue order, so that the picker can tell "Rain 1" from "Rain 2".
 */
export function buildCatalogue(focusSounds: unknown, builtIn: readonly BundledSound[]): readonly CatalogueSound[] {
  const remote = new Map(readRemoteSounds(focusSounds).map((sound) => [sound.id, sound]));
  const sounds: Unnumbered[] = [];
  for (const sound of builtIn) {
    const override = remote.get(sound.id);
    remote.delete(sound.id);
    if (override?.hidden) continue;
    sounds.push({
      id: sound.id,
      kind: sound.kind,
      category: sound.category,
      title: sound.title,
      order: override?.order ?? sound.order,
      seconds: sound.seconds,
      // A remote loop adjusts the built-in one field by field: {fade: 2} changes only the fade.
      loop: cleanLoop({ ...sound.loop, ...override?.loop }, sound.seconds),
      src: sound.src,
      bundled: true,
      bytes: null,
    });
  }
  for (const sound of remote.values()) {
    if (sound.hidden || sound.url === undefined) continue;
    sounds.push({
      id: sound.id,
      kind: sound.kind,
      category: sound.category,
      title: sound.title ?? null,
      order: sound.order ?? Number.POSITIVE_INFINITY,
      seconds: sound.seconds,
      loop: cleanLoop(sound.loop, sound.seconds),
      src: sound.url,
      bundled: false,
      bytes: sound.bytes ?? null,
    });
  }
  sounds.sort(byOrderThenId);
  return numberSounds(sounds);
}

/** Numbers the ambient sounds of each category that has more than one; the rest get null. */
export function numberSounds<T extends { readonly kind: SoundKind; readonly category: SoundCategory }>(
  sounds: readonly T[],
): (T & { readonly number: number | null })[] {
  const counts = new Map<SoundCategory, number>();
  for (const sound of sounds) {
    if (sound.kind === "ambient") counts.set(sound.category, (counts.get(sound.category) ?? 0) + 1);
  }
  const next = new Map<SoundCategory, number>();
  return sounds.map((sound) => {
    if (sound.kind !== "ambient" || (counts.get(sound.category) ?? 0) < 2) return { ...sound, number: null };
    const number = (next.get(sound.category) ?? 0) + 1;
    next.set(sound.category, number);
    return { ...sound, number };
  });
}

/**
 * The music track that follows `current` in catalogue order, wrapping round, skipping tracks that
 * `playable` rejects. With no other playable track (or when `current` has left the catalogue and
 * nothing else plays), the current one follows itself.
 */
export function nextMusic(
  catalogue: readonly CatalogueSound[],
  current: CatalogueSound,
  playable: (sound: CatalogueSound) => boolean = () => true,
): CatalogueSound {
  const music = catalogue.filter((sound) => sound.kind === "music");
  const at = music.findIndex((sound) => sound.id === current.id);
  for (let step = 1; step <= music.length; step += 1) {
    const candidate = music[(at + step + music.length) % music.length];
    if (candidate !== undefined && (candidate.id === current.id || playable(candidate))) return candidate;
  }
  return current;
}
