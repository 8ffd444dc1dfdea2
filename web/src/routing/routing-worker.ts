// The routing worker: routes connectors around placed boxes, away from the
// page's thread, so routing never waits behind a layout. Its script holds
// the connector router only (ELK is the layout worker's).
import type { Placed, RouteRequest, WorkerAnswer, WorkerRequest } from './protocol';
import { connectorRouter } from './router';
import { serve, warmBoxes, warmChain, warmContainer } from './serve';

// Its warm-up places the chain in rows, with two connectors across it.
const warmPlaced: Record<string, Placed> = Object.fromEntries(warmBoxes.map((b, i) => [b.id, { x: 40 + (i % 4) * 200, y: 80 + Math.floor(i / 4) * 150, width: b.width, height: b.height }]));
const warmRoute: RouteRequest = {
  type: 'route',
  revision: 0,
  boxes: warmContainer,
  placed: warmPlaced,
  links: [...warmChain, { id: 'x', source: 'w0', target: 'w11' }, { id: 'y', source: 'w3', target: 'w8' }],
};

async function route(req: RouteRequest): Promise<WorkerAnswer> {
  const router = await connectorRouter();
  return { type: 'route', revision: req.revision, routes: router(req.boxes, req.placed, req.links) };
}

const refuse = (req: WorkerRequest): Promise<WorkerAnswer> => Promise.reject(new Error(`The routing worker does not ${req.type}.`));
serve(connectorRouter, () => route(warmRoute), (req) => (req.type === 'route' ? route(req) : refuse(req)));
