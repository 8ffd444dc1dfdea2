// The size model the engine's own SVG uses: every box's size follows from
// its content, measured with a fixed width per character (code points), so a
// box on the canvas is exactly as big as the same box in an exported SVG.
import type { Attribute, Compartment, GraphNode, MetadataImage, Port } from './graph';

export const CHAR_WIDTH = 6.6;
export const INNER_MARGIN = 24;
export const MIN_WIDTH = 230;
export const MAX_WIDTH = 300;
export const POINT_SIZE = 22;
export const NAME_FONT_SIZE = 13.5; // the bold name line
export const ROWS_PER_SECTION = 10;
export const LINES_PER_ROW = 2;
// A box's vertical metrics, as the engine's: the kind and name lines, then
// sections that each start with a rule; text positions are baselines.
const NAME_BLOCK = 45;
const RULE_TO_LINE = 15;
const RULE_TO_TITLE = 14;
const RULE_TO_TITLED_ROW = 32;
const ROW_STEP = 18;
const DOC_STEP = 16;
const IMAGE_GAP = 8;
const DOC_END = 7;
const SECTION_END = 3;
const PARALLEL_BAND = 26;
const BOTTOM_MARGIN = 7;
const PORTS_LINE = 16;
export const PORTS_BASELINE = 8;
// The labels under port squares on the bottom border, below the box.
export const PORT_LABEL_FONT_SIZE = 9;
export const PORT_LABEL_BASELINE = 15; // the first row's baseline below the border
export const PORT_LABEL_ROW_STEP = 11; // from the first row to the second
const PORT_LABEL_GAP = 6; // at least between two labels of a row
export const TEXT_X = 12;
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
// How wide a text is drawn at a font size, never less than in the widest
// common bold sans-serif fonts: each character counts as its class's widest
// (em widths as in DejaVu Sans Bold); anything beyond ASCII counts as the
// widest class.
function emWidth(ch: string): number {
  const c = ch.codePointAt(0)!;
  if (c > 0x7e || 'MWmw@%'.includes(ch)) return 1.1;
  if (" ijlfrtIJ.,:;'!|/\\-_()[]".includes(ch)) return 0.5;
  if ((ch >= 'A' && ch <= 'Z') || '#&+<=>^~'.includes(ch)) return 0.875;
  return 0.72;
}
export function textWidth(text: string, fontSize: number): number {
  let em = 0;
  for (const ch of text) em += emWidth(ch);
  return em * fontSize;
}
// The longest start of a text that, ending in "…" when cut, is at most
// `room` wide at `fontSize`.
export function cutToWidth(text: string, room: number, fontSize: number): string {
  if (textWidth(text, fontSize) <= room) return text;
  let used = textWidth(ELLIPSIS, fontSize);
  let out = '';
  for (const ch of text) {
    used += emWidth(ch) * fontSize;
    if (used > room) break;
    out += ch;
  }
  return out + ELLIPSIS;
}
export function lastSegment(name: string): string {
  const at = name.lastIndexOf('::');
  return at < 0 ? name : name.slice(at + 2);
}

// Drawn as a point, not a box: a pseudo state, an n-ary connection, and an
// activity's "then done", which names the end of every action and is read
// as an action without a type.
export function isPointNode(node: GraphNode): boolean {
  if (node.kind === 'action') return node.name === 'done' && node.declaredType === '';
  return node.kind === 'pseudo_state' || node.isNary;
}

