// Where every box of a diagram is drawn: the automatic layout's places,
// overridden by the arrangement's saved ones. Boxes inside containers are
// saved relative to their container; a container grows to hold them.
import type { XY } from '../arrange/document';
import type { Placed } from '../routing/protocol';
import { CONTAINER_INSET } from '../routing/elk';
import { LANE_HEADER, LANE_MARGIN } from './lanes';
import { headerOf, type Box, type DiagramSpec } from './views';
import { renderingKindFor, resolvePositions } from './enginePlace';
import { PORT_SIZE, portLabelBoxes } from './ports';

export interface Saved {
  free: Map<string, XY>;
  inner: Map<string, XY>;
  sizes: Map<string, { width: number; height: number }>;
}

// Saved boxes keep their place; the others keep the automatic layout's
// place, moved as one block under the lowest saved box so they never land
// on top of it.
export function placeBoxes(roots: Box[], auto: Record<string, Placed>, saved: Saved): { placed: Record<string, Placed>; unsaved: Set<string> } {
  const placed: Record<string, Placed> = {};
  const unsaved = new Set<string>();

  const placeLevel = (boxes: Box[], origin: XY | undefined, positions: Map<string, XY>): void => {
    const savedHere = boxes.filter((b) => positions.has(b.id));
    const lowest = Math.max(...savedHere.map((b) => positions.get(b.id)!.y + (auto[b.id]?.height ?? b.height)), -Infinity);
    const unsavedHere = boxes.filter((b) => !positions.has(b.id) && auto[b.id]);
    const autoTop = Math.min(...unsavedHere.map((b) => auto[b.id]!.y), Infinity);
    const shift = savedHere.length && unsavedHere.length && Number.isFinite(lowest) ? Math.max(0, lowest + 40 + (origin ? origin.y : 0) - autoTop) : 0;
    for (const b of boxes) {
      const a = auto[b.id];
      const p = positions.get(b.id);
      const width = a?.width ?? b.width;
      const height = a?.height ?? b.height;
      if (p) placed[b.id] = { x: (origin?.x ?? 0) + p.x, y: (origin?.y ?? 0) + p.y, width, height };
      else if (a) {
        placed[b.id] = { x: a.x, y: a.y + shift, width, height };
        unsaved.add(b.id);
      } else continue;
      if (b.children.length) {
        const self = placed[b.id]!;
        placeLevel(b.children, { x: self.x, y: self.y }, saved.inner);
        const size = saved.sizes.get(b.id);
        grow(b, self, size);
      }
    }
  };
  const grow = (b: Box, self: Placed, size: { width: number; height: number } | undefined): void => {
    let right = self.x + (size?.width ?? self.width);
    let bottom = self.y + (size?.height ?? self.height);
    for (const c of b.children) {
      const p = placed[c.id];
      if (!p) continue;
      right = Math.max(right, p.x + p.width + CONTAINER_INSET);
      bottom = Math.max(bottom, p.y + p.height + CONTAINER_INSET);
      // A box's port squares straddle its bottom border and their labels
      // hang below it: the container holds them too, wherever the box was
      // moved.
      if (!c.node.ports.length) continue;
      bottom = Math.max(bottom, p.y + p.height + PORT_SIZE / 2 + CONTAINER_INSET);
      for (const l of portLabelBoxes(c.node, p)) {
        right = Math.max(right, l.x + l.width + CONTAINER_INSET);
        bottom = Math.max(bottom, l.y + l.height + CONTAINER_INSET);
      }
    }
    self.width = Math.max(right - self.x, 230);
    self.height = Math.max(bottom - self.y, headerOf(b) + CONTAINER_INSET);
  };
  placeLevel(roots, undefined, saved.free);
  return { placed, unsaved };
}

// Whether every box has a saved place: top-level boxes among the free
// places, boxes inside a container among the inner ones.
export function everyBoxSaved(roots: Box[], saved: Saved): boolean {
  const level = (boxes: Box[], positions: Map<string, XY>): boolean => boxes.every((b) => positions.has(b.id) && level(b.children, saved.inner));
  return roots.length > 0 && level(roots, saved.free);
}

// The box that holds a box, if any.
export function parentOf(roots: Box[], id: string): Box | undefined {
  for (const b of roots) {
    if (b.children.some((c) => c.id === id)) return b;
    const inner = parentOf(b.children, id);
    if (inner) return inner;
  }
  return undefined;
}

