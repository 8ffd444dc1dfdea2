// What each diagram shows of a graph, and where links lead.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { readManifest, type ModelIndex } from '../src/api/read';
import { messageLabel, readGraph } from '../src/diagram/graph';
import { allBoxes, behaviourDiagram, behaviourSubject, behaviours, generalDiagram, headerOf, ibdContexts, type Box } from '../src/diagram/views';
import { definitionOf, fileOfName, modelFiles, sortedProblems } from '../src/state/model';
import { everyBoxSaved, quickPlacement, placeBoxes, type Saved } from '../src/diagram/place';
import type { Placed } from '../src/routing/protocol';
import { laneBands } from '../src/diagram/lanes';
import { PORT_SIZE, portLabelBoxes, portPoints } from '../src/diagram/ports';
import { CONTAINER_INSET } from '../src/routing/elk';
import { readDiagnostics } from '../src/api/read';

const graph = readGraph(JSON.parse(readFileSync(join(__dirname, 'fixtures/behaviour-graph.json'), 'utf8')))!;
const node = (id: string) => graph.nodes.find((n) => n.id === id)!;

describe('behaviour subjects', () => {
  it.each([
    ['Behaviour::FlightModes::idle', 'Behaviour::FlightModes'],
    ['Behaviour::FlightModes::flying::cruise', 'Behaviour::FlightModes'],
    ['Behaviour::FlightModes::entry', 'Behaviour::FlightModes'],
    ['Behaviour::Deliver::load', 'Behaviour::Deliver'],
    ['Behaviour::Deliver::split', 'Behaviour::Deliver'],
  ])('%s belongs to %s', (id, subject) => {
    expect(behaviourSubject(graph, node(id))).toBe(subject);
  });

  it('lists each behaviour once with its kind', () => {
    expect(behaviours(graph)).toEqual([
      { subject: 'Behaviour::FlightModes', kind: 'state' },
      { subject: 'Behaviour::Deliver', kind: 'activity' },
    ]);
  });
});

describe('which behaviours a package offers', () => {
  const n = (id: string, kind: string, usageKeyword = '') => ({ id, kind, name: id.slice(id.lastIndexOf(':') + 1), usageKeyword });
  const of = (nodes: ReturnType<typeof n>[]) => behaviours(readGraph({ nodes, edges: [] })!);
  it.each([
    ['metadata definitions read as loose states', [n('Notes', 'package'), n('Notes::Safety', 'state'), n('Notes::Security', 'state')], []],
    ['loose actions under a package', [n('Ops', 'package'), n('Ops::run', 'action')], []],
    ['a state definition with states', [n('P', 'package'), n('P::Modes', 'block', 'state def'), n('P::Modes::off', 'state')], [{ subject: 'P::Modes', kind: 'state' }]],
    ['an action definition with actions', [n('P', 'package'), n('P::Go', 'block', 'action def'), n('P::Go::a', 'action')], [{ subject: 'P::Go', kind: 'activity' }]],
    ['a state usage holding states', [n('P', 'package'), n('P::s', 'state', 'state'), n('P::s::a', 'state')], [{ subject: 'P', kind: 'state' }]],
    ['an action usage holding actions', [n('P', 'package'), n('P::run', 'action', 'action'), n('P::run::a', 'action')], [{ subject: 'P', kind: 'activity' }]],
    ['an exhibited state with states', [n('P', 'package'), n('P::car', 'usage', 'exhibit state'), n('P::car::on', 'state')], [{ subject: 'P::car', kind: 'state' }]],
  ] as const)('%s', (_what, nodes, expected) => {
    expect(of([...nodes])).toEqual(expected);
  });
});

