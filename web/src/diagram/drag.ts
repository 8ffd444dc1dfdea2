// Moving a box by hand. While the pointer moves, the moved box, what it
// holds and the connectors touching them are drawn on a layer of their own
// above the diagram, and only that layer changes: the diagram is neither
// rendered again nor repainted until the drop.
import type { Placed } from '../routing/protocol';
import type { GraphEdge } from './graph';

export type Point = [number, number];

// While a box is held under the pointer, work that would draw the whole
// diagram again (the router's or the layout's answer for the places before
// the move) waits for the drop: drawing every connector anew would stall
// the move's frames, and the connectors lifted onto the layer would be
// drawn twice. At the drop it runs before the drop's own change, so the
// diagram is drawn once.
let moving = false;
const waiting: (() => void)[] = [];

export function whenSettled(fn: () => void): void {
  if (moving) waiting.push(fn);
  else fn();
}

export function holdDrawing(): void {
  moving = true;
}

// Held from the press on `el` (which has captured the pointer) until it
// lets the pointer go, whether by a release or a cancelled gesture. A box
// taken off the page while pressed loses the pointer at its document
// instead, and must not hold the drawing until the next press.
export function holdWhilePressed(el: Element): void {
  holdDrawing();
  const doc: EventTarget | null = el.ownerDocument;
  const done = (): void => {
    el.removeEventListener('lostpointercapture', done);
    doc?.removeEventListener('lostpointercapture', done);
    releaseDrawing();
  };
  el.addEventListener('lostpointercapture', done);
  doc?.addEventListener('lostpointercapture', done);
}

export function releaseDrawing(): void {
  moving = false;
  for (const fn of waiting.splice(0)) fn();
}

export function centre(p: Placed): Point {
  return [p.x + p.width / 2, p.y + p.height / 2];
}

// Where the straight line from a box's centre towards (tx, ty) leaves it.
function border(p: Placed, tx: number, ty: number): Point {
  const [cx, cy] = centre(p);
  const dx = tx - cx;
  const dy = ty - cy;
  if (dx === 0 && dy === 0) return [cx, cy];
  const sx = dx === 0 ? Infinity : p.width / 2 / Math.abs(dx);
  const sy = dy === 0 ? Infinity : p.height / 2 / Math.abs(dy);
  const s = Math.min(sx, sy);
  return [cx + dx * s, cy + dy * s];
}

// Where a connector runs: a routed one keeps its route; otherwise it runs
// straight between its ports, or towards them from the other box's
// border. `route` is left out for a connector whose box is being moved.
export function edgePoints(e: GraphEdge, placeOf: (id: string) => Placed | undefined, portOf: (box: string, port: string) => Point | undefined, route?: Point[]): Point[] | undefined {
  const a = placeOf(e.source);
  const b = placeOf(e.target);
  if (!a || !b) return undefined;
  if (route && route.length >= 2) return route;
  const from = e.sourcePort ? portOf(e.source, e.sourcePort) : undefined;
  const to = e.targetPort ? portOf(e.target, e.targetPort) : undefined;
  const [ax, ay] = from ?? centre(a);
  const [bx, by] = to ?? centre(b);
  return [from ?? border(a, bx, by), to ?? border(b, ax, ay)];
}

export function pointsAttribute(points: Point[]): string {
  return points.map(([x, y]) => `${x},${y}`).join(' ');
}

// The places of a diagram with the boxes in `moved` shifted by (dx, dy):
// a connector between two moved boxes keeps its shape, one with a single
// moved end is drawn straight to where that end is now.
export function shifted(placeOf: (id: string) => Placed | undefined, moved: Set<string>, dx: number, dy: number): (id: string) => Placed | undefined {
  return (id) => {
    const p = placeOf(id);
    return p && moved.has(id) ? { ...p, x: p.x + dx, y: p.y + dy } : p;
  };
}

