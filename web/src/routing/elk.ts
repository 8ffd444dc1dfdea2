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
  sections?: { startPoint: { x: number; y: number }; endPoint: { x: number; y: number }; bendPoints?: { x: number; y: number }[] }[];
  container?: string;
}

function toElk(box: LayoutBox): ElkShape {
  const shape: ElkShape = { id: box.id, width: box.width, height: box.height };
  if (box.children && box.children.length) {
    shape.children = box.children.map(toElk);
    shape.layoutOptions = {
      'elk.padding': `[top=${box.headerHeight ?? CONTAINER_INSET},left=${CONTAINER_INSET},bottom=${CONTAINER_INSET},right=${CONTAINER_INSET}]`,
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
// container is laid out on its own (inside out) and only links between
// boxes of one container are routed; the others are drawn straight.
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

export function elkGraph(req: LayoutRequest): ElkShape {
  const whole = countBoxes(req.boxes) <= WHOLE_LAYOUT_LIMIT;
  const root: ElkShape = {
    id: '(root)',
    layoutOptions: {
      ...graphOptions(req),
      'elk.hierarchyHandling': whole ? 'INCLUDE_CHILDREN' : 'SEPARATE_CHILDREN',
      'elk.padding': '[top=48,left=48,bottom=48,right=48]',
    },
    children: req.boxes.map(toElk),
    edges: [],
  };
  const links = req.links.map((l) => ({ id: l.id, sources: [l.sourcePort ?? l.source], targets: [l.targetPort ?? l.target] }));
  if (whole) return { ...root, edges: links };

  // Each container gets the root's options and the links among its own
  // boxes (a port counts as its box); the other links are left out.
  const parent = new Map<string, ElkShape>();
  const boxOf = new Map<string, string>();
  const walk = (shape: ElkShape): void => {
    for (const c of shape.children ?? []) {
      parent.set(c.id, shape);
      for (const p of c.ports ?? []) boxOf.set(p.id, c.id);
      if (c.children) c.layoutOptions = { ...graphOptions(req), ...c.layoutOptions };
      walk(c);
    }
  };
  walk(root);
  for (const link of links) {
    const from = parent.get(boxOf.get(link.sources[0]!) ?? link.sources[0]!);
    const to = parent.get(boxOf.get(link.targets[0]!) ?? link.targets[0]!);
    if (from && from === to) (from.edges ??= []).push(link);
  }
  return root;
}

// ELK places children relative to their parent and edge sections relative
// to the edge's container; both become absolute here.
export function readElk(root: ElkShape): { boxes: Record<string, Placed>; routes: Record<string, [number, number][]> } {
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
  return { boxes, routes };
}
