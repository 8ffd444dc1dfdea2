// The routing worker: lays a diagram out with ELK, and routes connectors
// around placed boxes, away from the page's thread. The page runs two
// instances, one laying out and one (named "route") routing. It answers
// every request with its revision; the page decides whether the answer is
// still wanted.
import ELK from 'elkjs/lib/elk.bundled.js';
import { elkGraph, readElk, type ElkShape } from './elk';
import type { LayoutBox, LayoutRequest, Placed, RouteRequest, WorkerAnswer, WorkerRequest } from './protocol';
import { connectorRouter } from './router';

const elk = new ELK();
const scope = self as unknown as {
  addEventListener(type: 'message', listener: (e: MessageEvent<WorkerRequest>) => void): void;
  postMessage(m: WorkerAnswer): void;
  name?: string;
};
const routing = scope.name === 'route';

// ELK's first layout in a fresh worker pays for starting its runtime and
// for compiling its layered algorithm (seconds on a busy machine). A small
// diagram of the same shape as the page's, a container holding a chain of
// boxes, pays that before the page's first job, while the page is still
// waiting for the engine's answers.
const warmBoxes: LayoutBox[] = Array.from({ length: 12 }, (_, i) => ({ id: `w${i}`, width: 120, height: 60 }));
const warmUp: LayoutRequest = {
  type: 'layout',
  revision: 0,
  direction: 'DOWN',
  boxes: [{ id: 'c', width: 200, height: 100, headerHeight: 34, children: warmBoxes }],
  links: warmBoxes.slice(1).map((b, i) => ({ id: `l${i}`, source: `w${i}`, target: b.id })),
};
// The routing instance starts its router instead, and routes the same
// small diagram: a router's first routes run in its slowest compiled
// form, which on a busy machine took the page's first large diagram past
// the job limit.
const warmPlaced: Record<string, Placed> = Object.fromEntries(warmBoxes.map((b, i) => [b.id, { x: 40 + (i % 4) * 200, y: 80 + Math.floor(i / 4) * 150, width: b.width, height: b.height }]));
void (routing ? connectorRouter().then((router) => void router(warmUp.boxes, warmPlaced, [...warmUp.links, { id: 'x', source: 'w0', target: 'w11' }, { id: 'y', source: 'w3', target: 'w8' }])) : elk.layout(elkGraph(warmUp).graph as Parameters<typeof elk.layout>[0]))
  .catch(() => undefined)
  .then(() => scope.postMessage({ type: 'ready', revision: 0 }));

const failed = (req: { revision: number }, err: unknown): WorkerAnswer => ({ type: 'failed', revision: req.revision, message: err instanceof Error ? err.message : String(err) });

function route(req: RouteRequest): void {
  void connectorRouter()
    .then((router) => scope.postMessage({ type: 'route', revision: req.revision, routes: router(req.boxes, req.placed, req.links) }))
    .catch((err: unknown) => scope.postMessage(failed(req, err)));
}

// A listener, not onmessage: ELK's bundle, once loaded inside a worker,
// claims the worker's onmessage for its own protocol.
scope.addEventListener('message', (e) => {
  const req = e.data;
  if (req.type === 'route') return route(req);
  const { graph, pieces } = elkGraph(req);
  elk
    .layout(graph as Parameters<typeof elk.layout>[0])
    .then((laid) => {
      const { boxes, routes } = readElk(laid as unknown as ElkShape, pieces);
      scope.postMessage({ type: 'layout', revision: req.revision, boxes, routes });
    })
    .catch((err: unknown) => scope.postMessage(failed(req, err)));
});
