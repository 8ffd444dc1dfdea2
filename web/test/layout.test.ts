// The layout worker's translation to ELK and back, run through ELK itself:
// a small diagram is laid out whole, a large one container by container,
// and either way the routes come back in the page's absolute coordinates.
import ELK from 'elkjs/lib/elk.bundled.js';
import { describe, expect, it } from 'vitest';
import { elkGraph, readElk, WHOLE_LAYOUT_LIMIT, type ElkShape } from '../src/routing/elk';
import { onBorder } from './geometry';
import type { LayoutBox, LayoutLink, LayoutRequest, Placed } from '../src/routing/protocol';

// Containers of boxes in a chain, and a link from the last box of each
// container to the first of the next.
function chains(containers: number, perContainer: number): LayoutRequest {
  const boxes: LayoutBox[] = [];
  const links: LayoutLink[] = [];
  for (let c = 0; c < containers; c++) {
    const children = Array.from({ length: perContainer }, (_, i) => ({ id: `C${c}::B${i}`, width: 160, height: 60 }));
    boxes.push({ id: `C${c}`, width: 230, height: 80, headerHeight: 34, children });
    for (let i = 1; i < perContainer; i++) links.push({ id: `C${c}:${i}`, source: `C${c}::B${i - 1}`, target: `C${c}::B${i}` });
    if (c > 0) links.push({ id: `across:${c}`, source: `C${c - 1}::B${perContainer - 1}`, target: `C${c}::B0` });
  }
  return { type: 'layout', revision: 1, direction: 'DOWN', boxes, links };
}

describe('layout through ELK', () => {
  const elk = new ELK();
  it.each([
    ['a small diagram is laid out whole and every link routed', chains(2, 5), true],
    ['a large diagram is laid out container by container; links between containers are left straight', chains(3, 40), false],
  ])('%s', async (_name, req, whole) => {
    expect(3 + 3 * 40 > WHOLE_LAYOUT_LIMIT && 2 + 2 * 5 <= WHOLE_LAYOUT_LIMIT).toBe(true);
    const { boxes, routes } = readElk((await elk.layout(elkGraph(req) as Parameters<typeof elk.layout>[0])) as unknown as ElkShape);
    for (const l of req.links) {
      const r = routes[l.id];
      if (l.id.startsWith('across:') && !whole) {
        expect(r, l.id).toBeUndefined();
        continue;
      }
      expect(r, l.id).toBeDefined();
      expect(onBorder(r![0]!, boxes[l.source]!), `${l.id} starts on its source`).toBe(true);
      expect(onBorder(r![r!.length - 1]!, boxes[l.target]!), `${l.id} ends on its target`).toBe(true);
    }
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
    const { boxes } = readElk((await elk.layout(elkGraph(chains(3, 40)) as Parameters<typeof elk.layout>[0])) as unknown as ElkShape);
    expect(boxes['C0::B1']!.y).toBeGreaterThan(boxes['C0::B0']!.y);
  });
});
