// Connector routing around placed boxes, through the real router: routes
// are orthogonal, end on their boxes (or exactly on their ports), and never
// run through a leaf box; containers are not obstacles. Then which route
// the page draws once boxes move, and the build check that keeps the
// router out of every script but the routing worker, and ELK out of every
// script but the layout worker.
import { AvoidLib, type Avoid } from 'libavoid-js';
import { beforeAll, describe, expect, it, vi } from 'vitest';
import { routeLinks } from '../src/routing/avoid';
import type { LayoutBox, LayoutLink, Placed } from '../src/routing/protocol';
import { currentRoutes, layoutState, type LayoutState, type RouteSet } from '../src/routing/routed';
import { crosses, onBorder } from './geometry';
// @ts-expect-error: a plain ES module without type declarations
import { hasLayoutCode, hasRouterCode, inlinedWasmCopies } from '../scripts/check-dist.mjs';

type Pt = [number, number];
const box = (x: number, y: number, width = 100, height = 60): Placed => ({ x, y, width, height });

const segments = (r: Pt[]): [Pt, Pt][] => r.slice(1).map((p, i) => [r[i]!, p]);

interface Case {
  name: string;
  boxes: LayoutBox[];
  placed: Record<string, Placed>;
  links: LayoutLink[];
}
const leaf = (id: string, ports?: LayoutBox['ports']): LayoutBox => ({ id, width: 100, height: 60, ports });

