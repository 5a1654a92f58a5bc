// The cat: its stored documents and rules, its lines, and the room cat's director.
//
// How to use it. The documents are jotai cells (`catStateAtom`, `catPlayAtom`, `catColorAtom`).
// The rules (`moodOf`, `tickEnergy`, `returned`, `petted`, `greet`, …) are pure functions of a
// document and `now`: read the cells, apply a rule, write back what it returns. The director
// (`WhisklyDirector`) holds no timers: the view calls `next(now)` when a step has played out and
// draws the step it gets, and forwards taps, strokes, ticks and focus sessions. The overlay cat
// on the other screens is a reducer (`reduceOverlay`) over past-tense actions: the view keeps
// one timer for `overlayDueAt(state)`, dispatches "ticked" when it fires and "arrived" when a
// walk it animates is over.

export * from "./documents";
export * from "./director";
export * from "./lines";
export * from "./overlayMachine";
export * from "./rules";
