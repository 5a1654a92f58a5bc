import { describe, expect, it } from "vitest";
import { MemoryStorage, createStore } from "./keyValueStore";
import { SECURE_ITEMS, getSecureItem, removeSecureItem, setSecureItem } from "./secure";

describe.each(SECURE_ITEMS)("the secure item %s", (name) => {
  it("lives in the app's store under secure:, apart from the documents", () => {
    const backing = new MemoryStorage();
    const store = createStore("whiskly", () => backing);

    setSecureItem(name, "c2VjcmV0", store);

    expect(backing.getItem(`whiskly\\secure:${name}`)).toBe("c2VjcmV0");
    expect(getSecureItem(name, store)).toBe("c2VjcmV0");
    removeSecureItem(name, store);
    expect([getSecureItem(name, store), backing.length]).toEqual([null, 0]);
  });
});
