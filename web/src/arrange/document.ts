// Reading and changing the buckets of one diagram inside an arrangement
// document. Only the open diagram's buckets change; every other key of the
// document is kept as it came.
import { isObject, num, type Json } from '../api/read';

export interface XY {
  x: number;
  y: number;
}

function bucket(doc: Json, shared: string, perView: string, key: string | undefined, create: boolean): Json | undefined {
  if (key === undefined) {
    if (!isObject(doc[shared]) && create) doc[shared] = {};
    return isObject(doc[shared]) ? (doc[shared] as Json) : undefined;
  }
  if (!isObject(doc[perView])) {
    if (!create) return undefined;
    doc[perView] = {};
  }
  const views = doc[perView] as Json;
  if (!isObject(views[key])) {
    if (!create) return undefined;
    views[key] = {};
  }
  return views[key] as Json;
}

function readXY(v: unknown): XY | undefined {
  if (!isObject(v)) return undefined;
  const x = num(v, 'x');
  const y = num(v, 'y');
  return x === undefined || y === undefined ? undefined : { x, y };
}

// Positions of free boxes: "nodes" or viewNodes[key], absolute.
export function savedPositions(doc: Json, key: string | undefined): Map<string, XY> {
  const out = new Map<string, XY>();
  const b = bucket(doc, 'nodes', 'viewNodes', key, false);
  for (const [id, v] of Object.entries(b ?? {})) {
    const p = readXY(v);
    if (p) out.set(id, p);
  }
  return out;
}

// Positions of boxes inside containers: "packages"/viewPackages[key]
// "nodes", relative to their container.
export function savedInnerPositions(doc: Json, key: string | undefined): Map<string, XY> {
  const out = new Map<string, XY>();
  const b = bucket(doc, 'packages', 'viewPackages', key, false);
  const nodes = b && isObject(b['nodes']) ? (b['nodes'] as Json) : {};
  for (const [id, v] of Object.entries(nodes)) {
    const p = readXY(v);
    if (p) out.set(id, p);
  }
  return out;
}

export function savedContainerSizes(doc: Json, key: string | undefined): Map<string, { width: number; height: number }> {
  const out = new Map<string, { width: number; height: number }>();
  const b = bucket(doc, 'packages', 'viewPackages', key, false);
  const sizes = b && isObject(b['sizes']) ? (b['sizes'] as Json) : {};
  for (const [id, v] of Object.entries(sizes)) {
    if (!isObject(v)) continue;
    const width = num(v, 'width');
    const height = num(v, 'height');
    if (width !== undefined && height !== undefined) out.set(id, { width, height });
  }
  return out;
}

const round = (n: number): number => Math.round(n * 10) / 10;


// A copy of the document with the given positions written: free boxes
// absolute, boxes inside a container relative to it, container sizes.
export function withPositions(
  doc: Json,
  key: string | undefined,
  free: Map<string, XY>,
  inner: Map<string, XY>,
  sizes: Map<string, { width: number; height: number }>,
): Json {
  const out = structuredClone(doc);
  if (free.size) {
    const b = bucket(out, 'nodes', 'viewNodes', key, true)!;
    for (const [id, p] of free) b[id] = { x: round(p.x), y: round(p.y) };
  }
  if (inner.size || sizes.size) {
    const b = bucket(out, 'packages', 'viewPackages', key, true)!;
    if (inner.size) {
      const nodes = isObject(b['nodes']) ? (b['nodes'] as Json) : (b['nodes'] = {});
      for (const [id, p] of inner) nodes[id] = { x: round(p.x), y: round(p.y) };
    }
    if (sizes.size) {
      const s = isObject(b['sizes']) ? (b['sizes'] as Json) : (b['sizes'] = {});
      for (const [id, z] of sizes) s[id] = { width: round(z.width), height: round(z.height) };
    }
  }
  if (!isObject(out['nodes'])) out['nodes'] = {};
  if (out['version'] === undefined) out['version'] = 2;
  return out;
}

// A copy of the document without the given boxes' positions, free or
// inside a container.
export function withoutPositions(doc: Json, key: string | undefined, ids: readonly string[]): Json {
  const out = structuredClone(doc);
  const free = bucket(out, 'nodes', 'viewNodes', key, false);
  const inner = bucket(out, 'packages', 'viewPackages', key, false);
  const innerNodes = inner && isObject(inner['nodes']) ? (inner['nodes'] as Json) : undefined;
  for (const id of ids) {
    if (free) delete free[id];
    if (innerNodes) delete innerNodes[id];
  }
  return out;
}

// The colour of an element on this diagram: viewColors[key], else "colors".
export function savedColour(doc: Json, key: string | undefined, id: string): string | undefined {
  const own = bucket(doc, 'colors', 'viewColors', key, false);
  const v = own?.[id] ?? (key !== undefined && isObject(doc['colors']) ? (doc['colors'] as Json)[id] : undefined);
  return typeof v === 'string' ? v : undefined;
}

export function withColour(doc: Json, key: string | undefined, id: string, colour: string | undefined): Json {
  const out = structuredClone(doc);
  const b = bucket(out, 'colors', 'viewColors', key, true)!;
  if (colour === undefined) delete b[id];
  else b[id] = colour;
  return out;
}
