// What boxes and connectors show on the canvas beyond what the parity test
// compares with the engine's drawings: a state's entry, do and exit
// actions, and connector labels that neither cover one another nor leave
// the container their connector runs in.
import { describe, expect, it } from 'vitest';
import { boxLines, boxTexts, regionRules } from '../src/diagram/drawn';
import { readGraph } from '../src/diagram/graph';
import { connectorLabels, placeLabels, type LabelPlace } from '../src/diagram/labels';
import { formatPortText, MAX_WIDTH, INNER_MARGIN, NAME_FONT_SIZE, nameLine, nodeHeight, nodeWidth, PORT_LABEL_FONT_SIZE, portLabels, textWidth } from '../src/diagram/size';
import { behaviourDiagram, generalDiagram } from '../src/diagram/views';
import type { Placed } from '../src/routing/protocol';

const overlap = (a: LabelPlace | Placed, b: LabelPlace | Placed): boolean => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
const within = (a: LabelPlace, b: Placed): boolean => a.x >= b.x && a.y >= b.y && a.x + a.width <= b.x + b.width && a.y + a.height <= b.y + b.height;

const state = (actions: Record<string, string[]>) =>
  readGraph({ nodes: [{ id: 'S::heating', name: 'heating', kind: 'state', usageKeyword: 'state', state: { entryActions: [], doActions: [], exitActions: [], isComposite: false, ...actions } }] })!.nodes[0]!;

describe('state boxes', () => {
  it('show their entry, do and exit actions under their keywords, and grow for them', () => {
    const plain = state({});
    const busy = state({ entryActions: ['action switchHeaterOn'], doActions: ['action holdTemperature'], exitActions: ['action switchHeaterOff'] });
    expect(boxTexts(busy, 230, nodeHeight(busy))).toEqual(['«state»', 'heating', 'entry', 'action switchHeaterOn', 'do', 'action holdTemperature', 'exit', 'action switchHeaterOff']);
    expect(nodeHeight(busy)).toBeGreaterThan(nodeHeight(plain));
    // The last action's line stands inside the box.
    const last = boxLines(busy, 230, nodeHeight(busy)).at(-1)!;
    expect('y' in last && last.y + 4).toBeLessThanOrEqual(nodeHeight(busy));
  });
});

describe('box names', () => {
  // A name line that fits the widest box is drawn whole: the box grows to
  // the name line's width in the bold font, not only to its character count.
  it.each([
    ['a part and its type', { id: 'G::irrigation', name: 'irrigation', kind: 'usage', usageKeyword: 'part', declaredType: 'IrrigationUnit' }],
    ['twenty-six mixed characters', { id: 'M', name: 'GreenhouseClimateSensorBox', kind: 'block' }],
    ['capitals and digits', { id: 'C', name: 'HVAC2Controller9Unit', kind: 'block' }],
  ])('%s', (_what, node) => {
    const n = readGraph({ nodes: [node] })!.nodes[0]!;
    const line = nameLine(n, nodeWidth(n));
    expect(textWidth(line, NAME_FONT_SIZE) + INNER_MARGIN).toBeLessThanOrEqual(MAX_WIDTH);
    expect(line.endsWith('…'), `${line} in a box ${nodeWidth(n)} wide`).toBe(false);
    expect(nodeWidth(n)).toBeLessThanOrEqual(MAX_WIDTH);
  });
});

describe('port labels', () => {
  // Under a box's port squares (evenly along its bottom border), no two
  // labels of a row overlap and none reaches past the box's sides, however
  // many ports it has and however long their texts are.
  const port = (i: number, look: string) => {
    if (look === 'short') return { name: `p${i}` };
    if (look === 'typed') return { name: `command${i}`, type: 'CommandPort' };
    if (look === 'wide') return { name: `WWWMMM${i}`, type: 'MMMWWWMMMWWWMMM' };
    return i % 2 ? { name: `in${i}` } : { name: `commandOutput${i}`, type: 'ReadingPort' };
  };
  const cases = ['short', 'typed', 'wide', 'mixed'].flatMap((look) => [2, 3, 4, 5, 6].map((count) => [look, count] as const));
  it.each(cases)('%s, %i ports', (look, count) => {
    const n = readGraph({ nodes: [{ id: 'B', name: 'Controller', kind: 'block', ports: Array.from({ length: count }, (_, i) => port(i, look)) }] })!.nodes[0]!;
    const width = nodeWidth(n);
    const labels = portLabels(n.ports, width);
    expect(labels).toHaveLength(count);
    const extents = labels.map((l, i) => {
      const x = ((i + 1) * width) / (count + 1);
      const half = textWidth(l.text, PORT_LABEL_FONT_SIZE) / 2;
      return { row: l.row, left: x - half, right: x + half };
    });
    for (const e of extents) expect(e.left >= 0 && e.right <= width, `${JSON.stringify(e)} inside ${width}`).toBe(true);
    for (const a of extents) for (const b of extents) if (a !== b && a.row === b.row) expect(a.right < b.left || b.right < a.left, `${JSON.stringify(a)} and ${JSON.stringify(b)}`).toBe(true);
    // A label is its port's text, whole or cut with "…".
    labels.forEach((l, i) => expect(l.text === formatPortText(n.ports[i]!) || (l.text.endsWith('…') && formatPortText(n.ports[i]!).startsWith(l.text.slice(0, -1)))).toBe(true));
  });
  it('stay on one row, whole, when they fit', () => {
    const n = readGraph({ nodes: [{ id: 'B', name: 'Controller', kind: 'block', ports: [{ name: 'in' }, { name: 'out' }, { name: 'power' }] }] })!.nodes[0]!;
    expect(portLabels(n.ports, nodeWidth(n))).toEqual([{ text: 'in', row: 0 }, { text: 'out', row: 0 }, { text: 'power', row: 0 }]);
  });
});

