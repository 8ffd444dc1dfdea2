// The canvas measures boxes exactly as the engine's SVG does: for every
// golden drawing of the engine, each node box it drew has the size this
// page computes for a node of the graph it was drawn from.
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { readGraph } from '../src/diagram/graph';
import { boxLines, boxTexts, edgeLabelLines } from '../src/diagram/drawn';
import { isControlNode, isPointNode, nodeHeight, nodeWidth, PORT_LABEL_BASELINE, PORT_LABEL_ROW_STEP, portLabels } from '../src/diagram/size';
import { renderingKindFor, resolvePositions, sortedByName } from '../src/diagram/enginePlace';

const goldens = join(__dirname, '../../tests/fixtures/svg');

// Node boxes are the rectangles with rounded corners of radius 12, 20 or 0
// drawn with the node stroke width; sizes as "w x h".
function drawnBoxes(svg: string): string[] {
  const out: string[] = [];
  for (const m of svg.matchAll(/<rect x="[^"]+" y="[^"]+" width="([^"]+)" height="([^"]+)" rx="(\d+)" fill="[^"]+" stroke="[^"]+" stroke-width="([^"]+)"/g)) {
    if (m[3] === '8' || m[3] === '4') continue;
    out.push(`${Number(m[1])}x${Number(m[2])}`);
  }
  return out;
}

const cases = existsSync(goldens)
  ? readdirSync(goldens).filter((c) => existsSync(join(goldens, c, 'graph.json')) && !c.startsWith('table') && !c.startsWith('sequence') && !c.startsWith('page') && !c.startsWith('package'))
  : [];

describe('box sizes equal the engine drawing', () => {
  it('finds the golden drawings', () => {
    expect(cases.length).toBeGreaterThan(10);
  });
  it.each(cases)('%s', (name) => {
    const graph = readGraph(JSON.parse(readFileSync(join(goldens, name, 'graph.json'), 'utf8')));
    expect(graph).toBeDefined();
    const computed = graph!.nodes.filter((n) => n.kind !== 'package' && !isPointNode(n)).map((n) => `${nodeWidth(n)}x${nodeHeight(n)}`);
    const drawn = drawnBoxes(readFileSync(join(goldens, name, 'expected.svg'), 'utf8'));
    const pool = [...computed];
    for (const size of drawn) {
      const at = pool.indexOf(size);
      expect(at, `a drawn box of ${size} has no node of that size (computed: ${computed.join(', ')})`).toBeGreaterThanOrEqual(0);
      pool.splice(at, 1);
    }
  });
});

// Places as well as sizes: the page's copy of the engine's placement puts
// every box where the engine drew it (up to the page's margins, which
// shift the whole drawing).
function drawnPlaces(svg: string): string[] {
  const boxes: number[][] = [];
  for (const m of svg.matchAll(/<rect x="([^"]+)" y="([^"]+)" width="([^"]+)" height="([^"]+)" rx="(\d+)" fill="[^"]+" stroke="[^"]+" stroke-width="([^"]+)"/g)) {
    if (m[5] === '8' || m[5] === '4') continue;
    boxes.push([Number(m[1]), Number(m[2]), Number(m[3]), Number(m[4])]);
  }
  return normalised(boxes);
}
function normalised(boxes: number[][]): string[] {
  const x0 = Math.min(...boxes.map((b) => b[0]!));
  const y0 = Math.min(...boxes.map((b) => b[1]!));
  const r = (v: number): number => Math.round(v * 100) / 100;
  return boxes.map(([x, y, w, h]) => `${r(x! - x0)},${r(y! - y0)} ${w}x${h}`).sort();
}