// Where boxes are drawn before the layout worker answers, and where they
// stay when it gives up. Cheap enough to draw a large diagram at once, so
// the page never waits for the worker to show it: boxes of one level
// without containers go where the engine's drawing puts them; a level that
// holds containers is packed in rows, each container drawn around what it
// holds.
export const QUICK_MARGIN = 48;
const QUICK_GAP = 40;

export function quickPlacement(spec: DiagramSpec): Record<string, Placed> {
  const out: Record<string, Placed> = {};
  const shift = (b: Box, dx: number, dy: number): void => {
    const p = out[b.id];
    if (p) out[b.id] = { ...p, x: p.x + dx, y: p.y + dy };
    for (const c of b.children) shift(c, dx, dy);
  };
  // Places the boxes of one level with their top-left corner at (x, y)
  // and answers the room they take.
  const level = (boxes: Box[], x: number, y: number): { width: number; height: number } => {
    if (boxes.every((b) => !b.container)) {
      const nodes = boxes.map((b) => b.node);
      const ids = new Set(nodes.map((n) => n.id));
      const edges = spec.edges.filter((e) => ids.has(e.source) && ids.has(e.target));
      const { positions } = resolvePositions(nodes, edges, new Map(), renderingKindFor('', nodes, edges));
      const left = Math.min(...[...positions.values()].map((p) => p.x));
      const top = Math.min(...[...positions.values()].map((p) => p.y));
      let width = 0;
      let height = 0;
      for (const b of boxes) {
        const p = positions.get(b.id) ?? { x: left, y: top };
        out[b.id] = { x: x + p.x - left, y: y + p.y - top, width: b.width, height: b.height };
        width = Math.max(width, p.x - left + b.width);
        height = Math.max(height, p.y - top + b.height);
      }
      return { width, height };
    }
    const sizes = boxes.map((b) => (b.container ? container(b) : { width: b.width, height: b.height }));
    const area = sizes.reduce((a, s) => a + (s.width + QUICK_GAP) * (s.height + QUICK_GAP), 0);
    const limit = Math.max(...sizes.map((s) => s.width), 1.5 * Math.sqrt(area));
    let cx = 0;
    let cy = 0;
    let row = 0;
    let width = 0;
    boxes.forEach((b, i) => {
      const s = sizes[i]!;
      if (cx > 0 && cx + s.width > limit) {
        cx = 0;
        cy += row + QUICK_GAP;
        row = 0;
      }
      if (b.container) shift(b, x + cx, y + cy);
      else out[b.id] = { x: x + cx, y: y + cy, width: s.width, height: s.height };
      width = Math.max(width, cx + s.width);
      row = Math.max(row, s.height);
      cx += s.width + QUICK_GAP;
    });
    return { width, height: cy + row };
  };
  // A container at (0, 0) around its boxes.
  const container = (b: Box): { width: number; height: number } => {
    const header = headerOf(b);
    // The inset below the title rule too, as the layout keeps it.
    const inner = b.children.length ? level(b.children, CONTAINER_INSET, header + CONTAINER_INSET) : { width: 0, height: 0 };
    const p = { x: 0, y: 0, width: Math.max(b.width, inner.width + 2 * CONTAINER_INSET), height: Math.max(header + CONTAINER_INSET, header + inner.height + 2 * CONTAINER_INSET) };
    out[b.id] = p;
    return p;
  };
  if (!spec.boxes.length) return out;
  // Activity lanes: one column per lane, in the lanes' order, and the
  // boxes of no lane (forks, joins) in a column after them. This placement
  // stays on screen when the layout gives up, so every action must sit in
  // its own lane's band; the columns are far enough apart that the bands
  // around them never meet.
  if (spec.lanes.length && spec.boxes.every((b) => !b.container)) {
    const columns = [...spec.lanes.map((lane) => spec.boxes.filter((b) => b.node.lane === lane)), spec.boxes.filter((b) => !spec.lanes.includes(b.node.lane))];
    let x = QUICK_MARGIN + LANE_MARGIN;
    for (const column of columns) {
      if (!column.length) continue;
      x += level(column, x, QUICK_MARGIN + LANE_HEADER).width + 2 * LANE_MARGIN + QUICK_GAP;
    }
    return out;
  }
  level(spec.boxes, QUICK_MARGIN, QUICK_MARGIN);
  return out;
}
