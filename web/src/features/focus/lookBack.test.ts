import { afterEach, describe, expect, it } from "vitest";
import { translatorFor } from "../../i18n";
import { setNow } from "../../time";
import { focusHistoryAtom } from "./documents";
import { homeLookBack, lastWeekRange, lookBack, lookBackLine, thisWeekRange } from "./lookBack";
import { totalText } from "./texts";
import { MINUTE, SECOND, finished, freshStores, setClock } from "./testing";
import { homeLookBackAtom, markLookBackSaid } from "./views";

const en = translatorFor("en");
const TODAY = "2025-03-05"; // a Wednesday

describe("the weekly look-back", () => {
  const history = [
    finished("2025-03-05", 25 * MINUTE, { intent: "Thesis", outcome: null }, 10),
    finished("2025-03-04", 40 * MINUTE, { intent: "Tax  return", outcome: "done" }, 9),
    finished("2025-03-03", 30 * MINUTE, { intent: "thesis", outcome: "partly" }, 9),
    finished("2025-03-02", 20 * MINUTE + 40 * SECOND, { intent: "tax return ", outcome: "not-yet" }, 9),
    finished("2025-03-01", 15 * MINUTE, { intent: null }, 9),
    finished("2025-03-01", 50 * SECOND, { intent: "Ignored" }, 11),
    finished("2025-02-26", 45 * MINUTE, { intent: "Last month" }, 9),
  ];

  it("groups this week's intentions by their text, newest first, with their minutes and latest verdict", () => {
    expect(lookBack(history, thisWeekRange(TODAY))).toEqual({
      sessions: 5,
      minutes: 25 + 40 + 30 + 20 + 15,
      groups: [
        { intent: "Thesis", minutes: 55, done: false },
        { intent: "Tax  return", minutes: 60, done: true },
      ],
    });
  });

  it("covers Monday to Sunday of the week before for last week", () => {
    expect(lastWeekRange(TODAY)).toEqual({ from: "2025-02-24", to: "2025-03-02" });
    expect(lookBack(history, lastWeekRange(TODAY)).groups.map((group) => group.intent)).toEqual(["tax return", "Last month"]);
  });

  it.each([
    ["no sessions", [], "A slow week. Miso saved you a seat."],
    ["sessions without intentions", [finished(TODAY, 10 * MINUTE)], "Miso kept you company the whole time."],
    ["one thing", [finished(TODAY, 10 * MINUTE, { intent: "Piano" })], "Miso watched you work on 1 thing. They'll keep."],
    ["two things", history.slice(0, 2), "Miso watched you work on 2 things. They'll keep."],
  ])("says so for %s", (_, sessions, line) => {
    expect(lookBackLine(lookBack(sessions, thisWeekRange(TODAY)), "Miso", en)).toBe(line);
  });

  it("shows Home's line about last week once a week, and only when last week had a session", () => {
    const line = homeLookBack(history, TODAY, null, en);
    expect(line).toEqual({ text: "Last week: 3 sessions together. Progress has the list.", week: "2025-03-03" });
    expect(homeLookBack(history, TODAY, "2025-03-03", en)).toBeNull();
    expect(homeLookBack(history, "2025-03-10", "2025-03-03", en)?.text).toBe("Last week: 3 sessions together. Progress has the list.");
    expect(homeLookBack(history.slice(0, 1), TODAY, null, en)).toBeNull();
    expect(homeLookBack([finished("2025-02-28", 10 * MINUTE)], TODAY, "2025-02-24", en)?.text).toBe("Last week: 1 session together. Progress has the list.");
  });
});

describe("totals", () => {
  it.each([
    [0, "0 min"],
    [45, "45 min"],
    [60, "1 h"],
    [135, "2 h 15 min"],
    [600, "10 h"],
  ])("%i minutes read %s", (minutes, text) => {
    expect(totalText(minutes, en)).toBe(text);
  });
});

describe("Home's look-back cell", () => {
  afterEach(() => setNow(null));

  it("offers the line until it is marked as said for the week", () => {
    const store = freshStores();
    setClock(TODAY, 10);
    store.set(focusHistoryAtom, [finished("2025-02-28", 10 * MINUTE)]);
    const line = store.get(homeLookBackAtom);
    expect(line?.week).toBe("2025-03-03");
    markLookBackSaid(line!.week, store);
    expect(store.get(homeLookBackAtom)).toBeNull();
  });
});
