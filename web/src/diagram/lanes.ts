// Activity lanes as bands behind the diagram: one column per lane, around
// the boxes of that lane, in the lanes' order. Boxes without a lane (forks
// and joins between lanes) belong to no band. Bands follow the boxes when
// they are moved, and two neighbours never overlap: they meet half-way.
import type { Placed } from '../routing/protocol';
import { allBoxes, type DiagramSpec } from './views';

export const LANE_MARGIN = 24;
export const LANE_HEADER = 40;

export interface LaneBand {
  lane: string;
  x: number;
  y: number;
  width: number;
  height: number;
}

export function laneBands(spec: DiagramSpec, placed: Record<string, Placed>): LaneBand[] {
  if (!spec.lanes.length) return [];
  const drawn = allBoxes(spec.boxes).filter((b) => placed[b.id]);
  if (!drawn.length) return [];
  const top = Math.min(...drawn.map((b) => placed[b.id]!.y)) - LANE_HEADER;
  const bottom = Math.max(...drawn.map((b) => placed[b.id]!.y + placed[b.id]!.height)) + LANE_MARGIN;
  const spans: { lane: string; lo: number; hi: number }[] = [];
  for (const lane of spec.lanes) {
    const own = drawn.filter((b) => b.node.lane === lane).map((b) => placed[b.id]!);
    if (!own.length) continue;
    spans.push({ lane, lo: Math.min(...own.map((p) => p.x)) - LANE_MARGIN, hi: Math.max(...own.map((p) => p.x + p.width)) + LANE_MARGIN });
  }
  for (let i = 0; i + 1 < spans.length; i++) {
    const a = spans[i]!;
    const b = spans[i + 1]!;
    if (a.hi > b.lo) {
      const mid = (a.hi + b.lo) / 2;
      a.hi = mid;
      b.lo = mid;
    }
  }
  return spans.map((s) => ({ lane: s.lane, x: s.lo, y: top, width: Math.max(s.hi - s.lo, 0), height: bottom - top }));
}