describe('connector labels', () => {
  it('on connectors drawn along one line do not pile up', () => {
    const line: [number, number][] = [
      [0, 100],
      [400, 100],
    ];
    const labels = placeLabels(
      ['sensorLink', 'heaterCommand', 'valveCommand'].map((id) => ({ id, lines: [id], points: line })),
      [],
    );
    expect(labels).toHaveLength(3);
    for (const a of labels) for (const b of labels) if (a !== b) expect(overlap(a, b), `${a.id} over ${b.id}`).toBe(false);
  });

  it('stay clear of boxes when there is room', () => {
    const boxes: Placed[] = [{ x: 150, y: 80, width: 100, height: 40 }];
    const [label] = placeLabels([{ id: 'l', lines: ['a rather long label'], points: [[0, 100], [400, 100]] }], boxes);
    expect(overlap(label!, boxes[0]!)).toBe(false);
  });

  it('stay clear of the labels under port squares', () => {
    const graph = readGraph({
      nodes: [
        { id: 'A', name: 'Controller', kind: 'block', ports: [{ name: 'command' }, { name: 'sensorOut' }, { name: 'readings' }] },
        { id: 'B', name: 'Valve', kind: 'block' },
      ],
      edges: [{ id: 'l', source: 'B', target: 'A', kind: 'association', label: 'sensorLink' }],
    })!;
    const placed: Record<string, Placed> = { A: { x: 0, y: 0, width: 230, height: 60 }, B: { x: 400, y: 0, width: 230, height: 60 } };
    // The connector's longest piece runs right under A's port labels.
    const routes: Record<string, [number, number][]> = { l: [[400, 30], [380, 30], [380, 75], [10, 75], [10, 60]] };
    const [label] = [...connectorLabels(generalDiagram(graph), placed, routes, new Map()).values()];
    // The port labels, one row of 9-unit text whose baseline is 15 below
    // the border, centred under squares at a quarter, half and three
    // quarters of the width.
    graph.nodes[0]!.ports.forEach((p, i) => {
      const width = textWidth(p.name, PORT_LABEL_FONT_SIZE);
      const under = { x: ((i + 1) * 230) / 4 - width / 2, y: 66, width, height: 12 };
      expect(overlap(label!, under), `the label over ${p.name}`).toBe(false);
    });
  });

  // A composite state whose two inner transitions run side by side.
  const machine = readGraph({
    nodes: [
      { id: 'M::on', name: 'on', kind: 'state', state: { entryActions: [], doActions: [], exitActions: [], isComposite: true } },
      { id: 'M::on::a', name: 'a', kind: 'state', parentId: 'M::on', state: { entryActions: [], doActions: [], exitActions: [], isComposite: false } },
      { id: 'M::on::b', name: 'b', kind: 'state', parentId: 'M::on', state: { entryActions: [], doActions: [], exitActions: [], isComposite: false } },
    ],
    edges: [
      { id: 't1', source: 'M::on::a', target: 'M::on::b', kind: 'transition', label: 'a_to_b\nTooCold' },
      { id: 't2', source: 'M::on::b', target: 'M::on::a', kind: 'transition', label: 'b_to_a\nWarmEnough' },
    ],
  })!;
  // The distance from a point to a route.
  const distance = ([x, y]: [number, number], pts: [number, number][]): number =>
    Math.min(
      ...pts.slice(1).map((b, i) => {
        const a = pts[i]!;
        const l2 = (b[0] - a[0]) ** 2 + (b[1] - a[1]) ** 2;
        const t = l2 ? Math.max(0, Math.min(1, ((x - a[0]) * (b[0] - a[0]) + (y - a[1]) * (b[1] - a[1])) / l2)) : 0;
        return Math.hypot(x - a[0] - t * (b[0] - a[0]), y - a[1] - t * (b[1] - a[1]));
      }),
    );
  it('sit on their own route, nearer it than any other, clear of the other routes', () => {
    // Two opposite transitions a few units apart between two boxes, and
    // an unlabelled connector crossing the middle of both.
    const routes: Record<string, [number, number][]> = {
      there: [[100, 60], [100, 260]],
      back: [[106, 260], [106, 60]],
      across: [[0, 160], [300, 160]],
    };
    const boxes: Placed[] = [{ x: 0, y: 0, width: 230, height: 60 }, { x: 0, y: 260, width: 230, height: 60 }];
    const labels = placeLabels(
      [
        { id: 'there', lines: ['idle_to_heating', 'TooCold'], points: routes['there']! },
        { id: 'back', lines: ['heating_to_idle', 'WarmEnough'], points: routes['back']! },
      ],
      boxes,
      [{ id: 'across', points: routes['across']! }],
    );
    for (const l of labels) {
      const mid: [number, number] = [l.x + l.width / 2, l.y + l.height / 2];
      for (const [id, pts] of Object.entries(routes)) if (id !== l.id) expect(distance(mid, pts), `${l.id} nearer ${id}`).toBeGreaterThan(distance(mid, routes[l.id]!));
      expect(distance(mid, routes[l.id]!), `${l.id} touches its route`).toBeLessThanOrEqual(l.width / 2 + 2);
      for (const b of boxes) expect(overlap(l, b), `${l.id} over a box`).toBe(false);
    }
    expect(overlap(labels[0]!, labels[1]!)).toBe(false);
  });

  it('stay inside the composite state their transition runs in', () => {
    const spec = behaviourDiagram(machine, 'state', 'M');
    const placed: Record<string, Placed> = {
      'M::on': { x: 0, y: 0, width: 300, height: 260 },
      'M::on::a': { x: 28, y: 62, width: 230, height: 52 },
      'M::on::b': { x: 28, y: 180, width: 230, height: 52 },
    };
    // Both routes run down the box's left edge, right by the container's.
    const routes: Record<string, [number, number][]> = {
      t1: [[28, 88], [20, 88], [20, 206], [28, 206]],
      t2: [[28, 206], [14, 206], [14, 88], [28, 88]],
    };
    const labels = [...connectorLabels(spec, placed, routes, new Map()).values()];
    expect(labels.map((l) => l.lines)).toEqual([['a_to_b', 'TooCold'], ['b_to_a', 'WarmEnough']]);
    for (const l of labels) expect(within(l, placed['M::on']!), `${l.id} inside its state`).toBe(true);
    expect(overlap(labels[0]!, labels[1]!)).toBe(false);
  });
});

