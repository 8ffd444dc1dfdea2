// Moving a box by hand: which connectors follow it and where they run
// while the pointer moves, before the diagram is drawn again.
import { describe, expect, it } from 'vitest';
import { edgePoints, holdDrawing, holdWhilePressed, releaseDrawing, shifted, touching, whenSettled, type Point } from '../src/diagram/drag';
import { readGraph } from '../src/diagram/graph';
import type { Placed } from '../src/routing/protocol';

const graph = readGraph({
  nodes: [
    { id: 'A', name: 'A', kind: 'block' },
    { id: 'B', name: 'B', kind: 'block', ports: [{ name: 'p' }] },
    { id: 'C', name: 'C', kind: 'block' },
  ],
  edges: [
    { id: 'ab', source: 'A', target: 'B', kind: 'composition' },
    { id: 'bc', source: 'B', target: 'C', kind: 'composition', sourcePort: 'p' },
    { id: 'ca', source: 'C', target: 'A', kind: 'specialization' },
  ],
})!;
const edge = (id: string) => graph.edges.find((e) => e.id === id)!;
const places: Record<string, Placed> = {
  A: { x: 0, y: 0, width: 100, height: 50 },
  B: { x: 300, y: 0, width: 100, height: 50 },
  C: { x: 0, y: 300, width: 100, height: 50 },
};
const placeOf = (id: string) => places[id];
const portOf = (box: string, port: string): Point | undefined => (box === 'B' && port === 'p' ? [places.B!.x + 50, places.B!.y + 50] : undefined);

describe('connectors of moved boxes', () => {
  it.each([
    ['one box', ['A'], ['ca', 'ab'], []],
    ['two connected boxes', ['A', 'B'], ['bc', 'ca'], ['ab']],
    ['every box', ['A', 'B', 'C'], [], ['ab', 'bc', 'ca']],
  ])('%s: the others are redrawn, the connectors among them carried', (_name, moved, stretched, carried) => {
    const t = touching(graph.edges, new Set(moved));
    expect(t.stretched.map((e) => e.id).sort()).toEqual([...stretched].sort());
    expect(t.carried.map((e) => e.id).sort()).toEqual([...carried].sort());
  });

  it('a stretched connector runs straight from where the moved box is now to the box that stayed', () => {
    const now = shifted(placeOf, new Set(['A']), 0, 100);
    // A's centre is now (50, 125): the line to B's centre (350, 25) leaves
    // A on its right side and enters B on its left side, a sixth of the
    // way along.
    const [from, to] = edgePoints(edge('ab'), now, portOf)!;
    expect(from![0]).toBeCloseTo(100);
    expect(from![1]).toBeCloseTo(125 - 100 / 6);
    expect(to![0]).toBeCloseTo(300);
    expect(to![1]).toBeCloseTo(25 + 100 / 6);
    expect(places.A).toMatchObject({ x: 0, y: 0 });
  });

  it('a connector at a port of the moved box starts at that port where it is now', () => {
    const moved = new Set(['B']);
    const now = shifted(placeOf, moved, 40, 10);
    const portNow = (b: string, p: string): Point | undefined => {
      const q = portOf(b, p);
      return q && moved.has(b) ? [q[0] + 40, q[1] + 10] : q;
    };
    expect(edgePoints(edge('bc'), now, portNow)![0]).toEqual([390, 60]);
  });

  it('keeps a route it is given, and has no points without both ends', () => {
    const route: Point[] = [[100, 25], [200, 25], [200, 10], [300, 10]];
    expect(edgePoints(edge('ab'), placeOf, portOf, route)).toEqual(route);
    expect(edgePoints(edge('ab'), (id) => (id === 'A' ? places.A : undefined), portOf)).toBeUndefined();
  });
});

// The router's answer for the places before a move must not draw the whole
// diagram while the hand still moves a box: it waits for the drop and is
// drawn then, in the order the answers came.
describe('drawing held during a move', () => {
  it.each([
    ['an answer with no move going on', ['answer a'], ['a']],
    ['an answer during a move', ['lift', 'answer a', 'check', 'drop'], ['check', 'a']],
    ['two answers during a move', ['lift', 'answer a', 'answer b', 'drop', 'check'], ['a', 'b', 'check']],
    ['an answer after the drop', ['lift', 'drop', 'answer a', 'check'], ['a', 'check']],
    ['answers of two moves', ['lift', 'answer a', 'drop', 'lift', 'answer b', 'check', 'drop'], ['a', 'check', 'b']],
    ['a press whose gesture the browser cancels', ['press', 'answer a', 'check', 'lost'], ['check', 'a']],
    ['a press, then its release as well', ['press', 'answer a', 'drop', 'lost', 'answer b'], ['a', 'b']],
    // The box leaves the page while pressed (a live update removed it): the
    // browser tells the document, not the box.
    ['a pressed box taken off the page', ['press', 'answer a', 'check', 'gone', 'answer b'], ['check', 'a', 'b']],
  ])('%s', (_name, steps, want) => {
    const drawn: string[] = [];
    const page = new EventTarget();
    const box = Object.assign(new EventTarget(), { ownerDocument: page });
    for (const s of steps) {
      if (s === 'press') holdWhilePressed(box as Element);
      else if (s === 'lost') box.dispatchEvent(new Event('lostpointercapture'));
      else if (s === 'gone') page.dispatchEvent(new Event('lostpointercapture'));
      else if (s === 'lift') holdDrawing();
      else if (s === 'drop') releaseDrawing();
      else if (s === 'check') drawn.push('check');
      else whenSettled(() => drawn.push(s.slice('answer '.length)));
    }
    expect(drawn).toEqual(want);
  });
});
