// The page's side of the layout worker: one job at a time per worker, the
// latest request wins, stale answers are dropped, and a job still running
// 3 s after the worker was ready for it is abandoned: the worker is
// terminated and started afresh, and the caller keeps its straight
// connectors. A worker that is not ready within 30 s counts the same.
//
// A request made while the worker is busy waits here, not in the worker:
// the worker would only start it after the job it is on, and the job's
// clock would then count time spent on another. A newer request replaces
// the waiting one.
import { JOB_LIMIT_MS, type LayoutAnswer, type LayoutRequest, type RouteAnswer, type RouteRequest, type WorkerAnswer, type WorkerRequest } from './protocol';
import { realTimers, type Timers } from './timers';

export { JOB_LIMIT_MS };
export const START_LIMIT_MS = 30000;

export interface WorkerLike {
  postMessage(m: WorkerRequest): void;
  terminate(): void;
  onmessage: ((e: MessageEvent<WorkerAnswer>) => void) | null;
}


export type Outcome<A> = { kind: 'done'; answer: A } | { kind: 'failed'; message: string } | { kind: 'timeout' };
export type LayoutOutcome = Outcome<LayoutAnswer>;
export type RouteOutcome = Outcome<RouteAnswer>;

type Resolve = (o: Outcome<LayoutAnswer | RouteAnswer> | undefined) => void;

export class LayoutClient {
  private worker: WorkerLike;
  private ready = false;
  private revision = 0;
  // The job in the worker; `resolve` is gone once a newer request replaced it.
  private running: { revision: number; resolve?: Resolve; timer: unknown } | undefined;
  private waiting: { req: WorkerRequest; resolve: Resolve } | undefined;

  constructor(
    private readonly make: () => WorkerLike,
    private readonly timers: Timers = realTimers,
  ) {
    this.worker = this.start();
  }

  private start(): WorkerLike {
    this.ready = false;
    const w = this.make();
    w.onmessage = (e) => this.receive(e.data);
    return w;
  }

  // The job's clock: 3 s once the worker is ready, else the start limit.
  private arm(revision: number, ms: number): unknown {
    return this.timers.setTimeout(() => {
      const r = this.running;
      if (r?.revision !== revision) return;
      this.running = undefined;
      this.worker.terminate();
      this.worker = this.start();
      r.resolve?.({ kind: 'timeout' });
      this.next();
    }, ms);
  }

  private post(req: WorkerRequest, resolve: Resolve): void {
    const timer = this.arm(req.revision, this.ready ? JOB_LIMIT_MS : START_LIMIT_MS);
    this.running = { revision: req.revision, resolve, timer };
    this.worker.postMessage(req);
  }

  private next(): void {
    const w = this.waiting;
    this.waiting = undefined;
    if (w) this.post(w.req, w.resolve);
  }

  private receive(answer: WorkerAnswer): void {
    if (answer.type === 'ready') {
      this.ready = true;
      const r = this.running;
      if (r) {
        this.timers.clearTimeout(r.timer);
        r.timer = this.arm(r.revision, JOB_LIMIT_MS);
      }
      return;
    }
    const r = this.running;
    if (!r || answer.revision !== r.revision) return;
    this.timers.clearTimeout(r.timer);
    this.running = undefined;
    r.resolve?.(answer.type === 'failed' ? { kind: 'failed', message: answer.message } : { kind: 'done', answer });
    this.next();
  }

  // Resolves with the outcome, or with undefined when a newer request
  // replaced this one first.
  layout(req: Omit<LayoutRequest, 'revision' | 'type'>): Promise<LayoutOutcome | undefined> {
    return this.send({ type: 'layout', ...req }) as Promise<LayoutOutcome | undefined>;
  }

  // Connectors only, around boxes already placed; the same rules.
  route(req: Omit<RouteRequest, 'revision' | 'type'>): Promise<RouteOutcome | undefined> {
    return this.send({ type: 'route', ...req }) as Promise<RouteOutcome | undefined>;
  }

  private send(req: Omit<LayoutRequest, 'revision'> | Omit<RouteRequest, 'revision'>): Promise<Outcome<LayoutAnswer | RouteAnswer> | undefined> {
    const revision = ++this.revision;
    const r = this.running;
    if (r?.resolve) {
      r.resolve(undefined);
      r.resolve = undefined;
    }
    this.waiting?.resolve(undefined);
    this.waiting = undefined;
    return new Promise((resolve) => {
      const full = { ...req, revision } as WorkerRequest;
      if (this.running) this.waiting = { req: full, resolve };
      else this.post(full, resolve);
    });
  }
}

export function layoutWorker(): WorkerLike {
  return new Worker(new URL('./layout-worker.ts', import.meta.url), { type: 'module', name: 'layout' }) as unknown as WorkerLike;
}

// The page's one layout client, started by the first diagram that asks for
// a layout, after that diagram's first render. Not as the page opens:
// loading the worker's script takes the cores the page needs to draw its
// first diagram (on a loaded machine, a diagram of 300 boxes became
// interactive about 300 ms sooner).
let shared: LayoutClient | undefined;
export function layouts(): LayoutClient {
  if (!shared) {
    shared = new LayoutClient(layoutWorker);
    // The router loads while ELK lays out, so that it is ready to route
    // the connectors of the layout's places when they are drawn.
    routers();
  }
  return shared;
}

// The worker that only routes connectors, so routing never delays a
// layout. A script of its own, without ELK: it loads and compiles a third
// of what the layout worker does. Started with the layout client (or by a
// diagram that asks for routes first).
export function routingWorker(): WorkerLike {
  return new Worker(new URL('./routing-worker.ts', import.meta.url), { type: 'module', name: 'route' }) as unknown as WorkerLike;
}

let sharedRouter: LayoutClient | undefined;
export function routers(): LayoutClient {
  sharedRouter ??= new LayoutClient(routingWorker);
  return sharedRouter;
}
