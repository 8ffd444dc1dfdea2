// Turns a layout request into ELK's graph and ELK's answer back into
// absolute boxes and routes. Fixed seed and input in graph order: the same
// graph is laid out the same way every time.
import type { LayoutBox, LayoutRequest, Placed } from './protocol';

export const CONTAINER_INSET = 28;
const PORT_HALF = 0;

export interface ElkShape {
  id: string;
  x?: number;
  y?: number;
  width?: number;
  height?: number;
  children?: ElkShape[];
  ports?: { id: string; x: number; y: number; width: number; height: number; layoutOptions?: Record<string, string> }[];
  edges?: ElkEdgeShape[];
  layoutOptions?: Record<string, string>;
}
export interface ElkEdgeShape {
  id: string;
  sources: string[];
  targets: string[];
  labels?: { id: string; text: string; width: number; height: number }[];
  sections?: { startPoint: { x: number; y: number }; endPoint: { x: number; y: number }; bendPoints?: { x: number; y: number }[] }[];
  container?: string;
}

// A container's boxes keep the inset below its title rule as on its other
// sides: a box right under the rule would have its connectors run along it.
// ELK reads a graph's spacing and direction from the container itself, so
// each container carries the diagram's options (without them its boxes
// sat 20 units apart, too close for a connector to pass between them).
function toElk(box: LayoutBox, options: Record<string, string>): ElkShape {
  const shape: ElkShape = { id: box.id, width: box.width, height: box.height };
  if (box.children && box.children.length) {
    shape.children = box.children.map((c) => toElk(c, options));
    shape.layoutOptions = {
      ...options,
      'elk.padding': `[top=${(box.headerHeight ?? 0) + CONTAINER_INSET},left=${CONTAINER_INSET},bottom=${CONTAINER_INSET},right=${CONTAINER_INSET}]`,
      'elk.nodeSize.constraints': 'MINIMUM_SIZE',
      'elk.nodeSize.minimum': `(${box.width},${box.height})`,
    };
    delete shape.width;
    delete shape.height;
  }
  if (box.ports?.length) {
    // Fixed where the drawing puts them, so routes end exactly on them.
    shape.ports = box.ports.map((p) => ({ id: p.id, x: p.x - PORT_HALF, y: p.y - PORT_HALF, width: 2 * PORT_HALF, height: 2 * PORT_HALF, layoutOptions: { 'elk.port.side': p.y <= 0 ? 'NORTH' : 'SOUTH' } }));
    shape.layoutOptions = { ...shape.layoutOptions, 'elk.portConstraints': 'FIXED_POS' };
  }
  if (box.partition !== undefined) shape.layoutOptions = { ...shape.layoutOptions, 'elk.partitioning.partition': String(box.partition) };
  return shape;
}

// Up to this many boxes, ELK lays the whole diagram out at once and routes
// every link, across containers too. Beyond it that takes seconds, so each
// container is laid out on its own (inside out), with less effort spent on
// crossings, and a link between boxes of different containers is routed in
// pieces: from its source to a port on the bottom (or right) border of
// each container it leaves, between those containers, and from a port on
// the top (or left) border of each container it enters to its target.
// Links that leave or enter a container the same way share the pieces
// they have in common, so they run together like a bus.
export const WHOLE_LAYOUT_LIMIT = 100;

// The options every graph of the layout uses, the root and, when
// containers are laid out on their own, each container.
function graphOptions(req: LayoutRequest): Record<string, string> {
  return {
    'elk.algorithm': 'layered',
    'elk.direction': req.direction,
    'elk.randomSeed': '1',
    'elk.edgeRouting': 'ORTHOGONAL',
    'elk.spacing.nodeNode': '40',
    'elk.layered.spacing.nodeNodeBetweenLayers': '60',
    'elk.partitioning.activate': req.boxes.some((b) => b.partition !== undefined) ? 'true' : 'false',
  };
}

function countBoxes(boxes: LayoutBox[]): number {
  return boxes.reduce((n, b) => n + 1 + countBoxes(b.children ?? []), 0);
}

// ELK's graph of a request, and for each link routed in pieces the ids of
// its pieces in order.
export interface ElkInput {
  graph: ElkShape;
  pieces: Map<string, string[]>;
}

