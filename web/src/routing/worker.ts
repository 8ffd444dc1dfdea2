// The layout worker: lays a diagram out with ELK away from the page's
// thread. It answers every request with its revision; the page decides
// whether the answer is still wanted.
import ELK from 'elkjs/lib/elk.bundled.js';
import { elkGraph, readElk, type ElkShape } from './elk';
import type { LayoutBox, LayoutRequest, WorkerAnswer } from './protocol';

const elk = new ELK();
const scope = self as unknown as {
  addEventListener(type: 'message', listener: (e: MessageEvent<LayoutRequest>) => void): void;
  postMessage(m: WorkerAnswer): void;
};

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
void elk
  .layout(elkGraph(warmUp) as Parameters<typeof elk.layout>[0])
  .catch(() => undefined)
  .then(() => scope.postMessage({ type: 'ready', revision: 0 }));

// A listener, not onmessage: ELK's bundle, once loaded inside a worker,
// claims the worker's onmessage for its own protocol.
scope.addEventListener('message', (e) => {
  const req = e.data;
  elk
    .layout(elkGraph(req) as Parameters<typeof elk.layout>[0])
    .then((laid) => {
      const { boxes, routes } = readElk(laid as unknown as ElkShape);
      scope.postMessage({ type: 'layout', revision: req.revision, boxes, routes });
    })
    .catch((err: unknown) => {
      scope.postMessage({ type: 'failed', revision: req.revision, message: err instanceof Error ? err.message : String(err) });
    });
});
