// What the layout worker is asked for one diagram: its boxes with their
// sizes, container headers, lane partitions and ports, and its links.
import type { DiagramSpec } from '../diagram/views';
import { allBoxes } from '../diagram/views';
import { edgeLabelLines } from '../diagram/drawn';
import { labelSize } from '../diagram/labels';
import { portKey, portOffsets } from '../diagram/ports';
import type { LayoutBox, LayoutLink } from './protocol';

export function layoutBoxes(spec: DiagramSpec): LayoutBox[] {
  const conv = (b: DiagramSpec['boxes'][number]): LayoutBox => ({
    id: b.id,
    width: b.width,
    height: b.height,
    children: b.children.map(conv),
    headerHeight: b.container ? (b.node.doc ? 38 + 16 * Math.min(b.node.doc.split('\n').length, 3) : 34) : undefined,
    partition: b.partition,
    ports: b.container || !b.node.ports.length ? undefined : [...portOffsets(b.node, b.width, b.height)].map(([name, [x, y]]) => ({ id: portKey(b.id, name), x, y })),
  });
  return spec.boxes.map(conv);
}

// A link ends at a port when its edge names one its box has. The labels of
// transitions and flows are many and long, and each must sit on its own
// line: on a behaviour diagram the layout leaves room for them between
// the boxes.
export function layoutLinks(spec: DiagramSpec): LayoutLink[] {
  const ports = new Map(allBoxes(spec.boxes).map((b) => [b.id, new Set(b.container ? [] : b.node.ports.map((p) => p.name))]));
  const at = (id: string, port: string): string | undefined => (port && ports.get(id)?.has(port) ? portKey(id, port) : undefined);
  const roomForLabels = spec.kind === 'state' || spec.kind === 'activity';
  return spec.edges.map((e) => {
    const lines = roomForLabels ? edgeLabelLines(e) : [];
    return { id: e.id, source: e.source, target: e.target, sourcePort: at(e.source, e.sourcePort), targetPort: at(e.target, e.targetPort), ...(lines.length ? { label: labelSize(lines) } : {}) };
  });
}
