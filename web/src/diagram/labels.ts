// Where connector labels go: on their own connector, nearer it than any
// other, never over another label, a box or the labels under its port
// squares where there is room, and inside the container both ends of the
// connector sit in, so a label neither hides another, nor reads as another
// connector's, nor spills out of its composite state. Where they are drawn, the places count in the diagram's bounds,
// so Fit shows them.
import type { Placed } from '../routing/protocol';
import { edgeLabelLines, labelWidth } from './drawn';
import { edgePoints, type Point } from './drag';
import { portLabelBoxes, type PortPoints } from './ports';
import { allBoxes, type DiagramSpec } from './views';

export const LABEL_LINE = 14;

// The size of a connector label of these lines.
export function labelSize(lines: string[]): { width: number; height: number } {
  return { width: labelWidth(lines), height: LABEL_LINE * lines.length + 2 };
}

export interface LabelPlace {
  id: string;
  lines: string[];
  // The label's box; its text lines are centred on x.
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface LabelRequest {
  id: string;
  lines: string[];
  points: Point[];
  // The box the label must stay in (the connector's container), if any.
  within?: Placed;
}

type Rect = { x: number; y: number; width: number; height: number };

function overlaps(a: Rect, b: Rect): boolean {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}
function inside(a: Rect, b: Rect): boolean {
  return a.x >= b.x && a.y >= b.y && a.x + a.width <= b.x + b.width && a.y + a.height <= b.y + b.height;
}

// Rectangles by the cells of a coarse grid they touch, so that a large
// diagram's labels are checked only against what lies near them.
const CELL = 200;
// The cells of the grid a rectangle touches.
function cellKeys(r: Rect): string[] {
  const out: string[] = [];
  for (let i = Math.floor(r.x / CELL); i <= Math.floor((r.x + r.width) / CELL); i++)
    for (let j = Math.floor(r.y / CELL); j <= Math.floor((r.y + r.height) / CELL); j++) out.push(`${i},${j}`);
  return out;
}
class Grid {
  private cells = new Map<string, Rect[]>();
  add(r: Rect): void {
    for (const k of cellKeys(r)) {
      const list = this.cells.get(k);
      if (list) list.push(r);
      else this.cells.set(k, [r]);
    }
  }
  hits(r: Rect): boolean {
    return cellKeys(r).some((k) => this.cells.get(k)?.some((o) => overlaps(r, o)));
  }
}

// Points along a route to try a label at, best first, each with the
// direction of the route there: its middle by length, then points ever
// further from the middle on either side, in steps of a twentieth of its
// length. A label stays on its own route: it is nudged along it, never
// away from it.
export function alongRoute(points: Point[]): { at: Point; across: boolean }[] {
  const lengths = points.slice(1).map((p, i) => Math.hypot(p[0] - points[i]![0], p[1] - points[i]![1]));
  const total = lengths.reduce((a, b) => a + b, 0);
  const at = (t: number): { at: Point; across: boolean } => {
    let d = t * total;
    for (let i = 0; i < lengths.length; i++) {
      const l = lengths[i]!;
      if (d <= l || i === lengths.length - 1) {
        const [a, b] = [points[i]!, points[i + 1]!];
        const f = l > 0 ? Math.min(d / l, 1) : 0;
        // `across`: the route runs up or down there.
        return { at: [a[0] + (b[0] - a[0]) * f, a[1] + (b[1] - a[1]) * f], across: Math.abs(b[1] - a[1]) > Math.abs(b[0] - a[0]) };
      }
      d -= l;
    }
    return { at: points[0]!, across: false };
  };
  const out = [at(0.5)];
  for (let k = 1; k <= 9; k++) out.push(at(0.5 - k * 0.05), at(0.5 + k * 0.05));
  return out;
}

type Segment = { id: string; a: Point; b: Point };

// The distance from a point to a route.
function distanceTo([x, y]: Point, points: Point[]): number {
  let best = Infinity;
  for (let i = 1; i < points.length; i++) {
    const [a, b] = [points[i - 1]!, points[i]!];
    const l2 = (b[0] - a[0]) ** 2 + (b[1] - a[1]) ** 2;
    const t = l2 ? Math.max(0, Math.min(1, ((x - a[0]) * (b[0] - a[0]) + (y - a[1]) * (b[1] - a[1])) / l2)) : 0;
    best = Math.min(best, Math.hypot(x - a[0] - t * (b[0] - a[0]), y - a[1] - t * (b[1] - a[1])));
  }
  return best;
}

// Whether a segment passes through a rectangle's inside.
function segmentCrosses(s: Segment, r: Rect): boolean {
  let [t0, t1] = [0, 1];
  const [dx, dy] = [s.b[0] - s.a[0], s.b[1] - s.a[1]];
  const clip = (p: number, q: number): boolean => {
    if (p === 0) return q > 0;
    const t = q / p;
    if (p < 0) t0 = Math.max(t0, t);
    else t1 = Math.min(t1, t);
    return t0 < t1;
  };
  const inset = 0.5;
  return (
    clip(-dx, s.a[0] - (r.x + inset)) &&
    clip(dx, r.x + r.width - inset - s.a[0]) &&
    clip(-dy, s.a[1] - (r.y + inset)) &&
    clip(dy, r.y + r.height - inset - s.a[1])
  );
}

// The routes' segments by the cells of the grid they touch.
class SegmentGrid {
  private cells = new Map<string, Segment[]>();
  add(id: string, points: Point[]): void {
    for (let i = 1; i < points.length; i++) {
      const s: Segment = { id, a: points[i - 1]!, b: points[i]! };
      const box = { x: Math.min(s.a[0], s.b[0]), y: Math.min(s.a[1], s.b[1]), width: Math.abs(s.b[0] - s.a[0]), height: Math.abs(s.b[1] - s.a[1]) };
      for (const k of cellKeys(box)) {
        const list = this.cells.get(k);
        if (list) list.push(s);
        else this.cells.set(k, [s]);
      }
    }
  }
  // Whether a route other than `own` comes nearer the point than `reach`.
  otherWithin([x, y]: Point, reach: number, own: string): boolean {
    const around = { x: x - reach, y: y - reach, width: 2 * reach, height: 2 * reach };
    return cellKeys(around).some((k) => this.cells.get(k)?.some((s) => s.id !== own && distanceTo([x, y], [s.a, s.b]) < reach - 0.5));
  }
  // Whether a route other than `own` passes through the rectangle.
  crossedByOther(r: Rect, own: string): boolean {
    return cellKeys(r).some((k) => this.cells.get(k)?.some((s) => s.id !== own && segmentCrosses(s, r)));
  }
}

// Places every label in turn (in the order given, so the same diagram puts
// its labels in the same places), on its own route: at its middle where
// that is free, else nudged along the route. `obstacles`: the boxes that
// are not containers and the labels under their port squares. A place is
// best free of boxes, other labels and other connectors; then free of
// other labels and connectors (it may cover a box); then free of other
// labels; a label that fits nowhere along its route goes to its middle.
// `unlabelled`: the routes of connectors without a label, which labels
// stay off as well.
export function placeLabels(requests: LabelRequest[], obstacles: Rect[], unlabelled: { id: string; points: Point[] }[] = []): LabelPlace[] {
  const taken = new Grid();
  const boxes = new Grid();
  const lines = new SegmentGrid();
  for (const o of obstacles) boxes.add(o);
  for (const r of requests) lines.add(r.id, r.points);
  for (const o of unlabelled) lines.add(o.id, o.points);
  const out: LabelPlace[] = [];
  for (const r of requests) {
    if (!r.lines.length || r.points.length < 2) continue;
    const { width, height } = labelSize(r.lines);
    // Centred on the point, moved inside the container where it fits there.
    const clamp = (v: number, size: number, lo: number, room: number): number => (size <= room ? Math.min(Math.max(v, lo), lo + room - size) : v);
    const at = ([x, y]: Point): Rect => {
      const w = r.within;
      const left = x - width / 2;
      const top = y - height / 2;
      return w ? { x: clamp(left, width, w.x, w.width), y: clamp(top, height, w.y, w.height), width, height } : { x: left, y: top, width, height };
    };
    // Centred on the route first; then beside it, touching it, where
    // another connector runs close along it.
    const along = alongRoute(r.points);
    const beside = ({ at: [x, y], across }: { at: Point; across: boolean }): Rect[] =>
      across ? [at([x - width / 2 - 2, y]), at([x + width / 2 + 2, y])] : [at([x, y - height / 2 - 2]), at([x, y + height / 2 + 2])];
    const tries = [...along.map((a) => at(a.at)), ...along.flatMap(beside)];
    // No other connector through the label, and none as near its middle
    // as its own: a reader takes a label for the line nearest it.
    const clearOfLines = (q: Rect): boolean => !lines.crossedByOther(q, r.id);
    const ownNearest = (q: Rect): boolean => {
      const mid: Point = [q.x + q.width / 2, q.y + q.height / 2];
      return !lines.otherWithin(mid, distanceTo(mid, r.points), r.id);
    };
    const levels = [(q: Rect) => !boxes.hits(q) && clearOfLines(q), clearOfLines, () => true];
    let place: Rect | undefined;
    for (const clear of levels) {
      place = tries.find((q) => (!r.within || inside(q, r.within)) && !taken.hits(q) && ownNearest(q) && clear(q));
      if (place) break;
    }
    place ??= tries[0]!;
    taken.add(place);
    out.push({ id: r.id, lines: r.lines, ...place });
  }
  return out;
}

// Where each connector's label goes (see `diagram/labels.ts`): inside the
// innermost container holding both its ends, clear of boxes, of their
// port labels and of the other labels.
export function connectorLabels(spec: DiagramSpec, placed: Record<string, Placed>, routes: Record<string, [number, number][]>, ports: PortPoints): Map<string, LabelPlace> {
  const parent = new Map<string, string>();
  const boxes = allBoxes(spec.boxes);
  for (const b of boxes) for (const c of b.children) parent.set(c.id, b.id);
  const chain = (id: string): string[] => {
    const out: string[] = [];
    for (let p = parent.get(id); p; p = parent.get(p)) out.push(p);
    return out;
  };
  const requests: LabelRequest[] = [];
  const unlabelled: { id: string; points: Point[] }[] = [];
  for (const e of spec.edges) {
    const lines = edgeLabelLines(e);
    const points = edgePoints(e, (id) => placed[id], (b, port) => ports.get(b)?.get(port), routes[e.id]);
    if (!points) continue;
    if (!lines.length) {
      unlabelled.push({ id: e.id, points });
      continue;
    }
    const around = chain(e.target);
    const common = chain(e.source).find((c) => around.includes(c));
    requests.push({ id: e.id, lines, points, within: common ? placed[common] : undefined });
  }
  const drawn = boxes.filter((b) => !b.container && placed[b.id]);
  const obstacles = [...drawn.map((b) => placed[b.id]!), ...drawn.flatMap((b) => portLabelBoxes(b.node, placed[b.id]!))];
  return new Map(placeLabels(requests, obstacles, unlabelled).map((l) => [l.id, l]));
}
