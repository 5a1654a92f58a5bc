import { describe, expect, it } from "vitest";
import { decodeBase64Url, decodeBitset, decodeRolling, decodeStamps, encodeBase64Url } from "./dayRanges";
import { parseHlc } from "./hlc";

// What the server (or a newer build) sends is read, never trusted: a text that isn't exactly the
// form reads as nothing, so a bad field costs that field and not the whole state.

describe("reading the wire forms", () => {
  it.each([
    ["a character outside base64url", "AB+/"],
    ["padding", "AA=="],
    ["a length no byte string has", "AAAAA"],
    ["leftover bits that aren't zero", "AB"],
    ["not a text", 42],
  ])("base64url refuses %s", (_name, text) => {
    expect(decodeBase64Url(text)).toBeNull();
  });

  it("base64url reads back what it wrote, for every length", () => {
    for (let length = 0; length < 8; length++) {
      const bytes = Uint8Array.from({ length }, (_, i) => (i * 97 + 13) & 0xff);
      expect(decodeBase64Url(encodeBase64Url(bytes))).toEqual(bytes);
    }
  });

  it.each([
    ["51 bytes", encodeBase64Url(new Uint8Array(51))],
    ["53 bytes", encodeBase64Url(new Uint8Array(53))],
  ])("a bitset of %s is refused", (_name, text) => {
    expect(decodeBitset(text)).toBeNull();
  });

  it.each([
    ["13 bytes", encodeBase64Url(new Uint8Array(13))],
    ["a node value between the 30-bit ones and the two special ones", encodeBase64Url(Uint8Array.from([0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0x40, 0, 0, 0]))],
  ])("stamps of %s are refused", (_name, text) => {
    expect(decodeStamps(text)).toBeNull();
  });

  it("a rolling array of the wrong length is refused", () => {
    const good = encodeBase64Url(new Uint8Array(184));
    expect(decodeRolling({ from: "2026-09-22", focusMin: good, focusN: encodeBase64Url(new Uint8Array(92)), detoxMin: good, detoxTries: good })).not.toBeNull();
    expect(decodeRolling({ from: "2026-09-22", focusMin: good, focusN: encodeBase64Url(new Uint8Array(91)), detoxMin: good, detoxTries: good })).toBeNull();
    expect(decodeRolling({ from: "not a day", focusMin: good, focusN: encodeBase64Url(new Uint8Array(92)), detoxMin: good, detoxTries: good })).toBeNull();
  });

  it.each(["1766300000000:0000:ABCDEF", "1766300000000:000g:abcdef", "176630000000:0000:abcdef", "1766300000000:0000:abcde1", "1766300000000:0000:-----~"])("the clock text %s is refused", (text) => {
    expect(parseHlc(text)).toBeNull();
  });
});
