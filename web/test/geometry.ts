// Geometry checks shared by the layout and routing tests.
import type { Placed } from '../src/routing/protocol';

// Whether (x, y) lies on the border of p, within half a unit.
export const onBorder = ([x, y]: [number, number], p: Placed): boolean =>
  x >= p.x - 0.5 && x <= p.x + p.width + 0.5 && y >= p.y - 0.5 && y <= p.y + p.height + 0.5 &&
  (Math.abs(x - p.x) < 0.5 || Math.abs(x - p.x - p.width) < 0.5 || Math.abs(y - p.y) < 0.5 || Math.abs(y - p.y - p.height) < 0.5);
