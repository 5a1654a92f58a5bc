// The English texts: the reference table. Every other language's table is declared as a
// `TextTable`, so a key missing there is a type error rather than a blank on screen.
// A name in braces ("{cat}") is filled in when the text is shown.

export const en = {
  "ui.app.name": "Whiskly",
  "ui.start.tagline": "Little habits, calm focus, and a cat who's always glad you came.",
  "ui.start.note": "your cat is dozing by the window",
  "ui.start.sceneLabel": "A ginger cat asleep on a cushion in a cosy room",
} as const satisfies Record<string, string>;

export type TextKey = keyof typeof en;
export type TextTable = { readonly [Key in TextKey]: string };