const cases: Case[] = [
  {
    name: 'a box between the two ends is gone around',
    boxes: [leaf('A'), leaf('M'), leaf('B')],
    placed: { A: box(0, 0), M: box(200, -20, 100, 100), B: box(400, 0) },
    links: [{ id: 'l', source: 'A', target: 'B' }],
  },
  {
    name: 'a row of boxes under the straight line between two ends',
    boxes: [leaf('A'), leaf('M1'), leaf('M2'), leaf('B')],
    placed: { A: box(0, 0), M1: box(0, 150), M2: box(0, 300), B: box(0, 450) },
    links: [{ id: 'l', source: 'A', target: 'B' }],
  },
  {
    name: 'ports on the bottom border, with a box between',
    boxes: [leaf('A', [{ id: 'A.p', x: 50, y: 60 }]), leaf('M'), leaf('B', [{ id: 'B.p', x: 20, y: 60 }])],
    placed: { A: box(0, 0), M: box(150, 0), B: box(300, 0) },
    links: [{ id: 'l', source: 'A', target: 'B', sourcePort: 'A.p', targetPort: 'B.p' }],
  },
  {
    name: 'a port on the middle of a side, and a link to the box beside it',
    boxes: [leaf('A', [{ id: 'A.p', x: 50, y: 60 }]), leaf('M'), leaf('B')],
    placed: { A: box(0, 0), M: box(150, 0), B: box(300, 0) },
    links: [
      { id: 'l', source: 'A', target: 'B', sourcePort: 'A.p' },
      { id: 'k', source: 'A', target: 'B' },
    ],
  },
  {
    name: 'more links at one box than it has sides, and several at one port',
    boxes: [leaf('H', [{ id: 'H.p', x: 30, y: 60 }]), ...['N', 'E', 'S', 'W', 'F'].map((id) => leaf(id))],
    placed: { H: box(300, 300), N: box(300, 0), E: box(600, 300), S: box(300, 600), W: box(0, 300), F: box(600, 600) },
    links: [
      ...['N', 'E', 'S', 'W', 'F'].map((id) => ({ id: `H-${id}`, source: 'H', target: id })),
      { id: 'p-S', source: 'H', target: 'S', sourcePort: 'H.p' },
      { id: 'p-F', source: 'H', target: 'F', sourcePort: 'H.p' },
    ],
  },
  {
    name: 'a container is no obstacle: the link reaches a box inside it',
    boxes: [leaf('A'), { id: 'C', width: 300, height: 200, children: [leaf('C::X'), leaf('C::Y')] }],
    placed: { A: box(0, 0), C: box(200, -60, 400, 200), 'C::X': box(250, 0), 'C::Y': box(450, 0) },
    links: [{ id: 'l', source: 'A', target: 'C::Y' }],
  },
  {
    // The demonstration model's climate package as the page placed it: a
    // box 20 units above two others, closer than the room the router keeps
    // around each, so it found no way and answered a line from middle to
    // middle, across both boxes' text.
    name: 'boxes too close for the router to pass between',
    boxes: [
      {
        id: 'C',
        width: 1047.8,
        height: 330,
        headerHeight: 34,
        children: [
          { id: 'Unit', width: 241.8, height: 122, ports: [{ id: 'Unit.command', x: 120.9, y: 122 }] },
          { id: 'Heater', width: 230, height: 104, ports: [{ id: 'Heater.power', x: 115, y: 104 }] },
          { id: 'Sensor', width: 230, height: 104, ports: [{ id: 'Sensor.output', x: 115, y: 104 }] },
          { id: 'Command', width: 230, height: 88 },
          { id: 'Power', width: 230, height: 88 },
          { id: 'ReadingPort', width: 230, height: 124 },
          { id: 'Reading', width: 230, height: 88 },
        ],
      },
    ],
    placed: {
      C: box(48, 48, 1047.8, 330),
      Unit: box(826, 104, 241.8, 122),
      Heater: box(576, 246, 230, 104),
      Sensor: box(826, 246, 230, 104),
      Command: box(576, 120, 230, 88),
      Power: box(76, 120, 230, 88),
      ReadingPort: box(326, 102, 230, 124),
      Reading: box(326, 246, 230, 88),
    },
    links: [
      { id: 'reading', source: 'ReadingPort', target: 'Reading' },
      { id: 'heater', source: 'Unit', target: 'Heater' },
      { id: 'sensor', source: 'Unit', target: 'Sensor' },
    ],
  },
  {
    // Each package's links are routed apart from the rest; a box that lies
    // inside a package's border without belonging to it is still gone
    // around.
    name: 'two packages, a box lying inside one, links inside each',
    boxes: [
      { id: 'P', width: 700, height: 260, children: [leaf('P::A'), leaf('P::B')] },
      { id: 'Q', width: 700, height: 260, children: [leaf('Q::A'), leaf('Q::B')] },
      { id: 'M', width: 120, height: 140 },
    ],
    placed: {
      P: box(0, 0, 700, 260),
      'P::A': box(40, 60),
      'P::B': box(500, 60),
      M: box(270, 40, 120, 140),
      Q: box(0, 400, 700, 260),
      'Q::A': box(40, 460),
      'Q::B': box(500, 460),
    },
    links: [
      { id: 'p', source: 'P::A', target: 'P::B' },
      { id: 'q', source: 'Q::A', target: 'Q::B' },
    ],
  },
  {
    // Its package's router knows only the boxes that reach into the
    // package: a way around that leaves the package's border is found
    // again among all boxes.
    name: 'a box reaching out of its package, and boxes outside where the way around it goes',
    boxes: [{ id: 'P', width: 500, height: 100, children: [leaf('P::A'), leaf('P::B'), leaf('P::C')] }, leaf('X'), leaf('Y')],
    placed: { P: box(0, 0, 500, 100), 'P::A': box(10, 20), 'P::B': box(390, 20), 'P::C': box(200, -100, 100, 300), X: box(150, -115, 200, 10), Y: box(150, 205, 200, 10) },
    links: [{ id: 'l', source: 'P::A', target: 'P::B' }],
  },
  {
    name: 'two packages whose borders overlap',
    boxes: [
      { id: 'P', width: 400, height: 200, children: [leaf('P::A'), leaf('P::B')] },
      { id: 'Q', width: 400, height: 200, children: [leaf('Q::A'), leaf('Q::B')] },
    ],
    placed: { P: box(0, 0, 400, 200), 'P::A': box(20, 40), 'P::B': box(260, 40), Q: box(200, 100, 400, 200), 'Q::A': box(240, 180), 'Q::B': box(480, 180) },
    links: [
      { id: 'p', source: 'P::A', target: 'Q::B' },
      { id: 'q', source: 'Q::A', target: 'P::A' },
      { id: 'pp', source: 'P::A', target: 'P::B' },
      { id: 'qq', source: 'Q::A', target: 'Q::B' },
    ],
  },
];

const leafIds = (list: LayoutBox[]): string[] => list.flatMap((b) => (b.children?.length ? leafIds(b.children) : [b.id]));

// A model's packages stacked as the layout places them: each a grid of
// boxes with a chain of links, a link back every third box, and links from
// one package's last box to the next one's first and back.
function packages(count: number): Case {
  const boxes: LayoutBox[] = [];
  const placed: Record<string, Placed> = {};
  const links: LayoutLink[] = [];
  for (let k = 0; k < count; k++) {
    const id = (i: number): string => `P${k}::D${i}`;
    const children = Array.from({ length: 9 }, (_, i) => leaf(id(i)));
    boxes.push({ id: `P${k}`, width: 700, height: 520, headerHeight: 34, children });
    placed[`P${k}`] = box(0, k * 600, 700, 520);
    children.forEach((c, i) => (placed[c.id] = box(40 + (i % 3) * 230, k * 600 + 70 + Math.floor(i / 3) * 150)));
    for (let i = 1; i < 9; i++) links.push({ id: `${id(i - 1)}>${id(i)}`, source: id(i - 1), target: id(i) });
    for (let i = 2; i < 9; i += 3) links.push({ id: `${id(i)}>${id(i - 2)}`, source: id(i), target: id(i - 2) });
    if (k + 1 < count) {
      links.push({ id: `${id(8)}>P${k + 1}`, source: id(8), target: `P${k + 1}::D0` });
      links.push({ id: `P${k + 1}>${id(0)}`, source: `P${k + 1}::D4`, target: id(0) });
    }
  }
  return { name: 'packages', boxes, placed, links };
}

