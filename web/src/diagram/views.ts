// Which nodes and edges a diagram shows, and how they nest: the general
// diagram in package containers, behaviour diagrams under their subject,
// the internal structure inside its frame.
import type { ViewKind } from '../arrange/names';
import type { Graph, GraphEdge, GraphNode } from './graph';
import { nodeHeight, nodeWidth } from './size';

export const CONTAINER_HEADER = 34;
export const DOC_HEADER = 38;
export const DOC_LINE = 16;

export interface Box {
  id: string;
  node: GraphNode;
  width: number;
  height: number;
  container: boolean;
  children: Box[];
  partition?: number;
}
export interface DiagramSpec {
  kind: ViewKind;
  boxes: Box[];
  edges: GraphEdge[];
  direction: 'DOWN' | 'RIGHT';
  lanes: string[];
}

const behaviourKinds: Record<string, string[]> = {
  state: ['state', 'pseudo_state'],
  activity: ['action', 'fork', 'decision', 'pseudo_state'],
};
const activityEdges = new Set(['action_succession', 'flow', 'succession_flow']);

// A behaviour node's subject: its id loses its last "::" segment until the
// id names a node of another kind, or no node at all (the recovered states
// of a state definition are named under it even where the definition
// itself is drawn elsewhere).
// The nodes by id, made once per graph: a model with thousands of
// behaviour nodes asks for every one of them.
const nodesById = new WeakMap<Graph, Map<string, GraphNode>>();

export function behaviourSubject(graph: Graph, node: GraphNode): string {
  let byId = nodesById.get(graph);
  if (!byId) nodesById.set(graph, (byId = new Map(graph.nodes.map((n) => [n.id, n]))));
  let id = node.id;
  for (;;) {
    const at = id.lastIndexOf('::');
    if (at < 0) return id;
    id = id.slice(0, at);
    const owner = byId.get(id);
    const sameFamily = owner !== undefined && Object.values(behaviourKinds).some((k) => k.includes(owner.kind) && k.includes(node.kind));
    if (!sameFamily) return id;
  }
}

// Which behaviour diagram draws a node of this kind, if any.
export function behaviourKindOf(kind: string): 'state' | 'activity' | undefined {
  return kind === 'state' ? 'state' : kind === 'action' || kind === 'fork' || kind === 'decision' ? 'activity' : undefined;
}

// The keywords of a definition or usage that is itself a behaviour of a kind.
const behaviourKeywords: Record<'state' | 'activity', RegExp> = {
  state: /(^|\s)state( def)?$/,
  activity: /(^|\s)action( def)?$/,
};

// The behaviours a graph holds: subject -> kind ("state" or "activity").
// A subject is offered only when it really is a behaviour of that kind: a
// state or action definition or usage, or one whose nodes nest (a state
// usage holding states). Loose leaves under a package (a lone state, or
// whatever a package of other definitions was read as) would open as a
// diagram of one box.
export function behaviours(graph: Graph): { subject: string; kind: 'state' | 'activity' }[] {
  const byId = new Map(graph.nodes.map((n) => [n.id, n]));
  const seen = new Map<string, { kind: 'state' | 'activity'; real: boolean }>();
  for (const n of graph.nodes) {
    const kind = behaviourKindOf(n.kind);
    if (!kind) continue;
    const subject = behaviourSubject(graph, n);
    const key = `${kind}:${subject}`;
    const at = n.id.lastIndexOf('::');
    const owner = at < 0 ? undefined : byId.get(n.id.slice(0, at));
    const nested = owner !== undefined && behaviourKindOf(owner.kind) === kind;
    const subjectNode = byId.get(subject);
    const real = nested || subjectNode === undefined || behaviourKeywords[kind].test(subjectNode.usageKeyword);
    const known = seen.get(key);
    if (!known) seen.set(key, { kind, real });
    else known.real ||= real;
  }
  return [...seen.entries()].filter(([, v]) => v.real).map(([key, v]) => ({ subject: key.slice(v.kind.length + 1), kind: v.kind }));
}

// Nodes with an internal structure, and the name each passes as "context":
// a definition its own name, a usage its declared type's last segment.
export function ibdContexts(graph: Graph): { node: GraphNode; context: string }[] {
  return graph.nodes
    .filter((n) => n.hasInternalParts)
    .map((n) => {
      const isUsage = n.kind === 'usage' || (n.usageKeyword !== '' && !n.usageKeyword.endsWith(' def'));
      const type = n.declaredType.includes('::') ? n.declaredType.slice(n.declaredType.lastIndexOf('::') + 2) : n.declaredType;
      return { node: n, context: isUsage && type ? type : n.name };
    });
}

function leaf(node: GraphNode): Box {
  return { id: node.id, node, width: nodeWidth(node), height: nodeHeight(node), container: false, children: [] };
}

function containerHeader(node: GraphNode): number {
  if (!node.doc) return CONTAINER_HEADER;
  const lines = Math.min(node.doc.split('\n').length, 3);
  return DOC_HEADER + DOC_LINE * lines;
}
export function headerOf(box: Box): number {
  return box.container ? containerHeader(box.node) : 0;
}

