// Where every box of a diagram is drawn: the automatic layout's places,
// overridden by the arrangement's saved ones. Boxes inside containers are
// saved relative to their container; a container grows to hold them.
import type { XY } from '../arrange/document';
import type { Placed } from '../routing/protocol';
import { CONTAINER_INSET } from '../routing/elk';
import { allBoxes, headerOf, type Box, type DiagramSpec } from './views';
import { renderingKindFor, resolvePositions } from './enginePlace';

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

// Where boxes go when the layout worker gives up: as the engine's drawing
// places them, and each container drawn around what it holds.
export function fallbackGrid(spec: DiagramSpec): Record<string, Placed> {
  const out: Record<string, Placed> = {};
  const leaves = allBoxes(spec.boxes).filter((b) => !b.container);
  const nodes = leaves.map((b) => b.node);
  const { positions } = resolvePositions(nodes, spec.edges, new Map(), renderingKindFor('', nodes, spec.edges));
  for (const b of leaves) {
    const p = positions.get(b.id) ?? { x: 0, y: 0 };
    out[b.id] = { x: 48 + p.x, y: 48 + 38 + p.y, width: b.width, height: b.height };
  }
  const around = (b: DiagramSpec['boxes'][number]): Placed | undefined => {
    if (!b.container) return out[b.id];
    const inner = b.children.map(around).filter((p): p is Placed => p !== undefined);
    if (!inner.length) return undefined;
    const left = Math.min(...inner.map((p) => p.x)) - 28;
    const top = Math.min(...inner.map((p) => p.y)) - 38;
    const p = { x: left, y: top, width: Math.max(...inner.map((q) => q.x + q.width)) + 28 - left, height: Math.max(...inner.map((q) => q.y + q.height)) + 28 - top };
    out[b.id] = p;
    return p;
  };
  spec.boxes.forEach(around);
  return out;
}
