// The layout worker's translation to ELK and back, run through ELK itself:
// a small diagram is laid out whole, a large one container by container
// with links between containers routed in pieces, and either way every
// link comes back routed in the page's absolute coordinates.
import ELK from 'elkjs/lib/elk.bundled.js';
import { describe, expect, it } from 'vitest';
import { elkGraph, readElk, WHOLE_LAYOUT_LIMIT, type ElkShape } from '../src/routing/elk';
import { crosses, onBorder } from './geometry';
import type { LayoutBox, LayoutLink, LayoutRequest, Placed } from '../src/routing/protocol';

// Containers of boxes in a chain, and a link from the last box of each
// container to the first of the next.
// (and, with `back`, from the first box of each container to the second
// of the one before: links that leave and enter containers the other way).
function chains(containers: number, perContainer: number, back = false, direction: 'DOWN' | 'RIGHT' = 'DOWN'): LayoutRequest {
  const boxes: LayoutBox[] = [];
  const links: LayoutLink[] = [];
  for (let c = 0; c < containers; c++) {
    const children = Array.from({ length: perContainer }, (_, i) => ({ id: `C${c}::B${i}`, width: 160, height: 60 }));
    boxes.push({ id: `C${c}`, width: 230, height: 80, headerHeight: 34, children });
    for (let i = 1; i < perContainer; i++) links.push({ id: `C${c}:${i}`, source: `C${c}::B${i - 1}`, target: `C${c}::B${i}` });
    if (c > 0) links.push({ id: `across:${c}`, source: `C${c - 1}::B${perContainer - 1}`, target: `C${c}::B0` });
    if (c > 0 && back) links.push({ id: `back:${c}`, source: `C${c}::B0`, target: `C${c - 1}::B1` });
  }
  return { type: 'layout', revision: 1, direction, boxes, links };
}

// A container nested in another, with links into it from outside.
function nested(): LayoutRequest {
  const inner = Array.from({ length: 60 }, (_, i) => ({ id: `O::I::B${i}`, width: 160, height: 60 }));
  const loose = Array.from({ length: 45 }, (_, i) => ({ id: `L${i}`, width: 160, height: 60 }));
  const links: LayoutLink[] = [
    ...inner.slice(1).map((b, i) => ({ id: `in:${i}`, source: inner[i]!.id, target: b.id })),
    ...loose.slice(0, 5).map((b, i) => ({ id: `down:${i}`, source: b.id, target: inner[i * 7]!.id })),
    { id: 'up', source: inner[59]!.id, target: 'L44' },
  ];
  return { type: 'layout', revision: 1, direction: 'DOWN', boxes: [{ id: 'O', width: 230, height: 80, headerHeight: 34, children: [{ id: 'O::I', width: 230, height: 80, headerHeight: 34, children: inner }] }, ...loose], links };
}

const laidOut = async (elk: InstanceType<typeof ELK>, req: LayoutRequest) => {
  const { graph, pieces } = elkGraph(req);
  return readElk((await elk.layout(graph as Parameters<typeof elk.layout>[0])) as unknown as ElkShape, pieces);
};

describe('layout through ELK', () => {
  const elk = new ELK();
  it.each([
    ['a small diagram, laid out whole', chains(2, 5)],
    ['a large diagram, container by container', chains(3, 40)],
    ['a large diagram with links between containers both ways', chains(3, 40, true)],
    ['a large diagram laid out to the right', chains(3, 40, true, 'RIGHT')],
    ['a container in a container, with links from boxes outside both', nested()],
  ])('%s: every link routed from its source to its target, across no box, in horizontal and vertical segments', async (_name, req) => {
    expect(3 + 3 * 40 > WHOLE_LAYOUT_LIMIT && 2 + 2 * 5 <= WHOLE_LAYOUT_LIMIT && 2 + 60 + 45 > WHOLE_LAYOUT_LIMIT).toBe(true);
    const { boxes, routes } = await laidOut(elk, req);
    const leaves = Object.keys(boxes).filter((id) => id.includes('::B') || id.startsWith('L'));
    for (const l of req.links) {
      const r = routes[l.id];
      expect(r, l.id).toBeDefined();
      expect(onBorder(r![0]!, boxes[l.source]!), `${l.id} starts on its source`).toBe(true);
      expect(onBorder(r![r!.length - 1]!, boxes[l.target]!), `${l.id} ends on its target`).toBe(true);
      for (let i = 1; i < r!.length; i++) {
        const [a, b] = [r![i - 1]!, r![i]!];
        expect(Math.abs(a[0] - b[0]) < 0.5 || Math.abs(a[1] - b[1]) < 0.5, `${l.id}: ${JSON.stringify([a, b])} is slanted`).toBe(true);
        for (const id of leaves) if (id !== l.source && id !== l.target) expect(crosses(a, b, boxes[id]!), `${l.id} crosses ${id}`).toBe(false);
      }
    }
    // Only the diagram's own links come back.
    expect(Object.keys(routes).sort()).toEqual(req.links.map((l) => l.id).sort());
    // Containers hold their boxes.
    for (const c of req.boxes) {
      const q = boxes[c.id]!;
      for (const b of c.children ?? []) {
        const p = boxes[b.id]!;
        expect(p.x >= q.x && p.y >= q.y && p.x + p.width <= q.x + q.width && p.y + p.height <= q.y + q.height, b.id).toBe(true);
      }
    }
  });

  it('a large diagram keeps the direction inside its containers', async () => {
    const { boxes } = await laidOut(elk, chains(3, 40));
    expect(boxes['C0::B1']!.y).toBeGreaterThan(boxes['C0::B0']!.y);
  });
});

describe('boxes inside a container', () => {
  const elk = new ELK();
  // The demonstration model's climate package: a unit made of a heater and
  // a sensor, beside unrelated boxes.
  const climate: LayoutRequest = {
    type: 'layout',
    revision: 1,
    direction: 'DOWN',
    boxes: [
      {
        id: 'C',
        width: 230,
        height: 52,
        headerHeight: 34,
        children: [
          { id: 'Unit', width: 241.8, height: 122 },
          { id: 'Heater', width: 230, height: 104 },
          { id: 'Sensor', width: 230, height: 104 },
          { id: 'Command', width: 230, height: 88 },
        ],
      },
    ],
    links: [
      { id: 'heater', source: 'Unit', target: 'Heater' },
      { id: 'sensor', source: 'Unit', target: 'Sensor' },
    ],
  };
  it('keep the diagram’s spacing between layers, and the inset below the title rule', async () => {
    const { boxes } = await laidOut(elk, climate);
    const unit = boxes['Unit']!;
    for (const id of ['Heater', 'Sensor']) expect(boxes[id]!.y - (unit.y + unit.height), id).toBeGreaterThanOrEqual(60);
    for (const id of ['Unit', 'Command']) expect(boxes[id]!.y - boxes['C']!.y, id).toBeGreaterThanOrEqual(34 + 28);
  });
});
