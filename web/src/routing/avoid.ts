// Orthogonal connector routing around the diagram's boxes. Only leaf boxes
// are obstacles: a connector may cross a container's border to reach a box
// inside it, but never runs through a box. A connector ends at its port
// when it names one, otherwise on the middle of whichever side of its box
// suits the route best.
import type { Avoid, ConnEndLike, ConnRef, ShapeRef } from 'libavoid-js';
import type { LayoutBox, LayoutLink, Placed } from './protocol';

// Room kept between a connector and a box it passes, and between
// neighbouring parallel connectors.
const SHAPE_BUFFER = 10;
const NUDGING = 8;
const SIDES = 1;

export type Routes = Record<string, [number, number][]>;

type PortOf = Map<string, { box: string; x: number; y: number }>;

function leavesAndPorts(boxes: LayoutBox[]): { leaves: LayoutBox[]; portOf: PortOf } {
  const leaves: LayoutBox[] = [];
  const portOf = new Map<string, { box: string; x: number; y: number }>();
  const walk = (list: LayoutBox[]): void => {
    for (const b of list) {
      if (b.children?.length) walk(b.children);
      else leaves.push(b);
      for (const p of b.ports ?? []) portOf.set(p.id, { box: b.id, x: p.x, y: p.y });
    }
  };
  walk(boxes);
  return { leaves, portOf };
}

// The middle of the side of `box` that faces (tx, ty): where a connector to
// a container, which is no obstacle, ends.
function sideFacing(box: Placed, tx: number, ty: number): { x: number; y: number } {
  const cx = box.x + box.width / 2;
  const cy = box.y + box.height / 2;
  const dx = (tx - cx) / box.width;
  const dy = (ty - cy) / box.height;
  if (Math.abs(dx) >= Math.abs(dy)) return { x: dx < 0 ? box.x : box.x + box.width, y: cy };
  return { x: cx, y: dy < 0 ? box.y : box.y + box.height };
}

// Connectors that share a port are nudged apart along the border like any
// others; a connector still ends exactly on its port, so its end point goes
// back there and the segment next to it moves along, staying orthogonal.
function pinToPort(r: [number, number][], end: number, next: number, port: [number, number] | undefined): void {
  if (!port) return;
  const [ex, ey] = r[end]!;
  if (ex === port[0] && ey === port[1]) return;
  if (r.length === 2) {
    // The other end stays: a straight line becomes a dogleg through the middle.
    const [ox, oy] = r[next]!;
    const bend: [number, number][] =
      ex === ox ? [[port[0], (ey + oy) / 2], [ox, (ey + oy) / 2]] : [[(ex + ox) / 2, port[1]], [(ex + ox) / 2, oy]];
    r.splice(Math.min(end, next) + 1, 0, ...(end === 0 ? bend : bend.reverse()));
    r[end === 0 ? 0 : r.length - 1] = [port[0], port[1]];
    return;
  }
  const n = r[next]!;
  if (n[0] === ex && n[1] !== ey) n[0] = port[0];
  else if (n[1] === ey && n[0] !== ex) n[1] = port[1];
  r[end] = [port[0], port[1]];
}

const onBorder = ([x, y]: [number, number], p: Placed): boolean =>
  x >= p.x - 0.5 && x <= p.x + p.width + 0.5 && y >= p.y - 0.5 && y <= p.y + p.height + 0.5 &&
  (Math.abs(x - p.x) < 0.5 || Math.abs(x - p.x - p.width) < 0.5 || Math.abs(y - p.y) < 0.5 || Math.abs(y - p.y - p.height) < 0.5);

// Whether a route is one the page can draw: horizontal and vertical
// segments from its source's border to its target's. The router answers a
// connector it found no way for with a straight line between its boxes'
// middles, which would cross both boxes' text.
export function isSoundRoute(r: [number, number][], source: Placed, target: Placed): boolean {
  if (r.length < 2 || !onBorder(r[0]!, source) || !onBorder(r[r.length - 1]!, target)) return false;
  return r.slice(1).every(([x, y], i) => Math.abs(x - r[i]![0]) < 0.5 || Math.abs(y - r[i]![1]) < 0.5);
}

