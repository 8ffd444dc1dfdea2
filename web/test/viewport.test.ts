// Fit shows the whole diagram, however large: a whole model of thousands
// of boxes fits below the wheel's least zoom, and the wheel then zooms in
// from there and out no further.
import { describe, expect, it } from 'vitest';
import { drawnExtent, extentOf, fit, gestureTransform, MIN_SCALE, shapesOnly, VIEW_SIDE, viewBoxOf, zoomAt, type Viewport } from '../src/diagram/viewport';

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

// Text under 2.7 px high on screen is not drawn: a large diagram fitted
// whole, or zoomed out as far as the wheel goes, shows its boxes' shapes
// only; a diagram fitted at a quarter or more shows their text.
describe('shapesOnly', () => {
  it.each([
    ['a whole model fitted below the least zoom', fit({ x: 0, y: 0, width: 2800, height: 17000 }, 1100, 700).scale, true],
    ['the least zoom', MIN_SCALE, true],
    ['the wheel zoomed in once from a fit below the least zoom', zoomAt(fit({ x: 0, y: 0, width: 2800, height: 17000 }, 1100, 700), 1.25, 0, 0).scale, true],
    ['a small diagram fitted', fit({ x: 0, y: 0, width: 600, height: 300 }, 1100, 700).scale, false],
    ['a diagram fitted at a quarter', fit({ x: 0, y: 0, width: 4300, height: 2700 }, 1100, 700).scale, false],
    ['full size', 1, false],
  ])('%s: %s', (_name, scale, shapes) => {
    expect(shapesOnly(scale)).toBe(shapes);
  });
});

// Fit shows what is drawn at the scale it fits to: a diagram whose boxes
// fit only below the shapes-only scale draws no connector labels there, so
// its labels are neither placed nor counted; any other counts them, also
// one that goes below that scale only because of its labels.
describe('drawnExtent', () => {
  const label = { x: -400, y: 0, width: 300, height: 20 };
  it.each([
    ['a whole model fitted as shapes', { x: 0, y: 0, width: 24000, height: 9000 }, false],
    ['a readable diagram', { x: 0, y: 0, width: 900, height: 500 }, true],
    ['a diagram readable by its boxes, labels far out', { x: 0, y: 0, width: 4000, height: 2000 }, true],
  ])('%s', (_name, boxes, counted) => {
    let placed = 0;
    const withLabels = () => (placed++, extentOf([boxes, label]));
    const e = drawnExtent(boxes, withLabels, 1100, 700);
    expect(e).toEqual(counted ? extentOf([boxes, label]) : boxes);
    expect(placed).toBe(counted ? 1 : 0);
  });
  it('an empty drawing has an empty extent', () => {
    expect(extentOf([])).toEqual({ x: 0, y: 0, width: 0, height: 0 });
    expect(extentOf([{ x: 5, y: -3, width: 10, height: 4 }, { x: -2, y: 0, width: 3, height: 30 }])).toEqual({ x: -2, y: -3, width: 17, height: 33 });
  });
});

// A pan or wheel zoom under way is a CSS transform of what is drawn at the
// committed view: every diagram point lands where the gesture's view puts it.
describe('gestureTransform', () => {
  const at = (v: Viewport, x: number, y: number): [number, number] => [x * v.scale + v.tx, y * v.scale + v.ty];
  it.each<[string, Viewport, Viewport]>([
    ['a pan', { tx: 24, ty: 24, scale: 1 }, { tx: 104, ty: -36, scale: 1 }],
    ['a zoom out about a point', { tx: 24, ty: 24, scale: 1 }, zoomAt({ tx: 24, ty: 24, scale: 1 }, 0.5, 700, 400)],
    ['a zoom in from below the least zoom', { tx: 300, ty: 90, scale: 0.02 }, { tx: -50, ty: 10, scale: 0.07 }],
  ])('%s', (_name, from, to) => {
    const m = /^translate\((.+)px, (.+)px\) scale\((.+)\)$/.exec(gestureTransform(from, to))!;
    const [dx, dy, k] = [Number(m[1]), Number(m[2]), Number(m[3])];
    for (const [x, y] of [[0, 0], [120, -40], [5000, 3000]] as const) {
      const [sx, sy] = at(from, x, y);
      const [wx, wy] = at(to, x, y);
      expect(sx * k + dx).toBeCloseTo(wx, 6);
      expect(sy * k + dy).toBeCloseTo(wy, 6);
    }
  });
});

// The view is the viewBox of a nested viewport of VIEW_SIDE units a side:
// every diagram point lands where the view's scale and offset put it.
describe('viewBoxOf', () => {
  it.each<[string, Viewport]>([
    ['full size', { tx: 24, ty: 24, scale: 1 }],
    ['zoomed out and panned', { tx: -310.5, ty: 186, scale: 0.37 }],
    ['below the least zoom', { tx: 300, ty: 90, scale: 0.02 }],
    ['zoomed in', { tx: -5000, ty: -3000, scale: 4 }],
  ])('%s', (_name, v) => {
    const [x0, y0, w, h] = viewBoxOf(v).split(' ').map(Number) as [number, number, number, number];
    for (const [x, y] of [[0, 0], [120, -40], [5000, 3000]] as const) {
      expect(((x - x0) * VIEW_SIDE) / w).toBeCloseTo(x * v.scale + v.tx, 6);
      expect(((y - y0) * VIEW_SIDE) / h).toBeCloseTo(y * v.scale + v.ty, 6);
    }
  });
});
