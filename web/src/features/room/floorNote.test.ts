import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AppJotaiStore } from "../../app/store";
import { translatorFor, type LanguageCode } from "../../i18n";
import { dayKeyOf, now, setNow } from "../../time";
import { walletAtom } from "../habits";
import { freshStores, setClock } from "../habits/testing";
import { milestonesAtom } from "./documents";
import { FLOOR_NOTE_START, floorNoteText, reduceFloorNote, type FloorNote } from "./floorNote";
import { cloudWalletAtom, payFloorBribe } from "./operations";

const t = translatorFor("en");
let store: AppJotaiStore;

beforeEach(() => {
  vi.spyOn(console, "warn").mockImplementation(() => {});
  store = freshStores();
  store.set(cloudWalletAtom, false);
});

afterEach(() => {
  setNow(null);
  vi.restoreAllMocks();
});

/** One pull of `by` points and its release, paying when the note says so, as Home does. */
function pullAndRelease(note: FloorNote, by: number, hasHabits = true, releases = 1): { note: FloorNote; text: string | null } {
  let current = reduceFloorNote(note, { type: "pulled", by }).note;
  for (let i = 0; i < releases; i++) {
    const at = now();
    const step = reduceFloorNote(current, { type: "released", at, today: dayKeyOf(at), paidDays: store.get(milestonesAtom).floorBribes, hasHabits });
    if (step.pay) payFloorBribe(undefined, store);
    current = step.note;
  }
  return { note: current, text: current.shown ? floorNoteText(current.shown, t, "Mochi").join(" / ") : null };
}

function fullRound(note: FloorNote, hasHabits = true): { note: FloorNote; texts: string[] } {
  const texts: string[] = [];
  for (let i = 0; i < 7; i++) {
    const next = pullAndRelease(note, 140, hasHabits);
    note = next.note;
    texts.push(next.text ?? "");
  }
  return { note, texts };
}

describe("the floor note", () => {
  it("pays 17 on the first day's full round, nothing more that day, 11 and 7 on the next days, then never", () => {
    setClock("2025-03-03", 20);
    let { note, texts } = fullRound(FLOOR_NOTE_START);
    expect(texts[0]).toBe("Nothing to scroll here. / That's kind of the point.");
    expect(texts[6]).toBe("Fine. Here, 17 beans. / Now leave me alone.");
    ({ note, texts } = fullRound(note));
    expect(store.get(walletAtom).coins).toBe(117);

    setClock("2025-03-04", 20);
    ({ note, texts } = fullRound(note));
    expect(texts[6]).toBe("Here, 11 beans. / Don't come back tomorrow.");
    setClock("2025-03-05", 20);
    ({ note, texts } = fullRound(note));
    expect(texts[6]).toBe("Here, 7 beans. / That was the last. Really.");
    setClock("2025-03-06", 20);
    ({ note, texts } = fullRound(note));
    expect(new Set(texts)).toEqual(new Set(["Just floor down here. / Mochi likes it."]));
    expect(store.get(walletAtom).coins).toBe(135);
  });

  it("pays once when the last step's release fires twice", () => {
    setClock("2025-03-03", 20);
    let note = FLOOR_NOTE_START;
    for (let i = 0; i < 6; i++) note = pullAndRelease(note, 140).note;
    pullAndRelease(note, 140, true, 2);
    expect(store.get(walletAtom).coins).toBe(117);
  });

  it("doesn't arm under 70% of the longest pull", () => {
    setClock("2025-03-03", 20);
    const short = pullAndRelease(FLOOR_NOTE_START, 97);
    const armed = pullAndRelease(FLOOR_NOTE_START, 98);
    expect([short.note.step, short.text, armed.note.step]).toEqual([0, null, 1]);
  });

  it("sends the user to add a habit when there is none", () => {
    setClock("2025-03-03", 20);
    expect(fullRound(FLOOR_NOTE_START, false).texts[3]).toBe("Why are you still pulling? / Tap + to add a habit.");
  });
});

describe("the floor note's words", () => {
  it.each<[LanguageCode, string, string]>([
    ["en", "Mochi", "Mochi likes it."],
    ["ko", "보름", "보름이 여길 좋아해요."],
    ["ko", "모찌", "모찌가 여길 좋아해요."],
  ])("name the cat in %s", (language, name, line) => {
    const shown = { lines: ["room.floor.after.a", "room.floor.after.b"] as const, until: 0 };
    expect(floorNoteText(shown, translatorFor(language), name, language)[1]).toBe(line);
  });

  it("says the beans in the language's word", () => {
    const shown = { lines: ["room.floor.1.7.a", "room.floor.1.7.b"] as const, coins: 17, until: 0 };
    expect(floorNoteText(shown, translatorFor("de"), "Mochi", "de")[0]).toBe("Na gut. Hier, 17 Bohnen.");
  });
});
