// The size model the engine's own SVG uses: every box's size follows from
// its content, measured with a fixed width per character (code points), so a
// box on the canvas is exactly as big as the same box in an exported SVG.
import type { Attribute, Compartment, GraphNode, Port } from './graph';

export const CHAR_WIDTH = 6.6;
export const INNER_MARGIN = 24;
export const MIN_WIDTH = 230;
export const MAX_WIDTH = 300;
export const POINT_SIZE = 22;
export const BASE_HEIGHT = 52;
export const ROWS_PER_SECTION = 10;
export const LINES_PER_ROW = 2;
const ELLIPSIS = '…';

export function charCount(text: string): number {
  return Array.from(text).length;
}
export function firstChars(text: string, n: number): string {
  return Array.from(text).slice(0, Math.max(n, 0)).join('');
}
export function cutText(text: string, limit: number, keep: number): string {
  return charCount(text) <= limit ? text : firstChars(text, keep) + ELLIPSIS;
}
export function maxTextChars(width: number): number {
  return Math.trunc((width - INNER_MARGIN) / CHAR_WIDTH);
}
export function lastSegment(name: string): string {
  const at = name.lastIndexOf('::');
  return at < 0 ? name : name.slice(at + 2);
}

export function isPointNode(node: GraphNode): boolean {
  return node.kind === 'pseudo_state' || node.isNary;
}

export function featureRelationToken(relation: string): string {
  switch (relation) {
    case 'subsetting':
      return ':>';
    case 'redefinition':
      return ':>>';
    case 'reference_subsetting':
      return '::>';
    default:
      return ':';
  }
}

export function formatAttributeText(a: Attribute): string {
  let out = a.direction ? `${a.direction} ` : '';
  out += a.name;
  if (a.type) out += ` ${featureRelationToken(a.relation)} ${a.type}`;
  if (a.value) out += ` = ${a.value}`;
  return out;
}
export function formatPartText(p: Attribute): string {
  let out = p.name;
  if (p.type) out += ` ${featureRelationToken(p.relation)} ${lastSegment(p.type)}`;
  if (p.value) out += ` [${p.value}]`;
  return out;
}
export function formatPortText(p: Port): string {
  let out = p.name;
  if (p.type) out += ` ${featureRelationToken(p.relation)} ${p.conjugated ? '~' : ''}${p.type}`;
  return out;
}
export function portNames(ports: Port[]): string {
  return ports.map(formatPortText).join(', ');
}
export function combineMultiplicity(source: string, target: string): string {
  const s = source.trim();
  const t = target.trim();
  let out = s ? `[${s}]` : '';
  if (t) out += (out ? ' .. ' : '') + `[${t}]`;
  return out;
}

function splitWords(text: string): string[] {
  return text.split(/\s+/u).filter((w) => w !== '');
}
function cutWithEllipsis(line: string, width: number): string {
  return firstChars(line, Math.max(width - 1, 0)) + ELLIPSIS;
}

// Greedy word wrap at `width` characters into at most `maxLines` lines; a
// word longer than a line is cut with "…", and a last line after which words
// remain ends in "…".
export function wrapText(text: string, width: number, maxLines: number): string[] {
  const lines: string[] = [];
  const words = splitWords(text);
  if (words.length === 0 || width <= 0 || maxLines <= 0) return lines;
  let i = 0;
  while (i < words.length) {
    if (lines.length === maxLines) {
      let last = lines[lines.length - 1]!;
      if (last.endsWith(ELLIPSIS)) last = last.slice(0, -ELLIPSIS.length);
      last += ELLIPSIS;
      if (charCount(last) > width) last = cutWithEllipsis(last, width);
      lines[lines.length - 1] = last;
      break;
    }
    let line = words[i]!;
    let len = charCount(line);
    ++i;
    while (i < words.length) {
      const next = charCount(words[i]!);
      if (len + 1 + next > width) break;
      line += ` ${words[i]!}`;
      len += 1 + next;
      ++i;
    }
    if (len > width) line = cutWithEllipsis(line, width);
    lines.push(line);
  }
  return lines;
}

export function nodeDocLines(doc: string, width: number): string[] {
  return wrapText(doc, maxTextChars(width), Math.max(splitWords(doc).length, 1));
}