describe('diagram contents', () => {
  it('state diagram nests composite states and keeps transitions among them', () => {
    const d = behaviourDiagram(graph, 'state', 'Behaviour::FlightModes');
    expect(allBoxes(d.boxes).map((b) => b.id).sort()).toEqual([
      'Behaviour::FlightModes::entry',
      'Behaviour::FlightModes::flying',
      'Behaviour::FlightModes::flying::cruise',
      'Behaviour::FlightModes::idle',
    ]);
    const flying = d.boxes.find((b) => b.id === 'Behaviour::FlightModes::flying')!;
    expect(flying.container).toBe(true);
    expect(flying.children.map((c) => c.id)).toEqual(['Behaviour::FlightModes::flying::cruise']);
    expect(d.edges.map((e) => e.id)).toEqual(['t1']);
  });

  it('activity diagram takes actions, forks and successions, with lanes as partitions', () => {
    const d = behaviourDiagram(graph, 'activity', 'Behaviour::Deliver');
    expect(d.boxes.map((b) => b.id)).toEqual(['Behaviour::Deliver::load', 'Behaviour::Deliver::fly', 'Behaviour::Deliver::split']);
    expect(d.lanes).toEqual(['drone', 'pilot']);
    expect(d.boxes.map((b) => b.partition)).toEqual([0, 1, 0]);
    expect(d.edges.map((e) => e.id)).toEqual(['s1']);
  });

  it.each([
    [
      'apart',
      { load: [100, 100], fly: [400, 120], split: [250, 300] },
      [
        { lane: 'drone', x: 76, y: 60, width: 48 + 100 },
        { lane: 'pilot', x: 376, y: 60, width: 48 + 100 },
      ],
    ],
    [
      'close: they meet half-way',
      { load: [100, 100], fly: [210, 100], split: [150, 200] },
      [
        { lane: 'drone', x: 76, y: 60, width: 129 },
        { lane: 'pilot', x: 205, y: 60, width: 129 },
      ],
    ],
  ])('lanes are bands around their own boxes (%s)', (_name, at, want) => {
    const d = behaviourDiagram(graph, 'activity', 'Behaviour::Deliver');
    const placed = Object.fromEntries(Object.entries(at).map(([k, [x, y]]) => [`Behaviour::Deliver::${k}`, { x: x!, y: y!, width: 100, height: 40 }]));
    const bands = laneBands(d, placed);
    expect(bands.map(({ lane, x, y, width }) => ({ lane, x, y, width }))).toEqual(want);
    // From above the highest box to below the lowest, lane-less ones included.
    for (const b of bands) expect(b.y + b.height).toBe(Math.max(...Object.values(at).map(([, y]) => y! + 40)) + 24);
  });

  // The quick placement is what stays on screen when the layout worker
  // gives up (a loaded machine): every action must still sit in its lane.
  it.each([
    ['the fixture', graph],
    [
      'a fork into two lanes',
      readGraph({
        nodes: [
          { id: 'B', name: 'B', kind: 'package' },
          { id: 'B::Deliver', name: 'Deliver', kind: 'block', usageKeyword: 'action def', parentId: 'B' },
          ...[['load', 'carrier'], ['fly', 'carrier'], ['drop', 'carrier'], ['report', 'pilot']].map(([n, lane]) => ({ id: `B::Deliver::${n}`, name: n, kind: 'action', lane })),
          { id: 'B::Deliver::split', name: 'split', kind: 'fork' },
          { id: 'B::Deliver::merged', name: 'merged', kind: 'join' },
        ],
        edges: [
          ['load', 'split'], ['split', 'fly'], ['split', 'report'], ['fly', 'merged'], ['report', 'merged'], ['merged', 'drop'],
        ].map(([a, b], i) => ({ id: `s${i}`, source: `B::Deliver::${a}`, target: `B::Deliver::${b}`, kind: 'action_succession' })),
      })!,
    ],
  ])('the quick placement keeps every action inside its lane (%s)', (_name, g) => {
    const subject = g === graph ? 'Behaviour::Deliver' : 'B::Deliver';
    const d = behaviourDiagram(g, 'activity', subject);
    expect(d.lanes.length).toBe(2);
    const placed = quickPlacement(d);
    const bands = laneBands(d, placed);
    for (const b of allBoxes(d.boxes).filter((b) => b.node.lane)) {
      const band = bands.find((l) => l.lane === b.node.lane)!;
      const p = placed[b.id]!;
      expect({ id: b.id, inside: p.x >= band.x && p.x + p.width <= band.x + band.width }).toEqual({ id: b.id, inside: true });
    }
  });

  it('general diagram puts nodes in their package and drops edges to packages', () => {
    const d = generalDiagram(graph);
    const pkg = d.boxes.find((b) => b.id === 'Behaviour')!;
    expect(pkg.container).toBe(true);
    // A state sits in the state definition it belongs to, in the package,
    // not beside it; a composite state holds its own states.
    const machine = pkg.children.find((c) => c.id === 'Behaviour::FlightModes')!;
    expect(machine.container).toBe(true);
    expect(machine.children.map((c) => c.id)).toContain('Behaviour::FlightModes::idle');
    expect(allBoxes(pkg.children).filter((b) => b.id.startsWith('Behaviour::FlightModes::')).every((b) => !pkg.children.includes(b))).toBe(true);
    const flying = allBoxes([machine]).find((b) => b.id === 'Behaviour::FlightModes::flying')!;
    expect(flying.children.map((c) => c.id)).toContain('Behaviour::FlightModes::flying::cruise');
    expect(d.edges.map((e) => e.id).sort()).toEqual(['s1', 't1', 'x1']);
  });

  it('internal-structure contexts: a definition by its name, a usage by its type', () => {
    expect(ibdContexts(graph).map((c) => [c.node.id, c.context])).toEqual([
      ['Drone::Drone', 'Drone'],
      ['Drone::unit', 'Drone'],
    ]);
  });

  it('reads sequences given as a map', () => {
    expect(graph.sequences).toEqual([{ name: 'Handover', fqn: '', participants: ['drone', 'base'], messages: [{ name: 'land', from: 'drone', to: 'base', payload: '' }] }]);
  });

  it('labels a message by what it carries, else by its name, in the order the engine gives', () => {
    const talk = readGraph({
      nodes: [],
      sequences: [
        {
          name: 'Talk',
          participants: [{ name: 'a' }, { name: 'b' }],
          messages: [
            { name: 'm2', from: 'b', to: 'a', occurrence: 1 },
            { name: 'm1', from: 'a', to: 'b', payload: 'Order', occurrence: 2 },
          ],
        },
      ],
    })!.sequences[0]!;
    expect(talk.messages.map((m) => [m.name, messageLabel(m)])).toEqual([
      ['m2', 'm2'],
      ['m1', 'Order'],
    ]);
  });
});

