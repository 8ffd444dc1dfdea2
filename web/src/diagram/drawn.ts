// What a box and a connector show, line by line, as the engine's SVG draws
// the same graph: the canvas draws these lines, so a diagram on screen reads
// as its export does (names, compartments, keywords, multiplicities).
import type { Placed } from '../routing/protocol';
import type { GraphEdge, GraphNode } from './graph';
import { headerOf, type Box } from './views';
import {
  boxLayout,
  isControlNode,
  isPointNode,
  CHAR_WIDTH,
  cutText,
  portLabels,
  portNames,
  PORTS_BASELINE,
  TEXT_X,
  combineMultiplicity,
  nameLine,
  stereotypeLabel,
  type BoxLine,
} from './size';

export { imageHeight, type BoxLine } from './size';

// Everything below a box's kind and name line, top to bottom, where the
// engine's drawing puts it. `hasPortSquares`: the box's ports are drawn as
// squares on its border (else they are listed on its last line).
export function boxLines(node: GraphNode, width: number, height: number, hasPortSquares = true): BoxLine[] {
  const out = [...boxLayout(node, width).lines];
  if (!hasPortSquares && node.ports.length) out.push({ kind: 'ports', x: TEXT_X, y: height - PORTS_BASELINE, text: `ports: ${cutText(portNames(node.ports), 34, 33)}` });
  return out;
}

// The texts of a box in reading order, as the engine's drawing writes them:
// its kind, its name line, its compartments, its ports' names (its
// accessible name, and what a test compares with the export).
export function boxTexts(n: GraphNode, width: number, height: number, hasPortSquares = true): string[] {
  if (isPointNode(n) || isControlNode(n)) return [`«${stereotypeLabel(n)}» ${n.name}`];
  const lines = boxLines(n, width, height, hasPortSquares).flatMap((l) => ('text' in l ? [l.text] : []));
  return [`«${stereotypeLabel(n)}»`, nameLine(n, width), ...lines, ...(hasPortSquares ? portLabels(n.ports, width).map((l) => l.text) : [])];
}

// The keyword a relation of this kind is named by when it has no label of
// its own.
const defaultLabels: Record<string, string> = {
  binding: '=',
  verify: '«verify»',
  satisfy: '«satisfy»',
  include: '«include»',
  allocation: '«allocate»',
};

// A code-like label ("sensor_link", "sensorLink") spelled as words, as the
// engine spells a dependency's name.
export function humanizeCodeLabel(text: string): string {
  const t = text.replace(/[_-]/g, ' ').trim();
  if (t === '' || t.includes(' ')) return t;
  let out = '';
  for (let i = 0; i < t.length; i++) {
    const ch = t[i]!;
    if (i > 0 && /[A-Z]/.test(ch)) {
      const prev = t[i - 1]!;
      const nextLower = i + 1 < t.length && /[a-z]/.test(t[i + 1]!);
      if (/[a-z0-9]/.test(prev) || (/[A-Z]/.test(prev) && nextLower)) out += ' ';
    }
    out += ch;
  }
  return out;
}

// What a connector is called, as its accessible name says: an
// association between two usages inside an internal structure is a
// connection (`connect a to b`); otherwise the kind of its edge.
export function connectorKindName(diagram: string, edge: GraphEdge): string {
  return diagram === 'ibd' && edge.kind === 'association' ? 'connection' : edge.kind;
}

// The text a connector carries: its own label (a role name with its
// multiplicity, a transition's trigger), else its ends' multiplicities,
// else the keyword of its kind; cut as the engine cuts it. A label of
// several lines (a transition's name and trigger) keeps its lines.
export function edgeLabelLines(e: GraphEdge): string[] {
  let label = e.label.trim();
  if (e.kind === 'dependency') label = humanizeCodeLabel(label);
  if (!label) label = combineMultiplicity(e.sourceMultiplicity, e.targetMultiplicity).trim();
  if (!label) label = defaultLabels[e.kind] ?? '';
  if (!label) return [];
  return label.split('\n').map((l) => cutText(l.trim(), 28, 27)).filter((l) => l !== '');
}

// How wide a label's box is, in diagram units.
export function labelWidth(lines: string[]): number {
  return 8 + CHAR_WIDTH * Math.max(0, ...lines.map((l) => Array.from(l).length));
}

// The dashed rules between the regions of a parallel state drawn as a
// container: one between each two neighbouring regions, across the
// container below its title, vertical when the regions stand side by side
// and horizontal when they are stacked.
export function regionRules(box: Box, placed: Record<string, Placed>): { x1: number; y1: number; x2: number; y2: number }[] {
  const self = placed[box.id];
  if (!box.container || !box.node.isParallel || !self) return [];
  const regions = box.children.map((c) => placed[c.id]).filter((p): p is Placed => p !== undefined);
  if (regions.length < 2) return [];
  const top = self.y + headerOf(box);
  const bottom = self.y + self.height;
  const sideBySide = regions.every((a, i) => regions.every((b, j) => i === j || a.x + a.width <= b.x || b.x + b.width <= a.x));
  const out: { x1: number; y1: number; x2: number; y2: number }[] = [];
  if (sideBySide) {
    const byX = [...regions].sort((a, b) => a.x - b.x);
    for (let i = 1; i < byX.length; i++) {
      const x = (byX[i - 1]!.x + byX[i - 1]!.width + byX[i]!.x) / 2;
      out.push({ x1: x, y1: top, x2: x, y2: bottom });
    }
    return out;
  }
  const byY = [...regions].sort((a, b) => a.y - b.y);
  for (let i = 1; i < byY.length; i++) {
    const y = (byY[i - 1]!.y + byY[i - 1]!.height + byY[i]!.y) / 2;
    out.push({ x1: self.x, y1: y, x2: self.x + self.width, y2: y });
  }
  return out;
}