export function wrappedAttributeRows(rows: Attribute[], width: number, asParts: boolean): number {
  let lines = 0;
  rows.slice(0, ROWS_PER_SECTION).forEach((r) => {
    lines += wrapText(asParts ? formatPartText(r) : formatAttributeText(r), width, LINES_PER_ROW).length;
  });
  if (rows.length > ROWS_PER_SECTION) ++lines;
  return lines;
}

// The compartments a box shows: the graph's own, then a state's entry, do
// and exit actions, each under its keyword (a compartment of that name the
// graph already has is not shown twice).
export function shownCompartments(node: GraphNode): Compartment[] {
  const out = [...node.compartments];
  for (const [name, entries] of [
    ['entry', node.stateActions.entry],
    ['do', node.stateActions.do],
    ['exit', node.stateActions.exit],
  ] as const) {
    if (entries.length && !out.some((c) => c.name === name)) out.push({ name, entries: [...entries] });
  }
  return out;
}

export function nodeWidth(node: GraphNode): number {
  if (isPointNode(node)) return POINT_SIZE;
  let n = charCount(node.name);
  for (const a of node.attributes) n = Math.max(n, charCount(formatAttributeText(a)));
  for (const p of node.parts) n = Math.max(n, charCount(formatPartText(p)));
  for (const c of shownCompartments(node)) for (const e of c.entries) n = Math.max(n, charCount(e));
  return Math.min(Math.max(INNER_MARGIN + CHAR_WIDTH * n, MIN_WIDTH), MAX_WIDTH);
}

export function nodeHeight(node: GraphNode): number {
  if (isPointNode(node)) return POINT_SIZE;
  const w = nodeWidth(node);
  const c = maxTextChars(w);
  let h = BASE_HEIGHT;
  if (node.doc) h += 22 + 16 * nodeDocLines(node.doc, w).length;
  if (node.images.length) {
    h += 18;
    for (const img of node.images) h += (img.role === 'smallImage' ? 40 : 120) + 8;
  }
  if (node.attributes.length) h += 18 + 18 * wrappedAttributeRows(node.attributes, c, false);
  for (const reference of [false, true]) {
    const group = node.parts.filter((p) => p.reference === reference);
    if (group.length) h += 18 + 18 * wrappedAttributeRows(group, c, true);
  }
  if (node.ports.length) h += 16;
  // The graph's own compartments are counted as the engine's drawing
  // counts them; the actions a state box adds (which the export does not
  // draw) by the room their title and rows take.
  const own = node.compartments.length;
  shownCompartments(node).forEach((comp, i) => {
    let lines = 0;
    for (const e of comp.entries) lines += wrapText(e, c, 2).length;
    h += (i < own ? 18 : 32) + 18 * lines;
  });
  if (node.isParallel) h += 26;
  return h;
}

const stereotypes: Record<string, string> = {
  block: 'part def',
  usage: 'part',
  port: 'port def',
  interface: 'interface def',
  attribute: 'attribute',
  attribute_definition: 'attribute def',
  item_definition: 'item def',
  occurrence_definition: 'occurrence def',
  enumeration: 'enum def',
  connection: 'connection',
  state: 'state def',
  action: 'action',
  fork: 'fork',
  constraint: 'constraint def',
  requirement: 'requirement def',
  use_case: 'use case',
  actor: 'actor',
  analysis_case: 'analysis case',
  verification_case: 'verification case',
  case: 'case def',
  calculation: 'calc def',
  flow_definition: 'flow def',
  view: 'view',
  view_definition: 'view def',
  pseudo_state: 'pseudo',
  decision: 'decision',
};

export function stereotypeForKind(kind: string): string {
  return stereotypes[kind] ?? 'element';
}

export function stereotypeLabel(node: GraphNode): string {
  let label = node.usageKeyword || stereotypeForKind(node.kind);
  if (node.kind === 'requirement' && node.declaredType) label = 'requirement';
  if (node.isVariation && node.kind !== 'enumeration') label = `variation ${label}`;
  return label;
}

export function nameLine(node: GraphNode, c: number): string {
  let line = node.name;
  if (node.declaredType && !node.usageKeyword.endsWith(' def')) line += ` : ${node.declaredType}`;
  if (node.multiplicity) line += `[${node.multiplicity}]`;
  if (node.declaredValue) line += ` = ${node.declaredValue}`;
  const limit = Math.max(c, 0);
  return cutText(line, limit, limit > 0 ? limit - 1 : 0);
}
