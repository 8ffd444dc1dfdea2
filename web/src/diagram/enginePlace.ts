// Where the engine's SVG drawing puts each node: saved places, and for the
// rest its own simple layouts (a tree of compositions, rows of a flow, or a
// grid by name). The canvas falls back to these when its layout worker
// gives up, so a diagram then looks as it does when exported.
import type { GraphEdge, GraphNode } from './graph';
import { nodeHeight, nodeWidth } from './size';

type XY = { x: number; y: number };

const TREE_COLUMN = 300;
const TREE_PITCH = 210;
const FLOW_PITCH = 160;
const FLOW_GAP = 80;
const GRID_COLUMN = 320;
const GRID_ROW_GAP = 70;
const ROW_CLEARANCE = 40;
const UNSAVED_BLOCK_GAP = 220;

// Names compare byte by byte in UTF-8, as the engine compares them: that
// is code point order, which UTF-16 units follow except that a surrogate
// (U+D800-U+DFFF, half of a code point above U+FFFF) sorts after the units
// U+E000-U+FFFF. Compared without encoding, so sorting a large diagram
// costs no allocation per comparison.
const unitRank = (u: number): number => (u >= 0xe000 ? u - 0x800 : u >= 0xd800 ? u + 0x2000 : u);
function compareBytes(x: string, y: string): number {
  if (x === y) return 0;
  for (let i = 0; i < Math.min(x.length, y.length); i++) {
    const a = x.charCodeAt(i);
    const b = y.charCodeAt(i);
    if (a !== b) return unitRank(a) - unitRank(b);
  }
  return x.length - y.length;
}

export function sortedByName(nodes: GraphNode[]): GraphNode[] {
  return [...nodes].sort((a, b) => compareBytes(a.name, b.name) || compareBytes(a.id, b.id));
}

function unique(nodes: GraphNode[]): GraphNode[] {
  const seen = new Set<string>();
  return nodes.filter((n) => !seen.has(n.id) && (seen.add(n.id), true));
}

// Which layout a rendering name asks for: "tree", "flow", "table", "grid",
// else chosen from the graph (a flow when it has behaviour, else a grid).
export function renderingKindFor(rendering: string, nodes: GraphNode[], edges: GraphEdge[]): string {
  const t = rendering.trim().toLowerCase();
  const has = (words: string[]): boolean => words.some((w) => t.includes(w));
  if (t !== '') {
    if (has(['tree', 'browser'])) return 'tree';
    if (has(['state', 'transition', 'action', 'flow'])) return 'flow';
    if (has(['table', 'grid'])) return 'table';
    if (has(['interconnection', 'connection', 'general', 'geometry'])) return 'grid';
  }
  const flowNodes = new Set(['fork', 'state', 'action', 'decision', 'pseudo_state']);
  if (nodes.some((n) => flowNodes.has(n.kind)) || edges.some((e) => e.kind === 'transition' || e.kind === 'action_succession')) return 'flow';
  return 'grid';
}

// Row tops: each row `pitch` below the one before, or lower under a tall row.
function rowTops(tallest: number[], pitch: number): number[] {
  const tops = tallest.map(() => 0);
  for (let k = 1; k < tallest.length; k++) tops[k] = tops[k - 1]! + Math.max(pitch, tallest[k - 1]! + ROW_CLEARANCE);
  return tops;
}

export function layoutTree(nodes: GraphNode[], edges: GraphEdge[]): Map<string, XY> {
  const set = unique(nodes);
  const ids = new Set(set.map((n) => n.id));
  const children = new Map<string, string[]>();
  const hasParent = new Set<string>();
  for (const e of edges) {
    if ((e.kind !== 'composition' && e.kind !== 'aggregation') || !ids.has(e.source) || !ids.has(e.target)) continue;
    const list = children.get(e.source) ?? [];
    if (!list.includes(e.target)) list.push(e.target);
    children.set(e.source, list);
    hasParent.add(e.target);
  }
  const placed = new Map<string, { x: number; depth: number }>();
  let leaves = 0;
  const place = (id: string, depth: number): number => {
    placed.set(id, { x: 0, depth: 0 });
    const kids = (children.get(id) ?? []).filter((k) => !placed.has(k));
    let x: number;
    if (!kids.length) {
      x = TREE_COLUMN * leaves;
      leaves += 1;
    } else {
      const first = place(kids[0]!, depth + 1);
      let last = first;
      for (const k of kids.slice(1)) last = place(k, depth + 1);
      x = (first + last) / 2;
    }
    placed.set(id, { x, depth });
    return x;
  };
  const sorted = sortedByName(set);
  for (const n of sorted) {
    if (hasParent.has(n.id) || placed.has(n.id)) continue;
    place(n.id, 0);
    leaves += 1;
  }
  for (const n of sorted) {
    if (placed.has(n.id)) continue;
    place(n.id, 0);
    leaves += 1;
  }
  const tallest: number[] = [];
  for (const n of set) {
    const d = placed.get(n.id)!.depth;
    while (tallest.length <= d) tallest.push(0);
    tallest[d] = Math.max(tallest[d]!, nodeHeight(n));
  }
  const tops = rowTops(tallest, TREE_PITCH);
  return new Map(set.map((n) => [n.id, { x: placed.get(n.id)!.x, y: tops[placed.get(n.id)!.depth]! }]));
}

