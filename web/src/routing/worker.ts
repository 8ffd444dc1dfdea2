// The routing worker: lays a diagram out with ELK, and routes connectors
// around placed boxes, away from the page's thread. The page runs two
// instances, one laying out and one (named "route") routing. It answers
// every request with its revision; the page decides whether the answer is
// still wanted.
import type ElkConstructor from 'elkjs/lib/elk.bundled.js';
import type { ELK, ElkNode } from 'elkjs/lib/elk.bundled.js';
import { elkGraph, readElk, type ElkShape } from './elk';
import type { LayoutBox, LayoutRequest, Placed, RouteRequest, WorkerAnswer, WorkerRequest } from './protocol';
import { connectorRouter } from './router';
import { WarmStart } from './start';

const scope = self as unknown as {
  addEventListener(type: 'message', listener: (e: MessageEvent<WorkerRequest>) => void): void;
  postMessage(m: WorkerAnswer): void;
  name?: string;
};
const routing = scope.name === 'route';

// ELK, started on first use: the routing instance never starts it, and
// is spared the hundreds of milliseconds its bundle takes to evaluate. The
// bundle is CommonJS, which the build evaluates as the script starts when
// it is imported, but only when first called when it is required inside a
// function (elk-load.cjs). The dev server serves sources as they are and
// cannot run CommonJS: there ELK is imported.
const loadElk = (): Promise<typeof ElkConstructor> =>
  import.meta.env.DEV ? import('elkjs/lib/elk.bundled.js').then((m) => m.default) : import('./elk-load.cjs').then((m) => m.default());
let elk: Promise<ELK> | undefined;
const layoutEngine = (): Promise<ELK> => (elk ??= loadElk().then((Elk) => new Elk()));

// The small job each instance warms up with: a container holding a chain
// of boxes, the shape of the page's diagrams; the routing instance routes
// it with two connectors across the chain.
const warmBoxes: LayoutBox[] = Array.from({ length: 12 }, (_, i) => ({ id: `w${i}`, width: 120, height: 60 }));
const warmUp: LayoutRequest = {
  type: 'layout',
  revision: 0,
  direction: 'DOWN',
  boxes: [{ id: 'c', width: 200, height: 100, headerHeight: 34, children: warmBoxes }],
  links: warmBoxes.slice(1).map((b, i) => ({ id: `l${i}`, source: `w${i}`, target: b.id })),
};
const warmPlaced: Record<string, Placed> = Object.fromEntries(warmBoxes.map((b, i) => [b.id, { x: 40 + (i % 4) * 200, y: 80 + Math.floor(i / 4) * 150, width: b.width, height: b.height }]));

async function layout(req: LayoutRequest): Promise<WorkerAnswer> {
  const { graph, pieces } = elkGraph(req);
  const laid = await (await layoutEngine()).layout(graph as ElkNode);
  const { boxes, routes } = readElk(laid as unknown as ElkShape, pieces);
  return { type: 'layout', revision: req.revision, boxes, routes };
}

async function route(req: RouteRequest): Promise<WorkerAnswer> {
  const router = await connectorRouter();
  return { type: 'route', revision: req.revision, routes: router(req.boxes, req.placed, req.links) };
}

const warmRoute: RouteRequest = {
  type: 'route',
  revision: 0,
  boxes: warmUp.boxes,
  placed: warmPlaced,
  links: [...warmUp.links, { id: 'x', source: 'w0', target: 'w11' }, { id: 'y', source: 'w3', target: 'w8' }],
};
const sayReady = (): void => scope.postMessage({ type: 'ready', revision: 0 });
const start = routing ? new WarmStart(connectorRouter, () => route(warmRoute), sayReady) : new WarmStart(layoutEngine, () => layout(warmUp), sayReady);

const failed = (req: { revision: number }, err: unknown): WorkerAnswer => ({ type: 'failed', revision: req.revision, message: err instanceof Error ? err.message : String(err) });

// A listener, not onmessage: ELK's bundle, once loaded inside a worker,
// claims the worker's onmessage for its own protocol.
scope.addEventListener('message', (e) => {
  const req = e.data;
  void start
    .run(() => (req.type === 'route' ? route(req) : layout(req)))
    .then((answer) => scope.postMessage(answer))
    .catch((err: unknown) => scope.postMessage(failed(req, err)));
});
