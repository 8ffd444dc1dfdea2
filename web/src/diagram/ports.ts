// Where a node's ports sit, as the engine's drawing puts them: evenly along
// the bottom border, in the node's port order (the j-th of n at j/(n+1) of
// the width). A later port of the same name takes the place of an earlier.
import type { Placed } from '../routing/protocol';
import type { GraphNode } from './graph';
import { PORT_LABEL_BASELINE, PORT_LABEL_FONT_SIZE, PORT_LABEL_ROW_STEP, portLabels, textWidth } from './size';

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

// The room the labels under a box's port squares take, in the diagram's
// units: each label's estimated width centred under its square, from its
// font's ascent above its baseline to its descent below.
export function portLabelBoxes(node: GraphNode, p: Placed): { x: number; y: number; width: number; height: number }[] {
  const offsets = portOffsets(node, p.width, p.height);
  const labels = portLabels(node.ports, p.width);
  const out: { x: number; y: number; width: number; height: number }[] = [];
  node.ports.forEach((port, i) => {
    const at = offsets.get(port.name);
    if (!at || !labels[i]!.text) return;
    const width = textWidth(labels[i]!.text, PORT_LABEL_FONT_SIZE);
    const baseline = p.y + at[1] + PORT_LABEL_BASELINE + PORT_LABEL_ROW_STEP * labels[i]!.row;
    out.push({ x: p.x + at[0] - width / 2, y: baseline - PORT_LABEL_FONT_SIZE, width, height: PORT_LABEL_FONT_SIZE * 1.35 });
  });
  return out;
}

// The id ELK knows a port by: unique across the diagram.
export function portKey(nodeId: string, port: string): string {
  return `${nodeId}\u0000port\u0000${port}`;
}