describe('box places equal the engine drawing', () => {
  // Package overviews place containers their own way; a table is no diagram.
  const placed = cases.filter((name) => {
    const options = JSON.parse(readFileSync(join(goldens, name, 'options.json'), 'utf8')) as { rendering?: string; packageOverview?: boolean };
    const graph = readGraph(JSON.parse(readFileSync(join(goldens, name, 'graph.json'), 'utf8')))!;
    return !options.packageOverview && renderingKindFor(options.rendering ?? '', graph.nodes, graph.edges) !== 'table';
  });
  it.each(placed)('%s', (name) => {
    const graph = readGraph(JSON.parse(readFileSync(join(goldens, name, 'graph.json'), 'utf8')))!;
    const options = JSON.parse(readFileSync(join(goldens, name, 'options.json'), 'utf8')) as { rendering?: string; positions?: Record<string, { x: number; y: number }> };
    const drawable = graph.nodes.filter((n) => n.kind !== 'package' && n.kind !== 'boundary');
    const kind = renderingKindFor(options.rendering ?? '', graph.nodes, graph.edges);
    const { positions, toDraw } = resolvePositions(drawable, graph.edges, new Map(Object.entries(options.positions ?? {})), kind);
    const computed = toDraw.filter((n) => !isPointNode(n) && !isControlNode(n)).map((n) => {
      const p = positions.get(n.id) ?? { x: 0, y: 0 };
      return [p.x, p.y, nodeWidth(n), nodeHeight(n)];
    });
    const drawn = drawnPlaces(readFileSync(join(goldens, name, 'expected.svg'), 'utf8'));
    expect(computed.length ? normalised(computed) : []).toEqual(drawn.length ? drawn : []);
  });
});

describe('names sort in UTF-8 byte order, as the engine sorts them', () => {
  const bytes = (a: string, b: string): number => {
    const x = new TextEncoder().encode(a);
    const y = new TextEncoder().encode(b);
    for (let i = 0; i < Math.min(x.length, y.length); i++) if (x[i] !== y[i]) return x[i]! - y[i]!;
    return x.length - y.length;
  };
  it.each([
    ['letters and case', ['b', 'B', 'a', 'A', 'ab', 'a']],
    ['a letter outside ASCII after z', ['é', 'z', 'e']],
    ['a code point above U+FFFF after U+FFFD', ['\u{1F600}', '\uFFFD', '\uE000', '\uD7FF']],
    ['prefixes first', ['Motor2', 'Motor', 'Motor1']],
  ])('%s', (_name, names) => {
    const nodes = names.map((name, i) => readGraph({ nodes: [{ id: `n${i}`, name, kind: 'block' }], edges: [] })!.nodes[0]!);
    expect(sortedByName(nodes).map((n) => n.name)).toEqual([...names].sort(bytes));
  });
});

