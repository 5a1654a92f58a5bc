import { isRecord } from "../../records";
import { decodeBitset, encodeBitset, moveWindow } from "./dayRanges";
import type { Delta, Mirror, ProgressEntry, ServerProgress, StateReply } from "./schemas";

// Folding what the server sent into this device's mirror of the server. A full state starts the
// mirror afresh; a delta carries only what changed since the seq the mirror is at, so it lands on
// top of the mirror. Either way only habits the server still lists as active stay.

export const EMPTY_MIRROR: Mirror = Object.freeze({
  seq: 0,
  serverToday: null,
  createdDay: null,
  habitIds: [],
  habits: {},
  progress: null,
  sections: {},
});

type Incoming = (StateReply & { readonly full: boolean }) | (Delta & { readonly full?: undefined });

function rebased(entry: ProgressEntry, from: string, to: string): ProgressEntry | null {
  if (from === to) return entry;
  const bits = decodeBitset(entry.b);
  if (bits === null) return null;
  // Stamps carry their own days and need no moving; those outside the new window are harmless.
  return { ...entry, b: encodeBitset(moveWindow(bits, from, to)) };
}

function mergeProgress(base: ServerProgress | null, reply: ServerProgress | null | undefined, listed: ReadonlySet<string>): ServerProgress | null {
  if (reply === null || reply === undefined) {
    if (base === null) return null;
    return { ...base, h: Object.fromEntries(Object.entries(base.h).filter(([id]) => listed.has(id))) };
  }
  const h: Record<string, ProgressEntry> = {};
  for (const [id, entry] of Object.entries(base?.h ?? {})) {
    if (!listed.has(id) || base === null) continue;
    const moved = rebased(entry, base.from, reply.from);
    if (moved !== null) h[id] = moved;
  }
  for (const [id, entry] of Object.entries(reply.h)) if (listed.has(id)) h[id] = entry;
  return { from: reply.from, h, days: reply.days ?? base?.days ?? null };
}

const MONTH_FIELDS_ZERO = (value: unknown) =>
  typeof value === "object" && value !== null && Object.values(value).every((field) => field === 0);

function mergeSections(base: Readonly<Record<string, unknown>>, reply: Readonly<Record<string, unknown>>, isDelta: boolean) {
  const sections: Record<string, unknown> = { ...base };
  for (const [name, section] of Object.entries(reply)) {
    if (isDelta && name === "totals" && isRecord(section) && isRecord(base.totals)) {
      const months: Record<string, unknown> = { ...(isRecord(base.totals.months) ? base.totals.months : {}) };
      for (const [month, summary] of Object.entries(isRecord(section.months) ? section.months : {})) {
        if (MONTH_FIELDS_ZERO(summary)) delete months[month];
        else months[month] = summary;
      }
      sections.totals = { ...base.totals, ...section, months };
    } else {
      sections[name] = section;
    }
  }
  return sections;
}

export function mergeState(mirror: Mirror | null, reply: Incoming): Mirror {
  const full = reply.full === true;
  const base = full || mirror === null ? EMPTY_MIRROR : mirror;
  const listed = new Set(reply.habitIds);
  const habits: Record<string, Mirror["habits"][string]> = {};
  for (const id of reply.habitIds) {
    const record = reply.habits[id] ?? base.habits[id];
    if (record !== undefined) habits[id] = record;
  }
  return {
    seq: reply.seq,
    serverToday: reply.serverToday ?? base.serverToday,
    createdDay: reply.createdDay ?? base.createdDay,
    habitIds: [...reply.habitIds],
    habits,
    progress: mergeProgress(base.progress, reply.progress, listed),
    sections: mergeSections(base.sections, reply.sections, !full),
  };
}
