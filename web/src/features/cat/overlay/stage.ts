import type { Spot } from "./place";

// Moving the overlay cat's box: by transform only, so the compositor does the walking and the
// page is not laid out again. A walk is one Web Animation from where the cat stands to where it
// goes, at a steady pace; when it ends the box keeps its last place as a plain style. Nothing
// here keeps a timer: the animation's own end says the walk is over.

function translate({ x, y }: Spot): string {
  return `translate3d(${x.toFixed(2)}px, ${y.toFixed(2)}px, 0)`;
}

export class Stage {
  private box: Spot | null = null;
  private walk: Animation | null = null;
  private walkTo: Spot | null = null;

  constructor(private readonly element: HTMLElement) {}

  /** Where the box is drawn now, part-way along a walk included; null while it has no place. */
  current(): Spot | null {
    if (this.walk === null || this.box === null) return this.box;
    const matrix = getComputedStyle(this.element).transform;
    if (!matrix || matrix === "none" || typeof DOMMatrixReadOnly !== "function") return this.box;
    const { m41, m42 } = new DOMMatrixReadOnly(matrix);
    return { x: m41, y: m42 };
  }

  /** The spot the walk under way is heading for; null when the box stands still. */
  heading(): Spot | null {
    return this.walk === null ? null : this.walkTo;
  }

  /** Puts the box at `box` at once, ending any walk there. */
  place(box: Spot): void {
    this.cancelWalk();
    this.box = box;
    this.element.style.transform = translate(box);
  }

  /** Stops a walk where the box is now. */
  halt(): void {
    const here = this.current();
    if (here !== null) this.place(here);
  }

  /** Forgets the box's place (the cat left); the next walk starts wherever it is told. */
  clear(): void {
    this.cancelWalk();
    this.box = null;
  }

  /**
   * Walks the box from where it is (or from `from`) to `to` in `ms`, standing still for the
   * first `holdMs` of it, and calls `done` when it gets there. Without Web Animations (or with
   * no time to walk) the box is put there at once.
   */
  walkTowards(to: Spot, ms: number, done: () => void, options: { from?: Spot; holdMs?: number } = {}): void {
    const from = options.from ?? this.current() ?? to;
    this.cancelWalk();
    this.box = to;
    const hold = Math.min(options.holdMs ?? 0, ms);
    if (ms <= 0 || typeof this.element.animate !== "function") {
      this.element.style.transform = translate(to);
      done();
      return;
    }
    const keyframes: Keyframe[] = [{ transform: translate(from), offset: 0 }];
    if (hold > 0) keyframes.push({ transform: translate(from), offset: hold / ms });
    keyframes.push({ transform: translate(to), offset: 1 });
    this.element.style.transform = translate(to);
    const walk = this.element.animate(keyframes, { duration: ms, easing: "linear" });
    this.walk = walk;
    this.walkTo = to;
    walk.onfinish = () => {
      if (this.walk !== walk) return;
      this.walk = null;
      this.walkTo = null;
      done();
    };
  }

  private cancelWalk(): void {
    const walk = this.walk;
    this.walk = null;
    this.walkTo = null;
    if (walk !== null) {
      walk.onfinish = null;
      walk.cancel();
    }
  }
}
