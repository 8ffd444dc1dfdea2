// What both workers share: how a worker answers the page. It answers every
// request with its revision; the page decides whether the answer is still
// wanted.
import type { LayoutBox, LayoutLink, WorkerAnswer, WorkerRequest } from './protocol';
import { WarmStart } from './start';

const scope = self as unknown as {
  addEventListener(type: 'message', listener: (e: MessageEvent<WorkerRequest>) => void): void;
  postMessage(m: WorkerAnswer): void;
};

// The small job each worker warms up with: a container holding a chain of
// boxes, the shape of the page's diagrams.
export const warmBoxes: LayoutBox[] = Array.from({ length: 12 }, (_, i) => ({ id: `w${i}`, width: 120, height: 60 }));
export const warmContainer: LayoutBox[] = [{ id: 'c', width: 200, height: 100, headerHeight: 34, children: warmBoxes }];
export const warmChain: LayoutLink[] = warmBoxes.slice(1).map((b, i) => ({ id: `l${i}`, source: `w${i}`, target: b.id }));

const failed = (req: { revision: number }, err: unknown): WorkerAnswer => ({ type: 'failed', revision: req.revision, message: err instanceof Error ? err.message : String(err) });

// Loads the worker's engine at once, warms it up with a small job, and
// answers each request with `job`.
export function serve(load: () => Promise<unknown>, warmUp: () => Promise<unknown>, job: (req: WorkerRequest) => Promise<WorkerAnswer>): void {
  const start = new WarmStart(load, warmUp, () => scope.postMessage({ type: 'ready', revision: 0 }));
  // A listener, not onmessage: ELK's bundle, once loaded inside a worker,
  // claims the worker's onmessage for its own protocol.
  scope.addEventListener('message', (e) => {
    const req = e.data;
    void start
      .run(() => job(req))
      .then((answer) => scope.postMessage(answer))
      .catch((err: unknown) => scope.postMessage(failed(req, err)));
  });
}
