// Path data for the cat's shapes. Every part is drawn in its own little coordinate system (a
// head's features around the head's centre, an ear around its root) and mapped into the frame by
// an affine matrix, so a turned or tilted head is the same drawing under another matrix. Numbers
// are written with one decimal: finer than a pixel at the largest size the cat is shown, and short.

export type Matrix = readonly [a: number, b: number, c: number, d: number, e: number, f: number];

export const IDENTITY: Matrix = [1, 0, 0, 1, 0, 0];

export function multiply(m: Matrix, n: Matrix): Matrix {
  return [
    m[0] * n[0] + m[2] * n[1],
    m[1] * n[0] + m[3] * n[1],
    m[0] * n[2] + m[2] * n[3],
    m[1] * n[2] + m[3] * n[3],
    m[0] * n[4] + m[2] * n[5] + m[4],
    m[1] * n[4] + m[3] * n[5] + m[5],
  ];
}

export function translate(m: Matrix, x: number, y: number): Matrix {
  return multiply(m, [1, 0, 0, 1, x, y]);
}

/** Rotation by `degrees` (clockwise on screen, as y grows downwards). */
export function rotate(m: Matrix, degrees: number): Matrix {
  const r = (degrees * Math.PI) / 180;
  const cos = Math.cos(r);
  const sin = Math.sin(r);
  return multiply(m, [cos, sin, -sin, cos, 0, 0]);
}

export function scale(m: Matrix, sx: number, sy: number = sx): Matrix {
  return multiply(m, [sx, 0, 0, sy, 0, 0]);
}

function num(value: number): string {
  const rounded = Math.round(value * 10) / 10;
  return Object.is(rounded, -0) ? "0" : String(rounded);
}

/** Builds one path's data, mapping every point through the matrix it was made with. */
export class PathBuilder {
  private readonly parts: string[] = [];

  constructor(private readonly m: Matrix = IDENTITY) {}

  private point(x: number, y: number): string {
    const m = this.m;
    return `${num(m[0] * x + m[2] * y + m[4])} ${num(m[1] * x + m[3] * y + m[5])}`;
  }

  moveTo(x: number, y: number): this {
    this.parts.push(`M${this.point(x, y)}`);
    return this;
  }

  lineTo(x: number, y: number): this {
    this.parts.push(`L${this.point(x, y)}`);
    return this;
  }

  quadTo(cx: number, cy: number, x: number, y: number): this {
    this.parts.push(`Q${this.point(cx, cy)} ${this.point(x, y)}`);
    return this;
  }

  cubicTo(c1x: number, c1y: number, c2x: number, c2y: number, x: number, y: number): this {
    this.parts.push(`C${this.point(c1x, c1y)} ${this.point(c2x, c2y)} ${this.point(x, y)}`);
    return this;
  }

  close(): this {
    this.parts.push("Z");
    return this;
  }

  /** An ellipse as four cubic arcs, starting at its top. */
  ellipse(cx: number, cy: number, rx: number, ry: number): this {
    const k = 0.5523;
    return this.moveTo(cx, cy - ry)
      .cubicTo(cx + k * rx, cy - ry, cx + rx, cy - k * ry, cx + rx, cy)
      .cubicTo(cx + rx, cy + k * ry, cx + k * rx, cy + ry, cx, cy + ry)
      .cubicTo(cx - k * rx, cy + ry, cx - rx, cy + k * ry, cx - rx, cy)
      .cubicTo(cx - rx, cy - k * ry, cx - k * rx, cy - ry, cx, cy - ry)
      .close();
  }

  /**
   * A smooth closed outline through `points` (at least three), with quadratic curves between the
   * midpoints of consecutive points, so each point pulls the outline without it passing through.
   */
  smoothClosed(points: readonly (readonly [number, number])[]): this {
    const n = points.length;
    const mid = (i: number): [number, number] => {
      const a = points[i % n]!;
      const b = points[(i + 1) % n]!;
      return [(a[0] + b[0]) / 2, (a[1] + b[1]) / 2];
    };
    const start = mid(n - 1);
    this.moveTo(start[0], start[1]);
    for (let i = 0; i < n; i += 1) {
      const p = points[i]!;
      const next = mid(i);
      this.quadTo(p[0], p[1], next[0], next[1]);
    }
    return this.close();
  }

  /** A smooth open line through the midpoints of `points`, from the first to the last point. */
  smoothOpen(points: readonly (readonly [number, number])[]): this {
    const n = points.length;
    this.moveTo(points[0]![0], points[0]![1]);
    for (let i = 1; i < n - 1; i += 1) {
      const p = points[i]!;
      const q = points[i + 1]!;
      const end: [number, number] = i === n - 2 ? [q[0], q[1]] : [(p[0] + q[0]) / 2, (p[1] + q[1]) / 2];
      this.quadTo(p[0], p[1], end[0], end[1]);
    }
    if (n === 2) this.lineTo(points[1]![0], points[1]![1]);
    return this;
  }

  toString(): string {
    return this.parts.join("");
  }
}
