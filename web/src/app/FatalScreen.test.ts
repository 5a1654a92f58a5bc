// @vitest-environment happy-dom
import { act, createElement } from "react";
import { createRoot } from "react-dom/client";
import { describe, expect, it } from "vitest";
import { builtInCatalogProblem, loadCatalog } from "../features/room";
import { FatalScreen } from "./FatalScreen";

describe("a start that can't go on", () => {
  it("says why on the page instead of leaving it blank", async () => {
    let message = "";
    try {
      loadCatalog({ schemaVersion: 3 });
    } catch (error) {
      message = (error as Error).message;
    }
    const container = document.createElement("div");
    const root = createRoot(container);
    (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
    await act(async () => root.render(createElement(FatalScreen, { message })));
    expect(container.querySelector('[role="alert"]')?.textContent).toContain("catalog.baseline.json: schemaVersion 3 is not 2");
    await act(async () => root.unmount());
  });

  it("lets the app start with the built-in catalogue", () => {
    expect(builtInCatalogProblem()).toBeNull();
  });
});