export function layoutFlow(nodes: GraphNode[], edges: GraphEdge[]): Map<string, XY> {
  const set = unique(nodes);
  const ids = new Set(set.map((n) => n.id));
  const inDegree = new Map<string, number>();
  const successors = new Map<string, string[]>();
  const flowEdges = new Set(['transition', 'action_succession', 'flow', 'succession_flow']);
  for (const e of edges) {
    if (!flowEdges.has(e.kind) || !ids.has(e.source) || !ids.has(e.target)) continue;
    successors.set(e.source, [...(successors.get(e.source) ?? []), e.target]);
    inDegree.set(e.target, (inDegree.get(e.target) ?? 0) + 1);
  }
  const sorted = sortedByName(set);
  const layer = new Map<string, number>();
  const queue: string[] = [];
  for (const n of sorted) {
    if (!inDegree.get(n.id)) {
      layer.set(n.id, 0);
      queue.push(n.id);
    }
  }
  if (!queue.length && sorted.length) {
    layer.set(sorted[0]!.id, 0);
    queue.push(sorted[0]!.id);
  }
  while (queue.length) {
    const front = queue.shift()!;
    const next = layer.get(front)! + 1;
    for (const s of successors.get(front) ?? []) {
      if (layer.has(s)) continue;
      layer.set(s, next);
      queue.push(s);
    }
  }
  const rows: GraphNode[][] = [];
  for (const n of sorted) {
    const l = layer.get(n.id) ?? 0;
    while (rows.length <= l) rows.push([]);
    rows[l]!.push(n);
  }
  const widths = rows.map((r) => r.reduce((w, n, i) => w + nodeWidth(n) + (i > 0 ? FLOW_GAP : 0), 0));
  const tallest = rows.map((r) => Math.max(0, ...r.map(nodeHeight)));
  const widest = Math.max(0, ...widths);
  const tops = rowTops(tallest, FLOW_PITCH);
  const out = new Map<string, XY>();
  rows.forEach((r, l) => {
    let x = (widest - widths[l]!) / 2;
    for (const n of r) {
      out.set(n.id, { x, y: tops[l]! });
      x += nodeWidth(n) + FLOW_GAP;
    }
  });
  return out;
}

export function layoutGrid(nodes: GraphNode[]): Map<string, XY> {
  const sorted = sortedByName(unique(nodes));
  const out = new Map<string, XY>();
  const n = sorted.length;
  if (!n) return out;
  const k = Math.max(Math.ceil(Math.sqrt(n < 2 ? 1 : n)), 1);
  let top = 0;
  for (let row = 0; row * k < n; row++) {
    let tallest = 0;
    for (let j = row * k; j < n && j < row * k + k; j++) {
      out.set(sorted[j]!.id, { x: (j % k) * GRID_COLUMN, y: top });
      tallest = Math.max(tallest, nodeHeight(sorted[j]!));
    }
    top += tallest + GRID_ROW_GAP;
  }
  return out;
}

function autoLayout(nodes: GraphNode[], edges: GraphEdge[], kind: string): Map<string, XY> {
  if (kind === 'flow') return layoutFlow(nodes, edges);
  if (kind === 'tree') return layoutTree(nodes, edges);
  return layoutGrid(nodes);
}

// Saved places win. With none saved, the automatic layout places all;
// with 60 % or more saved, only the saved nodes are drawn; otherwise the
// rest is laid out as a block under the saved ones.
export function resolvePositions(nodes: GraphNode[], edges: GraphEdge[], saved: Map<string, XY>, kind: string): { positions: Map<string, XY>; toDraw: GraphNode[] } {
  const positions = new Map<string, XY>();
  const savedNodes: GraphNode[] = [];
  const unsaved: GraphNode[] = [];
  for (const n of nodes) {
    const p = saved.get(n.id);
    if (!p) {
      unsaved.push(n);
      continue;
    }
    savedNodes.push(n);
    positions.set(n.id, p);
  }
  if (!savedNodes.length) return { positions: autoLayout(nodes, edges, kind), toDraw: sortedByName(nodes) };
  if (savedNodes.length >= 0.6 * nodes.length) return { positions, toDraw: savedNodes };
  const ids = new Set(unsaved.map((n) => n.id));
  const automatic = autoLayout(unsaved, edges.filter((e) => ids.has(e.source) && ids.has(e.target)), kind);
  let sx = Infinity;
  let sy = -Infinity;
  let bottom = -Infinity;
  for (const n of savedNodes) {
    const p = positions.get(n.id)!;
    sx = Math.min(sx, p.x);
    sy = Math.max(sy, p.y);
    bottom = Math.max(bottom, p.y + nodeHeight(n));
  }
  const ax = Math.min(...[...automatic.values()].map((p) => p.x));
  const ay = Math.min(...[...automatic.values()].map((p) => p.y));
  const top = Math.max(sy + UNSAVED_BLOCK_GAP, bottom + ROW_CLEARANCE);
  for (const [id, p] of automatic) positions.set(id, { x: p.x - ax + sx, y: p.y - ay + top });
  return { positions, toDraw: sortedByName(nodes) };
}
