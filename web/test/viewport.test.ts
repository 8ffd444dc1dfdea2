// Fit shows the whole diagram, however large: a whole model of thousands
// of boxes fits below the wheel's least zoom, and the wheel then zooms in
// from there and out no further.
import { describe, expect, it } from 'vitest';
import { fit, MIN_SCALE, zoomAt } from '../src/diagram/viewport';

describe('fit', () => {
  it.each([
    ['a small diagram', { x: 0, y: 0, width: 600, height: 300 }],
    ['a whole model wider than ten screens', { x: 48, y: 48, width: 24000, height: 9000 }],
  ])('%s fits inside the canvas', (_name, b) => {
    const v = fit(b, 1100, 700);
    expect(b.x * v.scale + v.tx).toBeGreaterThanOrEqual(0);
    expect(b.y * v.scale + v.ty).toBeGreaterThanOrEqual(0);
    expect((b.x + b.width) * v.scale + v.tx).toBeLessThanOrEqual(1100);
    expect((b.y + b.height) * v.scale + v.ty).toBeLessThanOrEqual(700);
  });
  it('zooms out no further than a fit below the least zoom, and in from it', () => {
    const v = fit({ x: 0, y: 0, width: 24000, height: 9000 }, 1100, 700);
    expect(v.scale).toBeLessThan(MIN_SCALE);
    expect(zoomAt(v, 0.8, 0, 0).scale).toBe(v.scale);
    expect(zoomAt(v, 1.25, 0, 0).scale).toBeCloseTo(v.scale * 1.25);
  });
});