// A connector the router found no way for: from its port, or the middle of
// its box's side facing the other box, to the same on the other box, in
// horizontal and vertical segments meeting half-way.
export function fallbackRoute(source: Placed, target: Placed, from?: [number, number], to?: [number, number]): [number, number][] {
  const middle = (p: Placed): [number, number] => [p.x + p.width / 2, p.y + p.height / 2];
  const [scx, scy] = middle(source);
  const [tcx, tcy] = middle(target);
  const a = from ?? ((f) => [f.x, f.y] as [number, number])(sideFacing(source, ...(to ?? [tcx, tcy])));
  const b = to ?? ((f) => [f.x, f.y] as [number, number])(sideFacing(target, ...(from ?? [scx, scy])));
  // Leaving from the top or bottom border: vertical first.
  const vertical = Math.abs(a[1] - source.y) < 0.5 || Math.abs(a[1] - source.y - source.height) < 0.5;
  if (Math.abs(a[0] - b[0]) < 0.5 || Math.abs(a[1] - b[1]) < 0.5) return [a, b];
  if (vertical) {
    const my = (a[1] + b[1]) / 2;
    return [a, [a[0], my], [b[0], my], b];
  }
  const mx = (a[0] + b[0]) / 2;
  return [a, [mx, a[1]], [mx, b[1]], b];
}

interface Routing {
  routes: Routes;
  // Whether the router answered a connector it found no way for (the
  // route given is then the fallback).
  unsound: boolean;
}

