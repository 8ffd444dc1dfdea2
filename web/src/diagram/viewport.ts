// Pan and zoom of the canvas as plain arithmetic: the view shows diagram
// point p at screen point p * scale + (tx, ty).

export interface Viewport {
  tx: number;
  ty: number;
  scale: number;
}
export const MIN_SCALE = 0.1;
export const MAX_SCALE = 4;

// The least scale Fit goes to: a whole model of thousands of boxes needs
// less than the wheel's least zoom to be seen whole.
export const FIT_MIN_SCALE = 0.005;

const clampScale = (s: number, least = MIN_SCALE): number => Math.min(MAX_SCALE, Math.max(least, s));

// Zoom by `factor` keeping the diagram point under (sx, sy) in place. A
// view fitted below the least zoom may zoom out no further than it is.
export function zoomAt(v: Viewport, factor: number, sx: number, sy: number): Viewport {
  const scale = clampScale(v.scale * factor, Math.min(MIN_SCALE, v.scale));
  const k = scale / v.scale;
  return { scale, tx: sx - (sx - v.tx) * k, ty: sy - (sy - v.ty) * k };
}

// The viewport that shows the whole rectangle inside a screen of w x h,
// with a margin, never enlarging past 100 %, and going below the wheel's
// least zoom when the rectangle needs it.
export function fit(bounds: { x: number; y: number; width: number; height: number }, w: number, h: number, margin = 24): Viewport {
  if (bounds.width <= 0 || bounds.height <= 0 || w <= 0 || h <= 0) return { tx: margin, ty: margin, scale: 1 };
  const scale = clampScale(Math.min((w - 2 * margin) / bounds.width, (h - 2 * margin) / bounds.height, 1), FIT_MIN_SCALE);
  return {
    scale,
    tx: (w - bounds.width * scale) / 2 - bounds.x * scale,
    ty: (h - bounds.height * scale) / 2 - bounds.y * scale,
  };
}

// Below this scale a box's text cannot be read.
export const READABLE_SCALE = 0.6;

// Below a fifth of full size a box's text is under 2.7 px high on screen:
// the drawing then shows the shapes of boxes and the lines of connectors
// without their text, which lays out and paints far faster than thousands
// of unreadable texts (a large diagram fitted whole).
export const SHAPES_ONLY_SCALE = 0.2;
export const shapesOnly = (scale: number): boolean => scale < SHAPES_ONLY_SCALE;

type Rect = { x: number; y: number; width: number; height: number };

// What Fit fits in a screen of w x h: what is drawn at the fitted scale.
// Connector labels are drawn only at a readable size, so a diagram that
// fits its boxes only below the shapes-only scale fits its boxes, without
// its labels ever being placed; any other fits its boxes and labels.
export function drawnExtent(boxes: Rect, withLabels: () => Rect, w: number, h: number): Rect {
  return shapesOnly(fit(boxes, w, h).scale) ? boxes : withLabels();
}

// The smallest rectangle holding every one given.
export function extentOf(all: Iterable<Rect>): Rect {
  let x = Infinity;
  let y = Infinity;
  let right = -Infinity;
  let bottom = -Infinity;
  for (const r of all) {
    x = Math.min(x, r.x);
    y = Math.min(y, r.y);
    right = Math.max(right, r.x + r.width);
    bottom = Math.max(bottom, r.y + r.height);
  }
  return x === Infinity ? { x: 0, y: 0, width: 0, height: 0 } : { x, y, width: right - x, height: bottom - y };
}

// The view a diagram opens at: fitted, unless it opens on one element (a
// search hit, a followed link); then that element in the middle, at the
// fitted scale, or at full size where fitting would draw it too small to
// read.
export function openingView(bounds: { x: number; y: number; width: number; height: number }, w: number, h: number, focus?: { x: number; y: number; width: number; height: number }): Viewport {
  const fitted = fit(bounds, w, h);
  if (!focus || w <= 0 || h <= 0) return fitted;
  const scale = fitted.scale >= READABLE_SCALE ? fitted.scale : 1;
  return { scale, tx: w / 2 - scale * (focus.x + focus.width / 2), ty: h / 2 - scale * (focus.y + focus.height / 2) };
}

// The CSS transform, about the canvas's top left corner, that turns what
// is drawn at view `from` into what view `to` shows: a pan or a wheel zoom
// moves the drawing as one picture while it lasts, and the drawing is
// drawn again at `to` once it ends.
export function gestureTransform(from: Viewport, to: Viewport): string {
  const k = to.scale / from.scale;
  return `translate(${to.tx - k * from.tx}px, ${to.ty - k * from.ty}px) scale(${k})`;
}

// The view as the viewBox of a nested SVG viewport `VIEW_SIDE` units a
// side: a diagram point (x, y) lands at (x * scale + tx, y * scale + ty).
// The drawing is placed by viewports, never by a `transform` on an SVG
// group: Chromium paints everything under a transformed group whether it
// is in view or not, which for a whole model is every box's text in every
// frame of a pan.
export const VIEW_SIDE = 1000;
export function viewBoxOf(v: Viewport): string {
  return `${-v.tx / v.scale} ${-v.ty / v.scale} ${VIEW_SIDE / v.scale} ${VIEW_SIDE / v.scale}`;
}

export function toDiagram(v: Viewport, sx: number, sy: number): { x: number; y: number } {
  return { x: (sx - v.tx) / v.scale, y: (sy - v.ty) / v.scale };
}

// Pointer travel below this many screen pixels is a click, not a drag.
export const DRAG_THRESHOLD = 4;

// The nearest box in a direction from a point: among the boxes whose centre
// lies that way, the one with the smallest distance, off-axis distance
// counting double.
export function nearestInDirection<T extends { cx: number; cy: number }>(from: T, others: T[], dx: number, dy: number): T | undefined {
  let best: T | undefined;
  let bestScore = Infinity;
  for (const o of others) {
    if (o === from) continue;
    const ox = o.cx - from.cx;
    const oy = o.cy - from.cy;
    const along = ox * dx + oy * dy;
    if (along <= 0) continue;
    const across = Math.abs(ox * dy - oy * dx);
    const score = along + 2 * across;
    if (score < bestScore) {
      bestScore = score;
      best = o;
    }
  }
  return best;
}