const manifest = readManifest(JSON.parse(readFileSync(join(__dirname, 'fixtures/manifest.json'), 'utf8')));
const index = (manifest as { index: ModelIndex }).index;

describe('model index', () => {
  it('reads packages with entry and reachability', () => {
    expect(index.packages.map((p) => [p.name, p.file, p.entry, p.reachable])).toEqual([
      ['Behaviour', 'behaviour.sysml', false, true],
      ['Drone', 'drone.sysml', true, true],
      ['Parts', 'parts.sysml', false, false],
    ]);
  });

  it.each([
    ['Parts::Battery', 'parts.sysml'],
    ['Parts::Battery::capacity', 'parts.sysml'],
    ['Drone::spare', 'drone.sysml'],
    ['Behaviour::FlightModes::idle', 'behaviour.sysml'],
    ['Elsewhere::Thing', undefined],
  ])('a link to %s opens %s', (fqn, file) => {
    expect(fileOfName(index, fqn)).toBe(file);
  });

  it.each([
    ['Battery', { fqn: 'Parts::Battery', file: 'parts.sysml' }],
    ['Parts::Battery', { fqn: 'Parts::Battery', file: 'parts.sysml' }],
    ['FlightModes', { fqn: 'Behaviour::FlightModes', file: 'behaviour.sysml' }],
    ['Nothing', undefined],
  ])('the type %s is defined at %j', (type, want) => {
    expect(definitionOf(index, type)).toEqual(want);
  });

  // The first package or member of a name wins, in the index's order; a
  // last segment two members share names no definition.
  it('answers by the index order when names repeat', () => {
    const pkg = (name: string, file: string, members: string[]) => ({ ...index.packages[0]!, name, file, members: members.map((fqn) => ({ fqn, file: '' })) });
    const twice = { ...index, packages: [pkg('A', 'a.sysml', ['A::X', 'A::Y']), pkg('B', 'b.sysml', ['B::X']), pkg('A', 'a2.sysml', ['A::Z'])] };
    expect([fileOfName(twice, 'A::Z'), fileOfName(twice, 'A::Y::q'), fileOfName(twice, 'B::X')]).toEqual(['a2.sysml', 'a.sysml', 'b.sysml']);
    expect([definitionOf(twice, 'X'), definitionOf(twice, 'Y'), definitionOf(twice, 'B::X')]).toEqual([undefined, { fqn: 'A::Y', file: 'a.sysml' }, { fqn: 'B::X', file: 'b.sysml' }]);
  });

  it('takes absolute paths from the engine, and sorts problems in model order', () => {
    const diagnostics = readDiagnostics(JSON.parse(readFileSync(join(__dirname, 'fixtures/diagnostics.json'), 'utf8')))!;
    const files = modelFiles(index, diagnostics);
    expect(files.map((f) => f.path)).toEqual(['/m/drone.sysml', '/m/parts.sysml', '/m/behaviour.sysml']);
    expect(sortedProblems(files, diagnostics).map((d) => `${d.relativePath}:${d.line}:${d.column}:${d.severity}`)).toEqual([
      'drone.sysml:3:1:error',
      'drone.sysml:3:1:warning',
      'drone.sysml:9:2:error',
      'parts.sysml:1:5:hint',
    ]);
  });
});

