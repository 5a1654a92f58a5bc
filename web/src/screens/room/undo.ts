import type { RoomChoices } from "../../features/room";

// Decorate's undo: the room's choices before each change, the latest first, as many as the room
// keeps. A change that changes nothing isn't remembered, so undo never seems to do nothing.

export type UndoStack = readonly RoomChoices[];

function same(a: RoomChoices, b: RoomChoices): boolean {
  const keys = new Set([...Object.keys(a), ...Object.keys(b)]);
  for (const key of keys) if ((a as Record<string, unknown>)[key] !== (b as Record<string, unknown>)[key]) return false;
  return true;
}

/** `stack` with `before` on top, cut to `depth`; unchanged when `before` is what is on top. */
export function pushUndo(stack: UndoStack, before: RoomChoices, depth: number): UndoStack {
  if (stack[0] && same(stack[0], before)) return stack;
  return [before, ...stack].slice(0, Math.max(0, depth));
}
