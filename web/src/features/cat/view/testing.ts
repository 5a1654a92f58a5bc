import { vi } from "vitest";

// For the cat view's tests: a page without real 2-D drawing, whose paths and canvas calls the
// test can watch. The context has only what `CatCanvas` calls.

export type CanvasWatch = {
  /** A path was made from `d`. */
  readonly path?: (d: string) => void;
  readonly fill?: (path: { readonly d: string }) => void;
  readonly clear?: () => void;
};

/** Stubs `Path2D` and every canvas's 2-D context; undone by `vi.unstubAllGlobals` and `vi.restoreAllMocks`. */
export function stubCanvas(watch: CanvasWatch = {}): void {
  vi.stubGlobal(
    "Path2D",
    class {
      constructor(readonly d: string) {
        watch.path?.(d);
      }
    },
  );
  const context = {
    setTransform() {},
    clearRect() {
      watch.clear?.();
    },
    fill(path: { readonly d: string }) {
      watch.fill?.(path);
    },
    stroke() {},
  };
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(() => context as unknown as CanvasRenderingContext2D);
}