describe('placing boxes', () => {
  it('without a layout, every box is placed and containers hold what they contain', () => {
    const spec = generalDiagram(graph);
    const { placed } = placeBoxes(spec.boxes, quickPlacement(spec), { free: new Map(), inner: new Map(), sizes: new Map() });
    const boxes = allBoxes(spec.boxes);
    expect(Object.keys(placed).sort()).toEqual(boxes.map((b) => b.id).sort());
    for (const c of boxes.filter((b) => b.container)) {
      for (const child of c.children) {
        const p = placed[child.id]!;
        const q = placed[c.id]!;
        expect(p.x >= q.x && p.y >= q.y && p.x + p.width <= q.x + q.width && p.y + p.height <= q.y + q.height).toBe(true);
      }
    }
  });

  it('saved boxes keep their place and unsaved ones go below the lowest saved box', () => {
    const spec = behaviourDiagram(graph, 'activity', 'Behaviour::Deliver');
    const auto = quickPlacement(spec);
    const saved = { free: new Map([['Behaviour::Deliver::load', { x: 500, y: 700 }]]), inner: new Map(), sizes: new Map() };
    const { placed, unsaved } = placeBoxes(spec.boxes, auto, saved);
    expect(placed['Behaviour::Deliver::load']).toMatchObject({ x: 500, y: 700 });
    expect([...unsaved].sort()).toEqual(['Behaviour::Deliver::fly', 'Behaviour::Deliver::split']);
    for (const id of unsaved) expect(placed[id]!.y).toBeGreaterThanOrEqual(700 + placed['Behaviour::Deliver::load']!.height + 40);
  });
});