// A fork or join is drawn as a bar, a decision or merge as a diamond, sized
// as the engine's drawing sizes them.
export const BAR_WIDTH = 70;
export const BAR_HEIGHT = 8;
export const DIAMOND_SIZE = 30;
export function isControlNode(node: GraphNode): boolean {
  return !node.isNary && (node.kind === 'fork' || node.kind === 'decision');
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

// A box's size and lines are asked for by the placement, the drawing and
// the box's accessible name, several times in one render of a large
// diagram; a graph's nodes are never changed once read, so each node is
// measured once (per width).
const widths = new WeakMap<GraphNode, number>();
const layouts = new WeakMap<GraphNode, { width: number; layout: BoxLayout }>();

export function nodeWidth(node: GraphNode): number {
  const known = widths.get(node);
  if (known !== undefined) return known;
  const width = measuredWidth(node);
  widths.set(node, width);
  return width;
}

function measuredWidth(node: GraphNode): number {
  if (isPointNode(node)) return POINT_SIZE;
  if (isControlNode(node)) return node.kind === 'fork' ? BAR_WIDTH : DIAMOND_SIZE;
  let n = charCount(node.name);
  for (const a of node.attributes) n = Math.max(n, charCount(formatAttributeText(a)));
  for (const p of node.parts) n = Math.max(n, charCount(formatPartText(p)));
  for (const c of shownCompartments(node)) for (const e of c.entries) n = Math.max(n, charCount(e));
  // The name line is drawn bold, wider than the rows' characters; rounded
  // up to a whole unit as the engine rounds it.
  const name = Math.ceil(INNER_MARGIN + textWidth(nameLineText(node), NAME_FONT_SIZE));
  return Math.min(Math.max(INNER_MARGIN + CHAR_WIDTH * n, name, MIN_WIDTH), MAX_WIDTH);
}

// One thing drawn inside a box, in the box's own units: a rule across it,
// a line of text, or a picture. `kind` picks the text's look.
export type BoxLine =
  | { kind: 'rule'; y: number; strong?: boolean }
  | { kind: 'doc' | 'row' | 'title' | 'overflow' | 'parallel' | 'ports'; x: number; y: number; text: string }
  | { kind: 'image'; x: number; y: number; width: number; height: number; image: MetadataImage };

export function imageHeight(img: MetadataImage): number {
  return img.role === 'smallImage' ? 40 : 120;
}

function rows(out: BoxLine[], texts: string[], n: number, c: number): number {
  for (let i = 0; i < texts.length; i++) {
    if (i === ROWS_PER_SECTION) {
      out.push({ kind: 'overflow', x: TEXT_X, y: n, text: '…' });
      return n + ROW_STEP;
    }
    for (const line of wrapText(texts[i]!, c, LINES_PER_ROW)) {
      out.push({ kind: 'row', x: TEXT_X, y: n, text: line });
      n += ROW_STEP;
    }
  }
  return n;
}

// Everything below a box's kind and name lines, top to bottom, where the
// engine's drawing puts it, and the height that holds it (and the
// "ports: …" line when the node has ports): the box's height is this one.
export interface BoxLayout {
  readonly lines: readonly BoxLine[];
  readonly height: number;
}

export function boxLayout(node: GraphNode, width: number): BoxLayout {
  const known = layouts.get(node);
  if (known?.width === width) return known.layout;
  const layout = laidOut(node, width);
  layouts.set(node, { width, layout });
  return layout;
}

function laidOut(node: GraphNode, width: number): BoxLayout {
  const out: BoxLine[] = [];
  const c = maxTextChars(width);
  let n = NAME_BLOCK;
  if (node.doc) {
    out.push({ kind: 'rule', y: n });
    n += RULE_TO_LINE;
    for (const line of nodeDocLines(node.doc, width)) {
      out.push({ kind: 'doc', x: TEXT_X, y: n, text: line });
      n += DOC_STEP;
    }
    n += DOC_END;
  }
  if (node.images.length) {
    out.push({ kind: 'rule', y: n });
    n += RULE_TO_LINE;
    for (const image of node.images) {
      const h = imageHeight(image);
      out.push({ kind: 'image', x: TEXT_X, y: n, width: width - 24, height: h, image });
      n += h + IMAGE_GAP;
    }
    n += SECTION_END;
  }
  if (node.attributes.length) {
    out.push({ kind: 'rule', y: n });
    n = rows(out, node.attributes.map(formatAttributeText), n + RULE_TO_LINE, c) + SECTION_END;
  }
  const titled = (title: string): void => {
    out.push({ kind: 'rule', y: n }, { kind: 'title', x: TEXT_X, y: n + RULE_TO_TITLE, text: title });
    n += RULE_TO_TITLED_ROW;
  };
  for (const reference of [false, true]) {
    const group = node.parts.filter((p) => p.reference === reference);
    if (!group.length) continue;
    titled(reference ? 'references' : 'parts');
    n = rows(out, group.map(formatPartText), n, c);
  }
  // A state's entry, do and exit actions (which the export does not draw)
  // take their room as the graph's own compartments do.
  for (const comp of shownCompartments(node)) {
    titled(comp.name);
    for (const entry of comp.entries) {
      for (const line of wrapText(entry, c, LINES_PER_ROW)) {
        out.push({ kind: 'row', x: TEXT_X, y: n, text: line });
        n += ROW_STEP;
      }
    }
  }
  if (node.isParallel) {
    out.push({ kind: 'rule', y: n, strong: true }, { kind: 'parallel', x: TEXT_X, y: n + RULE_TO_LINE, text: '«parallel»' });
    n += PARALLEL_BAND;
  }
  n += BOTTOM_MARGIN;
  if (node.ports.length) n += PORTS_LINE;
  return { lines: out, height: n };
}

export function nodeHeight(node: GraphNode): number {
  if (isPointNode(node)) return POINT_SIZE;
  if (isControlNode(node)) return node.kind === 'fork' ? BAR_HEIGHT : DIAMOND_SIZE;
  return boxLayout(node, nodeWidth(node)).height;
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

// The name line uncut: name, declared type (not on a definition),
// multiplicity and value, as in "irrigation : IrrigationUnit".
export function nameLineText(node: GraphNode): string {
  let line = node.name;
  if (node.declaredType && !node.usageKeyword.endsWith(' def')) line += ` : ${node.declaredType}`;
  if (node.multiplicity) line += `[${node.multiplicity}]`;
  if (node.declaredValue) line += ` = ${node.declaredValue}`;
  return line;
}
// The name line, cut to fit between the box's side margins in the bold
// font it is drawn in.
export function nameLine(node: GraphNode, width: number): string {
  return cutToWidth(nameLineText(node), width - INNER_MARGIN, NAME_FONT_SIZE);
}

// The labels of a box's ports, as the engine writes them: the ports sit
// evenly along the bottom border (the i-th of n at (i + 1) / (n + 1) of the
// width), each label centred under its square. All stay on one row (0),
// whole, when each keeps a gap to its neighbours and half of it to the
// sides; otherwise they alternate between rows 0 and 1, which doubles each
// one's room, and a label wider than its room is cut with "…". No two
// labels of a row overlap and none reaches past the box's sides.
export function portLabels(ports: Port[], width: number): { text: string; row: number }[] {
  if (!ports.length) return [];
  const step = width / (ports.length + 1);
  const widths = ports.map((p) => textWidth(formatPortText(p), PORT_LABEL_FONT_SIZE));
  let fits = widths[0]! / 2 + PORT_LABEL_GAP / 2 <= step && widths[widths.length - 1]! / 2 + PORT_LABEL_GAP / 2 <= step;
  for (let i = 1; i < widths.length; i++) fits = fits && (widths[i - 1]! + widths[i]!) / 2 + PORT_LABEL_GAP <= step;
  return ports.map((p, i) =>
    fits ? { text: formatPortText(p), row: 0 } : { text: cutToWidth(formatPortText(p), 2 * step - PORT_LABEL_GAP, PORT_LABEL_FONT_SIZE), row: i % 2 },
  );
}