// Whether two routes run side by side closer than the room the router
// keeps between parallel connectors.
function sideBySide(a: Pt[], b: Pt[]): boolean {
  return segments(a).some(([p, q]) =>
    segments(b).some(([s, t]) => {
      const across = p[0] === q[0] ? 0 : 1;
      if ((s[0] === t[0] ? 0 : 1) !== across || Math.abs(p[across] - s[across]) >= 7.5) return false;
      const along = 1 - across;
      return Math.min(Math.max(p[along], q[along]), Math.max(s[along], t[along])) - Math.max(Math.min(p[along], q[along]), Math.min(s[along], t[along])) > 0.5;
    }),
  );
}

describe('routing around boxes', () => {
  let avoid: Avoid;
  // The router writes its complaints through the console.error it found
  // when it loaded: what it says from then on is heard here.
  const heard: unknown[][] = [];
  beforeAll(async () => {
    const write = console.error;
    console.error = (...args: unknown[]) => {
      heard.push(args);
      write(...args);
    };
    try {
      await AvoidLib.load();
    } finally {
      console.error = write;
    }
    avoid = AvoidLib.getInstance();
  });

  it.each(cases)('$name', ({ boxes, placed, links }) => {
    // The router reports a connector it could not attach on the console
    // and routes it anyhow; the page treats console errors as faults.
    const complaints = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const routes = routeLinks(avoid, boxes, placed, links);
    complaints.mockRestore();
    expect(complaints.mock.calls).toEqual([]);
    const leaves = leafIds(boxes);
    for (const l of links) {
      const r = routes[l.id]!;
      expect(r, l.id).toBeDefined();
      expect(r.length).toBeGreaterThanOrEqual(2);
      for (const [a, b] of segments(r)) {
        expect(a[0] === b[0] || a[1] === b[1], `segment ${a} → ${b} is not orthogonal`).toBe(true);
        for (const id of leaves) expect(crosses(a, b, placed[id]!), `segment ${a} → ${b} crosses ${id}`).toBe(false);
      }
      expect(onBorder(r[0]!, placed[l.source]!)).toBe(true);
      expect(onBorder(r[r.length - 1]!, placed[l.target]!)).toBe(true);
      const port = (box: string, id: string | undefined): Pt | undefined => {
        const p = id ? boxes.find((b) => b.id === box)?.ports?.find((q) => q.id === id) : undefined;
        return p ? [placed[box]!.x + p.x, placed[box]!.y + p.y] : undefined;
      };
      const from = port(l.source, l.sourcePort);
      const to = port(l.target, l.targetPort);
      if (from) {
        expect(r[0]).toEqual(from);
        expect(r[1]![1]).toBeGreaterThan(from[1]);
      }
      if (to) expect(r[r.length - 1]).toEqual(to);
    }
  });

  it('puts a port a hair past its box border onto the border, without a complaint', () => {
    // The router takes a shape's height as its bottom less its top, which
    // can come out a hair short of the height the port was put at; and a
    // placed height from the layout's sums can too.
    for (const [y, height] of [
      [123.7, 104],
      [0, 103.99999],
    ] as const) {
      heard.length = 0;
      const boxes = [leaf('A', [{ id: 'A.p', x: 50, y: 104 }]), leaf('B')];
      const placed = { A: box(0, y, 100, height), B: box(300, 0, 100, 104) };
      const routes = routeLinks(avoid, boxes, placed, [{ id: 'l', source: 'A', target: 'B', sourcePort: 'A.p' }]);
      expect(heard).toEqual([]);
      const r = routes['l']!;
      expect(Math.abs(r[0]![0] - 50) + Math.abs(r[0]![1] - y - 104)).toBeLessThan(0.01);
    }
  });

  // The links inside each package are routed apart from the others; a
  // link across packages that comes to run beside one of them is routed
  // with that package's links, and the router keeps them apart.
  it('keeps every connector of a diagram of packages apart from the others', () => {
    const { boxes, placed, links } = packages(4);
    const routes = routeLinks(avoid, boxes, placed, links);
    expect(Object.keys(routes).sort()).toEqual(links.map((l) => l.id).sort());
    const ids = Object.keys(routes);
    const close = ids.flatMap((a, i) => ids.slice(i + 1).filter((b) => sideBySide(routes[a]!, routes[b]!)).map((b) => `${a} / ${b}`));
    expect(close).toEqual([]);
    for (const r of Object.values(routes)) for (const [a, b] of segments(r)) for (const id of leafIds(boxes)) expect(crosses(a, b, placed[id]!), `${a} → ${b} crosses ${id}`).toBe(false);
  });

  it('leaves out a link whose box is not placed, and routes the others', () => {
    const routes = routeLinks(avoid, [leaf('A'), leaf('B')], { A: box(0, 0), B: box(300, 0) }, [
      { id: 'gone', source: 'A', target: 'Z' },
      { id: 'kept', source: 'A', target: 'B' },
    ]);
    expect(Object.keys(routes)).toEqual(['kept']);
  });
});