export function elkGraph(req: LayoutRequest): ElkInput {
  const whole = countBoxes(req.boxes) <= WHOLE_LAYOUT_LIMIT;
  const root: ElkShape = {
    id: '(root)',
    layoutOptions: {
      ...graphOptions(req),
      'elk.hierarchyHandling': whole ? 'INCLUDE_CHILDREN' : 'SEPARATE_CHILDREN',
      'elk.padding': '[top=48,left=48,bottom=48,right=48]',
    },
    children: req.boxes.map((b) => toElk(b, graphOptions(req))),
    edges: [],
  };
  const links = req.links.map((l) => ({ id: l.id, sources: [l.sourcePort ?? l.source], targets: [l.targetPort ?? l.target] }));
  const pieces = new Map<string, string[]>();
  // Room for the labels (ELK puts a centre label between the layers of its
  // ends), when the whole diagram is laid out at once. ELK leaves a label
  // without text out, so each carries its link's id as text.
  const labelled = req.links.map((l, i) => (l.label ? { ...links[i]!, labels: [{ id: `${l.id}\u0000label`, text: l.id, ...l.label }] } : links[i]!));
  if (whole) return { graph: { ...root, edges: labelled }, pieces };

  // Each container gets the root's options and the links among its own
  // boxes (a port counts as its box); the other links go in pieces.
  const quick = { 'elk.layered.thoroughness': '1' };
  root.layoutOptions = { ...root.layoutOptions, ...quick };
  const parent = new Map<string, ElkShape>();
  const boxOf = new Map<string, string>();
  const walk = (shape: ElkShape): void => {
    for (const c of shape.children ?? []) {
      parent.set(c.id, shape);
      for (const p of c.ports ?? []) boxOf.set(p.id, c.id);
      if (c.children) c.layoutOptions = { ...graphOptions(req), ...quick, ...c.layoutOptions };
      walk(c);
    }
  };
  walk(root);
  // The containers around a box, innermost first, up to the root.
  const around = (id: string): ElkShape[] => {
    const out: ElkShape[] = [];
    for (let p = parent.get(boxOf.get(id) ?? id); p; p = parent.get(p.id)) out.push(p);
    return out;
  };
  const [outSide, inSide] = req.direction === 'RIGHT' ? ['EAST', 'WEST'] : ['SOUTH', 'NORTH'];
  // One port each way per container, one edge per pair of ends.
  const portOf = (c: ElkShape, way: 'out' | 'in'): string => {
    const id = `${c.id}\u0000${way}`;
    c.ports ??= [];
    if (!c.ports.some((p) => p.id === id)) {
      c.ports.push({ id, x: 0, y: 0, width: 0, height: 0, layoutOptions: { 'elk.port.side': way === 'out' ? outSide : inSide } });
      c.layoutOptions = { ...c.layoutOptions, 'elk.portConstraints': 'FIXED_SIDE' };
    }
    return id;
  };
  const edgeIds = new Map<string, string>();
  const piece = (c: ElkShape, from: string, to: string): string => {
    const key = `${c.id}\u0000${from}\u0000${to}`;
    let id = edgeIds.get(key);
    if (!id) {
      id = `\u0000piece\u0000${edgeIds.size}`;
      edgeIds.set(key, id);
      (c.edges ??= []).push({ id, sources: [from], targets: [to] });
    }
    return id;
  };
  for (const link of links) {
    const from = around(link.sources[0]!);
    const to = around(link.targets[0]!);
    if (from[0] && from[0] === to[0]) {
      (from[0].edges ??= []).push(link);
      continue;
    }
    const common = from.find((c) => to.includes(c));
    // A link between a container and what it holds stays straight.
    if (!common || from.some((c) => c.id === link.targets[0]) || to.some((c) => c.id === link.sources[0])) continue;
    const out: string[] = [];
    let a = link.sources[0]!;
    for (const c of from.slice(0, from.indexOf(common))) {
      const port = portOf(c, 'out');
      out.push(piece(c, a, port));
      a = port;
    }
    const back: string[] = [];
    let b = link.targets[0]!;
    for (const c of to.slice(0, to.indexOf(common))) {
      const port = portOf(c, 'in');
      back.unshift(piece(c, port, b));
      b = port;
    }
    pieces.set(link.id, [...out, piece(common, a, b), ...back]);
  }
  return { graph: root, pieces };
}

// ELK places children relative to their parent and edge sections relative
// to the edge's container; both become absolute here.
export function readElk(root: ElkShape, pieces: Map<string, string[]> = new Map()): { boxes: Record<string, Placed>; routes: Record<string, [number, number][]> } {
  const boxes: Record<string, Placed> = {};
  const origin = new Map<string, [number, number]>([['(root)', [0, 0]]]);
  const walk = (shape: ElkShape, ox: number, oy: number): void => {
    for (const c of shape.children ?? []) {
      const x = ox + (c.x ?? 0);
      const y = oy + (c.y ?? 0);
      boxes[c.id] = { x, y, width: c.width ?? 0, height: c.height ?? 0 };
      origin.set(c.id, [x, y]);
      walk(c, x, y);
    }
  };
  walk(root, 0, 0);
  const routes: Record<string, [number, number][]> = {};
  const edgesOf = (shape: ElkShape): void => {
    for (const e of shape.edges ?? []) {
      const [ox, oy] = origin.get(e.container ?? shape.id) ?? [0, 0];
      const s = e.sections?.[0];
      if (!s) continue;
      routes[e.id] = [s.startPoint, ...(s.bendPoints ?? []), s.endPoint].map((p) => [ox + p.x, oy + p.y]);
    }
    for (const c of shape.children ?? []) edgesOf(c);
  };
  edgesOf(root);
  // A link routed in pieces: the pieces joined where one ends and the next
  // starts (on a container's port). A missing piece leaves it straight.
  const joinedRoutes: Record<string, [number, number][]> = {};
  for (const [id, ids] of pieces) {
    const parts = ids.map((p) => routes[p]);
    if (parts.some((p) => !p)) continue;
    const joined: [number, number][] = [];
    for (const part of parts as [number, number][][]) {
      const last = joined[joined.length - 1];
      const first = part[0]!;
      if (!last) joined.push(...part);
      else if (Math.abs(last[0] - first[0]) < 0.5 && Math.abs(last[1] - first[1]) < 0.5) joined.push(...part.slice(1));
      // Pieces that do not meet are joined with a corner, keeping every
      // segment horizontal or vertical.
      else joined.push([first[0], last[1]], ...part);
    }
    joinedRoutes[id] = joined;
  }
  for (const ids of pieces.values()) for (const p of ids) delete routes[p];
  return { boxes, routes: { ...routes, ...joinedRoutes } };
}