// One router's work: `links` routed around `leaves`. After each pass, `more`
// may give further links to route in the same router: the paths already
// found are kept, and every connector is nudged again.
function routeAmong(avoid: Avoid, leaves: LayoutBox[], portOf: PortOf, placed: Record<string, Placed>, links: LayoutLink[], more: (r: Routing) => LayoutLink[] = () => []): Routing {
  const { ConnDirFlag: dir } = avoid;
  const router = new avoid.Router(avoid.RouterFlag.OrthogonalRouting);
  try {
    router.setRoutingParameter(avoid.RoutingParameter.shapeBufferDistance, SHAPE_BUFFER);
    router.setRoutingParameter(avoid.RoutingParameter.idealNudgingDistance, NUDGING);
    router.setRoutingOption(avoid.RoutingOption.nudgeOrthogonalSegmentsConnectedToShapes, true);
    router.setRoutingOption(avoid.RoutingOption.nudgeSharedPathsWithCommonEndPoint, true);

    const shapes = new Map<string, ShapeRef>();
    const portClass = new Map<string, number>();
    for (const b of leaves) {
      const p = placed[b.id];
      if (!p || p.width <= 0 || p.height <= 0) continue;
      const shape = router.addShape({ x: p.x, y: p.y, width: p.width, height: p.height });
      // Two pins on one point confuse the router (a connector to either
      // then runs straight through the boxes): a side's middle that a port
      // occupies is left to the port. A pin with a direction takes one
      // connector unless told otherwise, and a box often has more
      // connectors than sides, so every pin is shared.
      const sides: [number, number, number][] = [
        [0.5, 0, dir.ConnDirUp],
        [1, 0.5, dir.ConnDirRight],
        [0.5, 1, dir.ConnDirDown],
        [0, 0.5, dir.ConnDirLeft],
      ];
      for (const [x, y, directions] of sides) {
        if ((b.ports ?? []).some((q) => Math.abs(q.x - x * p.width) < 0.5 && Math.abs(q.y - y * p.height) < 0.5)) continue;
        shape.addPin({ classId: SIDES, x, y, directions }).setExclusive(false);
      }
      // Ports sit on the top or bottom border; the connector leaves outwards.
      // A pin is placed as a share of the shape's size: the router takes
      // the height as the shape's bottom less its top, which can come out a
      // hair short of the height a port was set on, and refuses a pin
      // beyond it.
      let next = SIDES + 1;
      const share = (v: number, size: number): number => Math.min(Math.max(v / size, 0), 1);
      for (const port of b.ports ?? []) {
        portClass.set(port.id, next);
        shape.addPin({ classId: next++, x: share(port.x, p.width), y: share(port.y, p.height), directions: port.y <= 0 ? dir.ConnDirUp : dir.ConnDirDown }).setExclusive(false);
      }
      shapes.set(b.id, shape);
    }

    const centre = (id: string): [number, number] => {
      const p = placed[id]!;
      return [p.x + p.width / 2, p.y + p.height / 2];
    };
    const end = (box: string, port: string | undefined, other: string): ConnEndLike => {
      const shape = shapes.get(box);
      const cls = port !== undefined && portOf.get(port)?.box === box ? portClass.get(port) : undefined;
      if (shape) return { shape, pin: cls ?? SIDES };
      return sideFacing(placed[box]!, ...centre(other));
    };
    const conns: [LayoutLink, ConnRef][] = [];
    const add = (ls: LayoutLink[]): void => {
      for (const l of ls) {
        if (!placed[l.source] || !placed[l.target]) continue;
        conns.push([l, router.addConnector(end(l.source, l.sourcePort, l.target), end(l.target, l.targetPort, l.source))]);
      }
    };
    const portPoint = (box: string, port: string | undefined): [number, number] | undefined => {
      const q = port !== undefined ? portOf.get(port) : undefined;
      return q && q.box === box && shapes.has(box) ? [placed[box]!.x + q.x, placed[box]!.y + q.y] : undefined;
    };
    const pass = (): Routing => {
      router.processTransaction();
      const routes: Routes = {};
      let unsound = false;
      for (const [l, conn] of conns) {
        const pts = conn.displayRoute();
        if (pts.length < 2) continue;
        const r: [number, number][] = pts.map((p) => [p.x, p.y]);
        const from = portPoint(l.source, l.sourcePort);
        const to = portPoint(l.target, l.targetPort);
        pinToPort(r, 0, 1, from);
        pinToPort(r, r.length - 1, r.length - 2, to);
        if (isSoundRoute(r, placed[l.source]!, placed[l.target]!)) routes[l.id] = r;
        else {
          unsound = true;
          routes[l.id] = fallbackRoute(placed[l.source]!, placed[l.target]!, from, to);
        }
      }
      return { routes, unsound };
    };
    add(links);
    for (;;) {
      const done = pass();
      const next = more(done);
      if (!next.length) return done;
      add(next);
    }
  } finally {
    router.delete();
  }
}

// Whether two routes come closer than the room kept between neighbouring
// parallel connectors along a stretch: one router would have nudged them
// apart.
function tooClose(a: [number, number][], b: [number, number][]): boolean {
  for (let i = 1; i < a.length; i++) {
    const [p, q] = [a[i - 1]!, a[i]!];
    const across = Math.abs(p[0] - q[0]) < 0.5 ? 0 : 1; // 0: vertical
    const along = 1 - across;
    for (let j = 1; j < b.length; j++) {
      const [s, t] = [b[j - 1]!, b[j]!];
      if ((Math.abs(s[0] - t[0]) < 0.5 ? 0 : 1) !== across) continue;
      if (Math.abs(p[across] - s[across]) >= NUDGING - 0.5) continue;
      const lo = Math.max(Math.min(p[along], q[along]), Math.min(s[along], t[along]));
      const hi = Math.min(Math.max(p[along], q[along]), Math.max(s[along], t[along]));
      if (hi - lo > 0.5) return true;
    }
  }
  return false;
}

