import { describe, expect, it } from "vitest";
import { cardKind, cardMarkup, escapeHtml, isDrag, readPayload } from "./widgetCard";

describe("the widget page's rules", () => {
  it.each([
    ["?kind=today", "today"],
    ["?kind=cat", "cat"],
    ["?kind=TODAY", "cat"],
    ["?kind=phone", "cat"],
    ["", "cat"],
  ])("the address %j draws the %s card", (search, kind) => {
    expect(cardKind(search)).toBe(kind);
  });

  it("escapes the five characters markup gives meaning to", () => {
    expect(escapeHtml(`<b>&"it's"</b>`)).toBe("&lt;b&gt;&amp;&quot;it&#39;s&quot;&lt;/b&gt;");
  });

  it("counts a member of the wrong type as absent, and an empty colour as no colour", () => {
    expect(readPayload(null)).toBeNull();
    expect(readPayload("text")).toBeNull();
    expect(readPayload([1])).toBeNull();
    expect(
      readPayload({
        state: "sleepy",
        headline: 5,
        caption: ["x"],
        tapUrl: null,
        poseUrl: "",
        remaining: [{ name: "Read" }, { name: 7 }, "Walk", null, { name: "Water" }],
        palette: { paper: "", ink: "#111111", accent: 3, wall: "#222222" },
        fonts: { body: 9 },
      }),
    ).toEqual({ state: undefined, headline: undefined, caption: undefined, label: undefined, tapUrl: undefined, poseUrl: undefined, remaining: ["Read", "Water"], palette: { ink: "#111111" }, fontBody: undefined, hasFonts: true });
  });

  it("lists two of the habits left on the medium card only, and places every text as text", () => {
    const payload = readPayload({
      state: "progress",
      headline: "1 of 6",
      caption: "<i>done</i>",
      label: 'Next: "a" & b',
      tapUrl: 'whiskly://habits?highlight=x"onclick="y',
      remaining: ["<img src=x onerror=alert(1)>", "B", "C", "D", "E"].map((name) => ({ name })),
    });
    const medium = cardMarkup("today", payload);
    expect(medium.match(/<li>/g)).toHaveLength(2);
    expect(medium).toContain("&lt;img src=x onerror=alert(1)&gt;");
    expect(medium).toContain("&lt;i&gt;done&lt;/i&gt;");
    expect(medium).toContain('data-link="whiskly://habits?highlight=x&quot;onclick=&quot;y"');
    expect(medium).toContain('aria-label="Next: &quot;a&quot; &amp; b"');
    expect(cardMarkup("cat", payload)).not.toContain("<li>");
  });

  it("draws the neutral card for no payload and for the neutral state, always linking home", () => {
    expect(cardMarkup("cat", null)).toContain(">Open Whiskly<");
    expect(cardMarkup("cat", null)).toContain('aria-label="Whiskly"');
    const neutral = cardMarkup("today", readPayload({ state: "neutral", caption: "Tap to meet your cat.", tapUrl: "whiskly://habits", poseUrl: "/a.svg", label: "Whiskly. Tap" }));
    expect(neutral).toContain('data-link="whiskly://"');
    expect(neutral).toContain('<img class="cat" src="/a.svg"');
    expect(neutral).toContain(">Tap to meet your cat.<");
    expect(cardMarkup("cat", readPayload({ state: "kept", headline: "Kept" }))).toContain('<svg class="paw"');
  });

  it.each([
    [{ x: 0, y: 0 }, { x: 3, y: 0 }, false],
    [{ x: 0, y: 0 }, { x: 2, y: -1 }, false],
    [{ x: 0, y: 0 }, { x: 2, y: 2 }, true],
    [{ x: 10, y: 10 }, { x: 6, y: 10 }, true],
  ])("a press from %j to %j is a drag: %s", (from, to, drag) => {
    expect(isDrag(from, to)).toBe(drag);
  });
});