describe('the route drawn for a connector', () => {
  const placed = { A: box(0, 0), B: box(300, 0) };
  const edges = [{ id: 'l', source: 'A', target: 'B' }];
  const routedHere: RouteSet = { boxes: placed, routes: { l: [[100, 30], [300, 30]] } };
  const elkHere: RouteSet = { boxes: placed, routes: { l: [[50, 60], [50, 90], [350, 90], [350, 60]] } };
  const movedB = { ...placed, B: box(300, 200) };
  it.each([
    ['the router\'s route comes before ELK\'s', placed, [routedHere, elkHere], routedHere.routes.l],
    ['without the router\'s answer, ELK\'s route', placed, [undefined, elkHere], elkHere.routes.l],
    ['an end moved since: straight', movedB, [routedHere, elkHere], undefined],
    ['the router answered for the new places', movedB, [{ boxes: movedB, routes: { l: [[1, 1], [2, 1]] } }, elkHere], [[1, 1], [2, 1]]],
    ['a router route without that connector falls back to ELK', placed, [{ boxes: placed, routes: {} }, elkHere], elkHere.routes.l],
  ] as [string, Record<string, Placed>, (RouteSet | undefined)[], Pt[] | undefined][])('%s', (_, at, sets, want) => {
    expect(currentRoutes(edges, at, sets).l).toEqual(want);
  });
});

describe('what the diagram says of its connectors', () => {
  const none = { allSaved: false, routed: false, routing: false, laying: false, straight: false };
  it.each([
    ['the layout still working', { laying: true }, 'pending'],
    ['the layout answered, the router still asked', { routing: true }, 'done'],
    ['the layout gave up', { straight: true }, 'straight'],
    ['every box saved, routed', { allSaved: true, routed: true, laying: true }, 'done'],
    ['every box saved, the layout answered first, the router still asked', { allSaved: true, routing: true }, 'pending'],
    ['every box saved, the router failed, the layout answered', { allSaved: true }, 'done'],
    ['every box saved, the router failed, the layout gave up', { allSaved: true, straight: true }, 'straight'],
  ] as [string, Partial<typeof none>, LayoutState][])('%s', (_, s, want) => {
    expect(layoutState({ ...none, ...s })).toBe(want);
  });
});

describe('router code in built scripts', () => {
  const banner = '/*! Kavor front end. Its scripts bundle parts of: libavoid-js 0.5.0 (LGPL-2.1-or-later). */';
  it.each([
    ['a banner that only names the package', `${banner}const a=1;`, false],
    ['the router\'s classes', `${banner}class ShapeConnectionPin{}`, true],
    ['its inlined WebAssembly', `${banner}new URL("data:application/wasm;base64,AGFzbQ")`, true],
    ['its WebAssembly file by name', `${banner}fetch("libavoid.wasm")`, true],
  ])('%s', (_, source, want) => {
    expect(hasRouterCode(source)).toBe(want);
  });

  // Each worker compiles the whole of its script: ELK's bundle (1.6 MB)
  // belongs in the layout worker's only.
  it.each([
    ['a banner that only names the package', '/*! Kavor front end. Its scripts bundle parts of: elkjs 0.9.3 (EPL-2.0). */const a=1;', false],
    ['ELK\'s layout algorithms', `${banner}const o="org.eclipse.elk.layered.spacing";`, true],
  ])('ELK\'s code: %s', (_, source, want) => {
    expect(hasLayoutCode(source)).toBe(want);
  });

  it.each([
    ['no WebAssembly', `${banner}const a=1;`, 0],
    ['the module passed to the router', `${banner}const u="data:application/wasm;base64,AGFzbQ";`, 1],
    ['the package naming its own copy too', `${banner}const u="data:application/wasm;base64,AGFzbQ";new URL("data:application/wasm;base64,AGFzbQ")`, 2],
  ])('WebAssembly copies: %s', (_, source, want) => {
    expect(inlinedWasmCopies(source)).toBe(want);
  });
});
