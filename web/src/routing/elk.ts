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

export function elkGraph(req: LayoutRequest): ElkShape {
  const partitioned = req.boxes.some((b) => b.partition !== undefined);
  return {
    id: '(root)',
    layoutOptions: {
      'elk.algorithm': 'layered',
      'elk.direction': req.direction,
      'elk.randomSeed': '1',
      'elk.hierarchyHandling': 'INCLUDE_CHILDREN',
      'elk.edgeRouting': 'ORTHOGONAL',
      'elk.spacing.nodeNode': '40',
      'elk.layered.spacing.nodeNodeBetweenLayers': '60',
      'elk.layered.considerModelOrder.strategy': 'NODES_AND_EDGES',
      'elk.partitioning.activate': partitioned ? 'true' : 'false',
      'elk.padding': '[top=48,left=48,bottom=48,right=48]',
    },
    children: req.boxes.map(toElk),
    edges: req.links.map((l) => ({ id: l.id, sources: [l.sourcePort ?? l.source], targets: [l.targetPort ?? l.target] })),
  };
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
