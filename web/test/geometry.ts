// Geometry checks shared by the layout and routing tests.
import type { Placed } from '../src/routing/protocol';

// Whether (x, y) lies on the border of p, within half a unit.
export const onBorder = ([x, y]: [number, number], p: Placed): boolean =>
  x >= p.x - 0.5 && x <= p.x + p.width + 0.5 && y >= p.y - 0.5 && y <= p.y + p.height + 0.5 &&
  (Math.abs(x - p.x) < 0.5 || Math.abs(x - p.x - p.width) < 0.5 || Math.abs(y - p.y) < 0.5 || Math.abs(y - p.y - p.height) < 0.5);

// Whether the segment a-b passes through the inside of p (touching its
// border does not count).
export function crosses([ax, ay]: [number, number], [bx, by]: [number, number], p: Placed): boolean {
  const [x0, x1] = [Math.min(ax, bx), Math.max(ax, bx)];
  const [y0, y1] = [Math.min(ay, by), Math.max(ay, by)];
  return x1 > p.x + 0.5 && x0 < p.x + p.width - 0.5 && y1 > p.y + 0.5 && y0 < p.y + p.height - 0.5;
}
