// The layout worker: lays a diagram out with ELK, away from the page's
// thread. Connectors around placed boxes are the routing worker's, a script
// of its own, so neither worker loads and compiles the other's engine.
import type ElkConstructor from 'elkjs/lib/elk.bundled.js';
import type { ELK, ElkNode } from 'elkjs/lib/elk.bundled.js';
import { elkGraph, readElk, type ElkShape } from './elk';
import type { LayoutRequest, WorkerAnswer, WorkerRequest } from './protocol';
import { serve, warmChain, warmContainer } from './serve';

// ELK's bundle is CommonJS, which the build evaluates as the script starts
// when it is imported, but only when first called when it is required
// inside a function (elk-load.cjs). The dev server serves sources as they
// are and cannot run CommonJS: there ELK is imported.
const loadElk = (): Promise<typeof ElkConstructor> =>
  import.meta.env.DEV ? import('elkjs/lib/elk.bundled.js').then((m) => m.default) : import('./elk-load.cjs').then((m) => m.default());
let elk: Promise<ELK> | undefined;
const layoutEngine = (): Promise<ELK> => (elk ??= loadElk().then((Elk) => new Elk()));

const warmUp: LayoutRequest = { type: 'layout', revision: 0, direction: 'DOWN', boxes: warmContainer, links: warmChain };

async function layout(req: LayoutRequest): Promise<WorkerAnswer> {
  const { graph, pieces } = elkGraph(req);
  const laid = await (await layoutEngine()).layout(graph as ElkNode);
  const { boxes, routes } = readElk(laid as unknown as ElkShape, pieces);
  return { type: 'layout', revision: req.revision, boxes, routes };
}

const refuse = (req: WorkerRequest): Promise<WorkerAnswer> => Promise.reject(new Error(`The layout worker does not ${req.type}.`));
serve(layoutEngine, () => layout(warmUp), (req) => (req.type === 'layout' ? layout(req) : refuse(req)));