describe('the quick placement drawn before the layout answers', () => {
  // Boxes of one level must not overlap, and each must lie inside the
  // container that holds it.
  const overlaps = (a: Placed, b: Placed): boolean => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
  const nested = readGraph({
    nodes: [
      { id: 'Outer', name: 'Outer', kind: 'package', parentId: '' },
      { id: 'Outer::Inner', name: 'Inner', kind: 'package', parentId: 'Outer' },
      ...Array.from({ length: 7 }, (_, i) => ({ id: `Outer::Inner::D${i}`, name: `D${i}`, kind: 'block', parentId: 'Outer::Inner' })),
      { id: 'Outer::Loose', name: 'Loose', kind: 'block', parentId: 'Outer' },
      { id: 'Top', name: 'Top', kind: 'block', parentId: '' },
    ],
    edges: [{ id: 'e1', source: 'Outer::Inner::D0', target: 'Outer::Inner::D1', kind: 'composition' }],
  })!;
  it.each([
    ['a general diagram in package containers', generalDiagram(graph)],
    ['nested packages beside loose boxes', generalDiagram(nested)],
    ['a flat activity diagram', behaviourDiagram(graph, 'activity', 'Behaviour::Deliver')],
    ['a state diagram', behaviourDiagram(graph, 'state', 'Behaviour::FlightModes')],
  ])('%s: every box placed, none on another, each inside its container', (_name, spec) => {
    const placed = quickPlacement(spec);
    const boxes = allBoxes(spec.boxes);
    expect(Object.keys(placed).sort()).toEqual(boxes.map((b) => b.id).sort());
    const level = (siblings: Box[]): void => {
      for (const [i, a] of siblings.entries()) for (const b of siblings.slice(i + 1)) expect(overlaps(placed[a.id]!, placed[b.id]!), `${a.id} on ${b.id}`).toBe(false);
      for (const b of siblings) {
        for (const c of b.children) {
          const p = placed[c.id]!;
          const q = placed[b.id]!;
          expect(p.x >= q.x && p.y >= q.y + headerOf(b) && p.x + p.width <= q.x + q.width && p.y + p.height <= q.y + q.height, `${c.id} inside ${b.id}`).toBe(true);
        }
        level(b.children);
      }
    };
    level(spec.boxes);
  });

  it('saved boxes keep their place over it', () => {
    const spec = generalDiagram(nested);
    const saved = { free: new Map([['Top', { x: 900, y: 40 }]]), inner: new Map([['Outer::Loose', { x: 30, y: 300 }]]), sizes: new Map() };
    const { placed } = placeBoxes(spec.boxes, quickPlacement(spec), saved);
    expect(placed['Top']).toMatchObject({ x: 900, y: 40 });
    expect(placed['Outer::Loose']).toMatchObject({ x: placed['Outer']!.x + 30, y: placed['Outer']!.y + 300 });
  });
});

describe('a box moved down inside its package', () => {
  // The package grows to hold the moved box's port squares and the labels
  // under them, not only the box.
  const ported = readGraph({
    nodes: [
      { id: 'P', name: 'P', kind: 'package', parentId: '' },
      { id: 'P::A', name: 'A', kind: 'block', parentId: 'P', ports: ['supplyVoltageIn', 'telemetryDataOut', 'commandBusIn', 'groundReturn'].map((name) => ({ name })) },
      { id: 'P::B', name: 'B', kind: 'block', parentId: 'P' },
    ],
    edges: [],
  })!;
  const spec = generalDiagram(ported);
  const auto = quickPlacement(spec);
  it.each([
    ['to the bottom of its package', 0],
    ['below the bottom of its package', 120],
  ])('%s: its ports and their labels stay inside', (_name, beyond) => {
    const pkg = auto['P']!;
    const a = auto['P::A']!;
    const y = pkg.height - a.height - CONTAINER_INSET + beyond;
    const saved = { free: new Map([['P', { x: pkg.x, y: pkg.y }]]), inner: new Map([['P::A', { x: a.x - pkg.x, y }], ['P::B', { x: auto['P::B']!.x - pkg.x, y: auto['P::B']!.y - pkg.y }]]), sizes: new Map([['P', { width: pkg.width, height: pkg.height }]]) };
    const { placed } = placeBoxes(spec.boxes, auto, saved);
    const p = placed['P']!;
    const moved = placed['P::A']!;
    const node = ported.nodes.find((n) => n.id === 'P::A')!;
    const labels = portLabelBoxes(node, moved);
    expect(labels.length).toBe(4);
    for (const l of labels) expect(l.y + l.height <= p.y + p.height && l.x + l.width <= p.x + p.width, `label at ${l.y + l.height} inside ${p.y + p.height}`).toBe(true);
    expect(moved.y + moved.height + PORT_SIZE / 2).toBeLessThanOrEqual(p.y + p.height);
  });
});