describe('a parallel state', () => {
  const graph = readGraph({
    nodes: [
      { id: 'D::modes', name: 'modes', kind: 'state', state: { entryActions: [], doActions: [], exitActions: [], isComposite: true, isParallel: true } },
      { id: 'D::modes::operational', name: 'operational', kind: 'state', parentId: 'D::modes', state: { entryActions: [], doActions: [], exitActions: [], isComposite: true } },
      { id: 'D::modes::health', name: 'health', kind: 'state', parentId: 'D::modes', state: { entryActions: [], doActions: [], exitActions: [], isComposite: true } },
      { id: 'D::modes::operational::off', name: 'off', kind: 'state', parentId: 'D::modes::operational', state: { entryActions: [], doActions: [], exitActions: [], isComposite: false } },
      { id: 'D::modes::health::ok', name: 'ok', kind: 'state', parentId: 'D::modes::health', state: { entryActions: [], doActions: [], exitActions: [], isComposite: false } },
    ],
  })!;
  it('holds its regions, with a rule between each two', () => {
    const spec = behaviourDiagram(graph, 'state', 'D');
    const modes = spec.boxes.find((b) => b.id === 'D::modes')!;
    expect(modes.container).toBe(true);
    expect(modes.children.map((c) => c.id)).toEqual(['D::modes::operational', 'D::modes::health']);
    const placed: Record<string, Placed> = {
      'D::modes': { x: 0, y: 0, width: 700, height: 300 },
      'D::modes::operational': { x: 28, y: 62, width: 300, height: 200 },
      'D::modes::health': { x: 368, y: 62, width: 300, height: 200 },
    };
    expect(regionRules(modes, placed)).toEqual([{ x1: 348, y1: 34, x2: 348, y2: 300 }]);
    placed['D::modes::health'] = { x: 28, y: 300, width: 300, height: 200 };
    placed['D::modes'] = { x: 0, y: 0, width: 360, height: 528 };
    expect(regionRules(modes, placed)).toEqual([{ x1: 0, y1: 281, x2: 360, y2: 281 }]);
    expect(regionRules(modes.children[0]!, placed)).toEqual([]);
  });
});