// Text as well as boxes: every node box of every golden drawing shows the
// texts the canvas draws for its node (kind, name line, documentation,
// attribute, part and reference rows, compartments, ports), and every
// connector label of the drawing is one the canvas writes for an edge of
// the graph (role names with their multiplicities, keywords).
const entities: Record<string, string> = { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'" };
function decode(text: string): string {
  return text.replace(/&(#\d+|#x[0-9a-f]+|\w+);/gi, (_m, e: string) =>
    e.startsWith('#x') ? String.fromCodePoint(parseInt(e.slice(2), 16)) : e.startsWith('#') ? String.fromCodePoint(Number(e.slice(1))) : (entities[e] ?? `&${e};`),
  );
}
// Each node box of a drawing: its size and the texts of its group.
function drawnNodeTexts(svg: string): { size: string; texts: string[]; squares: boolean }[] {
  const out: { size: string; texts: string[]; squares: boolean }[] = [];
  for (const m of svg.matchAll(/<g><rect x="[^"]+" y="[^"]+" width="([^"]+)" height="([^"]+)" rx="(\d+)" fill="[^"]+" stroke="[^"]+" stroke-width="[^"]+"[^>]*\/>(.*?)<\/g>/g)) {
    if (m[3] === '8' || m[3] === '4') continue;
    const texts = [...m[4]!.matchAll(/<text[^>]*>([^<]*)<\/text>/g)].map((t) => decode(t[1]!));
    out.push({ size: `${Number(m[1])}x${Number(m[2])}`, texts, squares: /width="9" height="9"/.test(m[4]!) });
  }
  return out;
}
function drawnEdgeLabels(svg: string): string[] {
  return [...svg.matchAll(/<rect x="[^"]+" y="[^"]+" width="[^"]+" height="16" rx="4" fill="#ffffff" fill-opacity="0.92"\/><text[^>]*>([^<]*)<\/text>/g)].map((m) => decode(m[1]!));
}

describe('boxes and connectors read as the engine drawing', () => {
  it.each(cases)('%s', (name) => {
    const graph = readGraph(JSON.parse(readFileSync(join(goldens, name, 'graph.json'), 'utf8')))!;
    const svg = readFileSync(join(goldens, name, 'expected.svg'), 'utf8');
    const nodes = graph.nodes.filter((n) => n.kind !== 'package' && !isPointNode(n));
    for (const box of drawnNodeTexts(svg)) {
      const candidates = nodes.filter((n) => `${nodeWidth(n)}x${nodeHeight(n)}` === box.size);
      // The export writes a character XML cannot hold as U+FFFD; the page's
      // text nodes hold it as it is.
      const asExported = (t: string): string => t.replace(/[\u0000-\u0008\u000b\u000c\u000e-\u001f]/g, '\ufffd');
      const shown = candidates.map((n) => boxTexts(n, nodeWidth(n), nodeHeight(n), box.squares).map(asExported));
      expect(shown, `the box "${box.texts.join(' / ')}"`).toContainEqual(box.texts);
    }
    const written = graph.edges.map((e) => edgeLabelLines(e).join(' '));
    for (const label of drawnEdgeLabels(svg).filter((l) => !l.includes('\n'))) expect(written, `the connector label "${label}"`).toContain(label);
  });
});

// Places of the lines as well: every rule and line of text a node box of a
// golden drawing shows below its name stands, from the box's top, where the
// canvas puts it (the labels under port squares aside).
function drawnNodeLines(svg: string): { size: string; lines: string[]; squares: boolean }[] {
  const out: { size: string; lines: string[]; squares: boolean }[] = [];
  for (const m of svg.matchAll(/<g><rect x="[^"]+" y="([^"]+)" width="([^"]+)" height="([^"]+)" rx="(\d+)" fill="[^"]+" stroke="[^"]+" stroke-width="[^"]+"[^>]*\/>(.*?)<\/g>/g)) {
    if (m[4] === '8' || m[4] === '4') continue;
    const top = Number(m[1]);
    const at = (y: string): number => Math.round((Number(y) - top) * 10) / 10;
    const lines: string[] = [];
    for (const e of m[5]!.matchAll(/<line [^>]*y1="([^"]+)"[^>]*\/>|<text ([^>]*)>([^<]*)<\/text>/g)) {
      if (e[1] !== undefined) lines.push(`rule ${at(e[1])}`);
      else if (!/font-size="9"/.test(e[2]!)) lines.push(`${at(/ y="([^"]+)"/.exec(e[2]!)![1]!)} ${decode(e[3]!)}`);
    }
    out.push({ size: `${Number(m[2])}x${Number(m[3])}`, lines: lines.slice(2), squares: /width="9" height="9"/.test(m[5]!) });
  }
  return out;
}

describe('lines inside boxes stand where the engine drawing puts them', () => {
  it.each(cases)('%s', (name) => {
    const graph = readGraph(JSON.parse(readFileSync(join(goldens, name, 'graph.json'), 'utf8')))!;
    const svg = readFileSync(join(goldens, name, 'expected.svg'), 'utf8');
    const nodes = graph.nodes.filter((n) => n.kind !== 'package' && !isPointNode(n));
    const asExported = (t: string): string => t.replace(/[\u0000-\u0008\u000b\u000c\u000e-\u001f]/g, '\ufffd');
    for (const box of drawnNodeLines(svg)) {
      const candidates = nodes.filter((n) => `${nodeWidth(n)}x${nodeHeight(n)}` === box.size);
      const shown = candidates.map((n) =>
        boxLines(n, nodeWidth(n), nodeHeight(n), box.squares)
          .filter((l) => l.kind !== 'image')
          .map((l) => (l.kind === 'rule' ? `rule ${l.y}` : `${l.y} ${asExported(l.text)}`)),
      );
      expect(shown, `the box "${box.lines.join(' / ')}"`).toContainEqual(box.lines);
    }
  });
});

// The labels under port squares as well: each stands, below its box's
// bottom border, on the row where the engine drawing puts it, with the
// engine's text.
function drawnPortLabels(svg: string): { size: string; labels: string[] }[] {
  const out: { size: string; labels: string[] }[] = [];
  for (const m of svg.matchAll(/<g><rect x="[^"]+" y="([^"]+)" width="([^"]+)" height="([^"]+)" rx="(\d+)" fill="[^"]+" stroke="[^"]+" stroke-width="[^"]+"[^>]*\/>(.*?)<\/g>/g)) {
    if (m[4] === '8' || m[4] === '4' || !/width="9" height="9"/.test(m[5]!)) continue;
    const bottom = Number(m[1]) + Number(m[3]);
    const labels = [...m[5]!.matchAll(/<text [^>]*y="([^"]+)"[^>]*font-size="9"[^>]*>([^<]*)<\/text>/g)].map((t) => `${Math.round((Number(t[1]) - bottom) * 10) / 10} ${decode(t[2]!)}`);
    out.push({ size: `${Number(m[2])}x${Number(m[3])}`, labels });
  }
  return out;
}

describe('port labels stand where the engine drawing puts them', () => {
  const withSquares = cases.filter((name) => drawnPortLabels(readFileSync(join(goldens, name, 'expected.svg'), 'utf8')).length > 0);
  it('finds drawings with port squares', () => {
    expect(withSquares.length).toBeGreaterThan(0);
  });
  it.each(withSquares)('%s', (name) => {
    const graph = readGraph(JSON.parse(readFileSync(join(goldens, name, 'graph.json'), 'utf8')))!;
    const svg = readFileSync(join(goldens, name, 'expected.svg'), 'utf8');
    for (const box of drawnPortLabels(svg)) {
      const shown = graph.nodes
        .filter((n) => `${nodeWidth(n)}x${nodeHeight(n)}` === box.size && n.ports.length)
        .map((n) => portLabels(n.ports, nodeWidth(n)).map((l) => `${PORT_LABEL_BASELINE + PORT_LABEL_ROW_STEP * l.row} ${l.text}`));
      expect(shown, `the ports of "${box.labels.join(' / ')}"`).toContainEqual(box.labels);
    }
  });
});

// Forks and joins are bars, decisions and merges diamonds, and an
// activity's "done" its final point, on the page as in the engine's drawing.
describe('control nodes are drawn as the engine draws them', () => {
  it('bars, diamonds and the end of an activity', () => {
    const dir = join(goldens, 'nodes-control');
    const graph = readGraph(JSON.parse(readFileSync(join(dir, 'graph.json'), 'utf8')))!;
    const svg = readFileSync(join(dir, 'expected.svg'), 'utf8');
    const bars = [...svg.matchAll(/<rect x="[^"]+" y="[^"]+" width="([^"]+)" height="([^"]+)" rx="1.5" fill="#3a4a5a"\/>/g)].map((m) => `${Number(m[1])}x${Number(m[2])}`);
    const diamonds = [...svg.matchAll(/<path d="M [-\d.]+ ([-\d.]+) L ([-\d.]+) [-\d.]+ L [-\d.]+ ([-\d.]+) L ([-\d.]+) [-\d.]+ Z" fill="#f7fafc"/g)].map((m) => `${Number(m[2]) - Number(m[4])}x${Number(m[3]) - Number(m[1])}`);
    const finals = (svg.match(/<circle [^>]*r="5.5"/g) ?? []).length;
    const sizes = (kind: string) => graph.nodes.filter((n) => n.kind === kind).map((n) => `${nodeWidth(n)}x${nodeHeight(n)}`);
    expect(bars.length).toBeGreaterThan(0);
    expect(diamonds.length).toBeGreaterThan(0);
    expect(sizes('fork')).toEqual(bars);
    expect(sizes('decision')).toEqual(diamonds);
    expect(graph.nodes.filter((n) => isControlNode(n)).length).toBe(bars.length + diamonds.length);
    expect(graph.nodes.filter((n) => isPointNode(n) && /final|done/i.test(n.name)).length).toBe(finals);
  });
});