function nest(nodes: GraphNode[], isContainer: (n: GraphNode) => boolean, parentOf: (n: GraphNode) => string | undefined): Box[] {
  const boxes = new Map<string, Box>();
  for (const n of nodes) {
    const b = leaf(n);
    b.container = isContainer(n);
    if (b.container) {
      b.width = Math.max(b.width, 230);
      b.height = 52;
    }
    boxes.set(n.id, b);
  }
  const roots: Box[] = [];
  for (const n of nodes) {
    const parent = parentOf(n);
    const p = parent ? boxes.get(parent) : undefined;
    if (p && p.container) p.children.push(boxes.get(n.id)!);
    else roots.push(boxes.get(n.id)!);
  }
  return roots;
}

function edgesAmong(graph: Graph, ids: Set<string>, keep: (e: GraphEdge) => boolean = () => true): GraphEdge[] {
  return graph.edges.filter((e) => ids.has(e.source) && ids.has(e.target) && e.source !== e.target && keep(e));
}

export function generalDiagram(graph: Graph): DiagramSpec {
  const byId = new Map(graph.nodes.map((n) => [n.id, n]));
  // The package a node sits in: up its parents, else (outermost state and
  // action nodes have none) the longest prefix of its id naming a package.
  const nearestPackage = (n: GraphNode): string | undefined => {
    let p = n.parentId;
    while (p) {
      const owner = byId.get(p);
      if (!owner) break;
      if (owner.kind === 'package') return owner.id;
      p = owner.parentId;
    }
    const segments = n.id.split('::');
    for (let k = segments.length - 1; k > 0; k--) {
      const owner = byId.get(segments.slice(0, k).join('::'));
      if (owner?.kind === 'package') return owner.id;
    }
    return undefined;
  };
  // A state or action sits inside what it belongs to: its enclosing state
  // or action, else the definition or usage it is the behaviour of (a
  // state definition drawn as a box holds its states, which would
  // otherwise float beside it, empty).
  const behaviourOwner = (n: GraphNode): string | undefined => {
    if (!behaviourKinds.state!.includes(n.kind) && !behaviourKinds.activity!.includes(n.kind)) return undefined;
    const parent = byId.get(n.parentId);
    if (parent && parent.kind !== 'package') return parent.id;
    const subject = byId.get(behaviourSubject(graph, n));
    return subject && subject.kind !== 'package' && subject.id !== n.id ? subject.id : undefined;
  };
  const parentOf = (n: GraphNode): string | undefined => (n.kind === 'package' ? n.parentId || undefined : (behaviourOwner(n) ?? nearestPackage(n)));
  const holders = new Set<string>();
  for (const n of graph.nodes) {
    const p = parentOf(n);
    if (p) holders.add(p);
  }
  const boxes = nest(graph.nodes, (n) => n.kind === 'package' || holders.has(n.id), parentOf);
  const drawn = new Set(graph.nodes.filter((n) => n.kind !== 'package').map((n) => n.id));
  return { kind: 'general', boxes, edges: edgesAmong(graph, drawn), direction: 'DOWN', lanes: [] };
}

export function behaviourDiagram(graph: Graph, kind: 'state' | 'activity', subject: string): DiagramSpec {
  const kinds = behaviourKinds[kind]!;
  const nodes = graph.nodes.filter((n) => kinds.includes(n.kind) && (n.id === subject || n.id.startsWith(`${subject}::`)) && behaviourSubject(graph, n) === subject);
  const ids = new Set(nodes.map((n) => n.id));
  const hasChildren = new Set(nodes.filter((n) => ids.has(n.parentId)).map((n) => n.parentId));
  const boxes = nest(nodes, (n) => kind === 'state' && hasChildren.has(n.id), (n) => (ids.has(n.parentId) ? n.parentId : undefined));
  const lanes = kind === 'activity' ? [...new Set(nodes.map((n) => n.lane).filter((l) => l !== ''))] : [];
  if (lanes.length) for (const b of boxes) b.partition = Math.max(lanes.indexOf(b.node.lane), 0);
  const edges = edgesAmong(graph, ids, (e) => (kind === 'state' ? e.kind === 'transition' || e.kind.includes('transition') : activityEdges.has(e.kind)));
  return { kind, boxes, edges, direction: kind === 'activity' && lanes.length ? 'RIGHT' : 'DOWN', lanes };
}

// The internal structure: every node inside the frame node.
export function ibdDiagram(graph: Graph, context: string): DiagramSpec {
  const frameId = `ibd::${context}::(self)`;
  const frame = graph.nodes.find((n) => n.id === frameId);
  const inner = graph.nodes.filter((n) => n.id !== frameId && n.kind !== 'package');
  const ids = new Set(inner.map((n) => n.id));
  const children = inner.map(leaf);
  const boxes: Box[] = frame ? [{ ...leaf(frame), container: true, children }] : children;
  return { kind: 'ibd', boxes, edges: edgesAmong(graph, ids), direction: 'RIGHT', lanes: [] };
}

export function allBoxes(boxes: Box[]): Box[] {
  return boxes.flatMap((b) => [b, ...allBoxes(b.children)]);
}