const inside = ([x, y]: [number, number], p: Placed): boolean => x >= p.x - 0.5 && x <= p.x + p.width + 0.5 && y >= p.y - 0.5 && y <= p.y + p.height + 0.5;
const overlap = (a: Placed, b: Placed, room: number): boolean =>
  a.x < b.x + b.width + room && b.x < a.x + a.width + room && a.y < b.y + b.height + room && b.y < a.y + a.height + room;

// The links among the boxes of one outermost container, routed on their
// own around the boxes within its border.
interface Group {
  frame: Placed;
  links: LayoutLink[];
}

// One router for a whole diagram spends most of its time searching the
// paths of hundreds of connectors among hundreds of boxes, though the
// connectors between boxes of one package stay inside it. So the links
// whose ends both lie inside one outermost container are routed by a
// router of their own, with every box that reaches into the container as
// an obstacle, when the container overlaps no other; the remaining links
// by one router around every box. A container whose routes leave its
// border, or whose router found no way for a connector, or one of whose
// routes runs along a remaining link's route closer than the router keeps
// parallel connectors apart, has its links routed with the remaining ones
// instead: the routes drawn keep the same rules as one router's.
function groups(boxes: LayoutBox[], placed: Record<string, Placed>, links: LayoutLink[]): { groups: Group[]; rest: LayoutLink[] } {
  const outermost = new Map<string, string>();
  const mark = (list: LayoutBox[], top: string): void => {
    for (const b of list) {
      outermost.set(b.id, top);
      mark(b.children ?? [], top);
    }
  };
  const frames = new Map<string, Placed>();
  for (const b of boxes) {
    const p = placed[b.id];
    if (!b.children?.length || !p) continue;
    frames.set(b.id, p);
    mark(b.children, b.id);
  }
  for (const [id, p] of frames) if ([...frames].some(([other, q]) => other !== id && overlap(p, q, SHAPE_BUFFER))) frames.delete(id);
  const byFrame = new Map<string, LayoutLink[]>();
  const rest: LayoutLink[] = [];
  for (const l of links) {
    const top = outermost.get(l.source);
    if (top !== undefined && frames.has(top) && outermost.get(l.target) === top) byFrame.set(top, [...(byFrame.get(top) ?? []), l]);
    else rest.push(l);
  }
  return { groups: [...byFrame].map(([id, ls]) => ({ frame: frames.get(id)!, links: ls })), rest };
}

// Routes every link among the placed boxes. A link whose box is not placed
// is left out (the page draws it straight, if at all).
export function routeLinks(avoid: Avoid, boxes: LayoutBox[], placed: Record<string, Placed>, links: LayoutLink[]): Routes {
  const { leaves, portOf } = leavesAndPorts(boxes);
  const split = groups(boxes, placed, links);
  let rest = split.rest;
  let apart: { links: LayoutLink[]; routes: Routes }[] = [];
  for (const g of split.groups) {
    const near = leaves.filter((b) => placed[b.id] && overlap(placed[b.id]!, g.frame, SHAPE_BUFFER));
    const { routes, unsound } = routeAmong(avoid, near, portOf, placed, g.links);
    if (unsound || Object.values(routes).some((r) => r.some((pt) => !inside(pt, g.frame)))) rest = [...rest, ...g.links];
    else apart.push({ links: g.links, routes });
  }
  if (!rest.length) return Object.assign({}, ...apart.map((g) => g.routes)) as Routes;
  const { routes } = routeAmong(avoid, leaves, portOf, placed, rest, ({ routes: found }) => {
    const others = Object.values(found);
    const clash = apart.filter((g) => Object.values(g.routes).some((r) => others.some((o) => tooClose(r, o))));
    apart = apart.filter((g) => !clash.includes(g));
    return clash.flatMap((g) => g.links);
  });
  return Object.assign(routes, ...apart.map((g) => g.routes)) as Routes;
}