// Connectors touching the moved boxes: those with both ends among them
// move as they are, the others are drawn again at every step.
export function touching(edges: GraphEdge[], moved: Set<string>): { carried: GraphEdge[]; stretched: GraphEdge[] } {
  const carried: GraphEdge[] = [];
  const stretched: GraphEdge[] = [];
  for (const e of edges) {
    const a = moved.has(e.source);
    const b = moved.has(e.target);
    if (a && b) carried.push(e);
    else if (a || b) stretched.push(e);
  }
  return { carried, stretched };
}

const SVG = 'http://www.w3.org/2000/svg';

export interface Lifted {
  layer: SVGSVGElement;
  // Holds the copies of the moved boxes and the carried connectors.
  moving: SVGGElement;
  stretched: { edge: GraphEdge; line: SVGPolylineElement }[];
  hidden: SVGElement[];
}

// Copies the moved boxes and their connectors onto `layer`, laid over
// `diagram` with the same pan and zoom (`viewport`, the transform of the
// diagram's own viewport group), and hides the originals. Copies are
// neither focusable nor found as boxes of the diagram.
export function lift(diagram: SVGSVGElement, layer: SVGSVGElement, viewport: string, moved: Set<string>, edges: GraphEdge[]): Lifted {
  const host = layer.parentElement!.getBoundingClientRect();
  const r = diagram.getBoundingClientRect();
  Object.assign(layer.style, { left: `${r.left - host.left}px`, top: `${r.top - host.top}px`, width: `${r.width}px`, height: `${r.height}px`, display: 'block' });
  const root = document.createElementNS(SVG, 'g');
  root.setAttribute('transform', viewport);
  const moving = document.createElementNS(SVG, 'g');
  root.appendChild(moving);
  const hidden: SVGElement[] = [];
  const copy = (el: SVGElement, into: Element, keepId: boolean): SVGElement => {
    const c = el.cloneNode(true) as SVGElement;
    for (const a of ['role', 'aria-label', 'aria-pressed', 'tabindex', ...(keepId ? [] : ['data-id'])]) c.removeAttribute(a);
    into.appendChild(c);
    el.style.visibility = 'hidden';
    hidden.push(el);
    return c;
  };
  // A box is placed by the nested viewport that holds it: the copy takes
  // that viewport along.
  for (const el of diagram.querySelectorAll<SVGGElement>('g.box')) {
    if (moved.has(el.getAttribute('data-id') ?? '')) copy(el, moving.appendChild(el.parentElement!.cloneNode(false)) as Element, false);
  }
  const { carried, stretched } = touching(edges, moved);
  const byId = new Map<string, SVGGElement>();
  for (const el of diagram.querySelectorAll<SVGGElement>('g.edge')) byId.set(el.getAttribute('data-id') ?? '', el);
  for (const e of carried) {
    const el = byId.get(e.id);
    if (el) copy(el, moving, true);
  }
  const lines: Lifted['stretched'] = [];
  for (const e of stretched) {
    const el = byId.get(e.id);
    if (!el) continue;
    const c = copy(el, root, true);
    // The label stays behind, every line and its back: it would sit in the
    // wrong place.
    for (const part of c.querySelectorAll('.edge-label, .edge-label-back')) part.remove();
    const line = c.querySelector('polyline');
    if (line) lines.push({ edge: e, line });
  }
  layer.replaceChildren(root);
  return { layer, moving, stretched: lines, hidden };
}

// One step of the move: the moved boxes shifted by (dx, dy) diagram units,
// the stretched connectors drawn again.
export function moveLifted(l: Lifted, dx: number, dy: number, pointsOf: (e: GraphEdge) => Point[] | undefined): void {
  l.moving.setAttribute('transform', `translate(${dx} ${dy})`);
  for (const { edge, line } of l.stretched) {
    const pts = pointsOf(edge);
    if (pts) line.setAttribute('points', pointsAttribute(pts));
  }
}

// Ends the move: the layer is emptied and the originals shown again.
export function dropLifted(l: Lifted): void {
  l.layer.replaceChildren();
  l.layer.style.display = 'none';
  for (const el of l.hidden) el.style.visibility = '';
}