describe('a fully saved arrangement', () => {
  // Every box of the general diagram saved where the automatic layout put
  // it, one box moved away.
  const spec = generalDiagram(graph);
  const auto = placeBoxes(spec.boxes, quickPlacement(spec), { free: new Map(), inner: new Map(), sizes: new Map() }).placed;
  const full = (): Saved => {
    const saved: Saved = { free: new Map(), inner: new Map(), sizes: new Map() };
    const walk = (boxes: Box[], origin: Placed | undefined): void => {
      for (const b of boxes) {
        const p = auto[b.id]!;
        (origin ? saved.inner : saved.free).set(b.id, { x: p.x - (origin?.x ?? 0), y: p.y - (origin?.y ?? 0) });
        if (b.container) saved.sizes.set(b.id, { width: p.width, height: p.height });
        walk(b.children, p);
      }
    };
    walk(spec.boxes, undefined);
    return saved;
  };
  const leaf = allBoxes(spec.boxes).find((b) => !b.container && b.children.length === 0 && spec.boxes.every((r) => r.id !== b.id))!;

  it.each([
    ['every box saved', (s: Saved) => s, true],
    ['a box inside a container without a place', (s: Saved) => (s.inner.delete(leaf.id), s), false],
    ['a top-level box without a place', (s: Saved) => (s.free.delete(spec.boxes[0]!.id), s), false],
    ['nothing saved', () => ({ free: new Map(), inner: new Map(), sizes: new Map() }), false],
  ])('%s: drawn before the layout answers is %s', (_name, edit, want) => {
    expect(everyBoxSaved(spec.boxes, edit(full()))).toBe(want);
  });

  it('is drawn the same before and after the layout answers, so nothing jumps', () => {
    const saved = full();
    saved.inner.set(leaf.id, { x: saved.inner.get(leaf.id)!.x + 300, y: saved.inner.get(leaf.id)!.y + 90 });
    const before = placeBoxes(spec.boxes, {}, saved);
    const after = placeBoxes(spec.boxes, auto, saved);
    expect(before.placed).toEqual(after.placed);
    expect(before.unsaved.size).toBe(0);
  });
});

describe('ports sit on the bottom border', () => {
  const withPorts = (names: string[]) => ({ ...node('Drone::Drone'), id: 'N', ports: names.map((name) => ({ name, type: '', relation: '', conjugated: false })) });
  it.each([
    ['one port in the middle', ['p'], { p: [150, 100] }],
    ['three ports at quarters', ['a', 'b', 'c'], { a: [75, 100], b: [150, 100], c: [225, 100] }],
    ['a later port of the same name wins', ['a', 'b', 'a'], { a: [225, 100], b: [150, 100] }],
  ])('%s', (_name, names, want) => {
    const points = portPoints([withPorts(names)], { N: { x: 0, y: 60, width: 300, height: 40 } });
    const got = Object.fromEntries([...(points.get('N') ?? [])].map(([k, v]) => [k, v]));
    expect(got).toEqual(want);
  });
  it('a node without a place or without ports has none', () => {
    expect(portPoints([withPorts(['p'])], {}).size).toBe(0);
    expect(portPoints([withPorts([])], { N: { x: 0, y: 0, width: 10, height: 10 } }).size).toBe(0);
  });
});
