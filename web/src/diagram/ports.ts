// Where a node's ports sit, as the engine's drawing puts them: evenly along
// the bottom border, in the node's port order (the j-th of n at j/(n+1) of
// the width). A later port of the same name takes the place of an earlier.
import type { Placed } from '../routing/protocol';
import type { GraphNode } from './graph';

export const PORT_SIZE = 10;

export type PortPoints = Map<string, Map<string, [number, number]>>;

// Port places relative to the node's top-left corner.
export function portOffsets(node: GraphNode, width: number, height: number): Map<string, [number, number]> {
  const out = new Map<string, [number, number]>();
  const n = node.ports.length;
  node.ports.forEach((p, i) => out.set(p.name, [((i + 1) * width) / (n + 1), height]));
  return out;
}

export function portPoints(nodes: GraphNode[], placed: Record<string, Placed>): PortPoints {
  const out: PortPoints = new Map();
  for (const node of nodes) {
    const p = placed[node.id];
    if (!p || !node.ports.length) continue;
    const own = new Map<string, [number, number]>();
    for (const [name, [dx, dy]] of portOffsets(node, p.width, p.height)) own.set(name, [p.x + dx, p.y + dy]);
    out.set(node.id, own);
  }
  return out;
}

// The id ELK knows a port by: unique across the diagram.
export function portKey(nodeId: string, port: string): string {
  return `${nodeId}\u0000port\u0000${port}`;
}
