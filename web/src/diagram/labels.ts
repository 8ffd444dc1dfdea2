// Where connector labels go: beside their connector, never over another
// label, a box or the labels under its port squares, and inside the container both ends of the connector sit
// in, so a label neither hides another nor spills out of its composite
// state. Where they are drawn, the places count in the diagram's bounds,
// so Fit shows them.
import type { Placed } from '../routing/protocol';
import { edgeLabelLines, labelWidth } from './drawn';
import { edgePoints, type Point } from './drag';
import { portLabelBoxes, type PortPoints } from './ports';
import { allBoxes, type DiagramSpec } from './views';

export const LABEL_LINE = 14;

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
class Grid {
  private cells = new Map<string, Rect[]>();
  private keys(r: Rect): string[] {
    const out: string[] = [];
    for (let i = Math.floor(r.x / CELL); i <= Math.floor((r.x + r.width) / CELL); i++)
      for (let j = Math.floor(r.y / CELL); j <= Math.floor((r.y + r.height) / CELL); j++) out.push(`${i},${j}`);
    return out;
  }
  add(r: Rect): void {
    for (const k of this.keys(r)) {
      const list = this.cells.get(k);
      if (list) list.push(r);
      else this.cells.set(k, [r]);
    }
  }
  hits(r: Rect): boolean {
    return this.keys(r).some((k) => this.cells.get(k)?.some((o) => overlaps(r, o)));
  }
}

// Points along a route to try a label at, best first: the middle of the
// longest segment, then the middles and quarters of every segment, longest
// first.
function anchors(points: Point[]): Point[] {
  const segs = points.slice(1).map((p, i) => [points[i]!, p] as const);
  segs.sort((a, b) => Math.hypot(b[1][0] - b[0][0], b[1][1] - b[0][1]) - Math.hypot(a[1][0] - a[0][0], a[1][1] - a[0][1]));
  const out: Point[] = [];
  for (const t of [0.5, 0.25, 0.75]) for (const [a, b] of segs) out.push([a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t]);
  return out;
}

// Places every label in turn (in the order given, so the same diagram puts
// its labels in the same places). `obstacles`: the boxes that are not
// containers and the labels under their port squares. A label that fits nowhere free goes to the free place
// nearest its connector found by moving down, then up, in steps of its
// height.
export function placeLabels(requests: LabelRequest[], obstacles: Rect[]): LabelPlace[] {
  const taken = new Grid();
  const boxes = new Grid();
  for (const o of obstacles) boxes.add(o);
  const out: LabelPlace[] = [];
  for (const r of requests) {
    if (!r.lines.length || r.points.length < 2) continue;
    const width = labelWidth(r.lines);
    const height = LABEL_LINE * r.lines.length + 2;
    // Centred on the point, moved inside the container where it fits there.
    const clamp = (v: number, size: number, lo: number, room: number): number => (size <= room ? Math.min(Math.max(v, lo), lo + room - size) : v);
    const at = ([x, y]: Point): Rect => {
      const w = r.within;
      const left = x - width / 2;
      const top = y - height / 2;
      return w ? { x: clamp(left, width, w.x, w.width), y: clamp(top, height, w.y, w.height), width, height } : { x: left, y: top, width, height };
    };
    const tries = anchors(r.points);
    // Free of other labels and boxes first; a label that fits nowhere so
    // may cover a box, never another label.
    const levels = [(q: Rect) => !boxes.hits(q), () => true];
    let place: Rect | undefined;
    for (const clear of levels) {
      const free = (q: Rect): boolean => (!r.within || inside(q, r.within)) && !taken.hits(q) && clear(q);
      place = tries.map(at).find(free);
      const [x, y] = tries[0]!;
      for (let k = 1; k <= 40 && !place; k++) place = [at([x, y + k * height]), at([x, y - k * height])].find(free);
      if (place) break;
    }
    place ??= at(tries[0]!);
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
  for (const e of spec.edges) {
    const lines = edgeLabelLines(e);
    if (!lines.length) continue;
    const points = edgePoints(e, (id) => placed[id], (b, port) => ports.get(b)?.get(port), routes[e.id]);
    if (!points) continue;
    const around = chain(e.target);
    const common = chain(e.source).find((c) => around.includes(c));
    requests.push({ id: e.id, lines, points, within: common ? placed[common] : undefined });
  }
  const drawn = boxes.filter((b) => !b.container && placed[b.id]);
  const obstacles = [...drawn.map((b) => placed[b.id]!), ...drawn.flatMap((b) => portLabelBoxes(b.node, placed[b.id]!))];
  return new Map(placeLabels(requests, obstacles).map((l) => [l.id, l]));
}
