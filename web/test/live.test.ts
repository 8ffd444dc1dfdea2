// The live channels with fake time: the watch repeats on 204 and backs off
// on errors; the socket ignores what it cannot trust; the layout worker's
// stale answers are dropped and a stuck job restarts the worker; a fresh
// worker warms up only while no request is waiting.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Answer } from '../src/api/http';
import { ClientLog } from '../src/live/clientlog';
import { changedMessage, connectHub, readHint, type SocketLike } from '../src/live/socket';
import { stillOpen } from '../src/live/live';
import { nextBackoff, watchModel } from '../src/live/watch';
import { app } from '../src/state/app';
import { JOB_LIMIT_MS, LayoutClient, START_LIMIT_MS, type WorkerLike } from '../src/routing/client';
import type { LayoutRequest } from '../src/routing/protocol';
import { WARM_DELAY_MS, WarmStart } from '../src/routing/start';

const ok = (status: number, body: unknown): Answer => ({ kind: 'answer', status, body, text: '' });

describe('model watch', () => {
  it('polls again on 204, reports a change after the first revision, backs off on errors', async () => {
    const answers: Answer[] = [
      ok(200, { status: 'changed', revision: 'r1' }),
      ok(204, null),
      ok(204, null),
      ok(200, { status: 'changed', revision: 'r2' }),
      { kind: 'network', error: 'down' },
      ok(500, { status: 'model_watch_failed' }),
      ok(204, null),
    ];
    const asked: string[] = [];
    const sleeps: number[] = [];
    const changes: string[] = [];
    const trouble: boolean[] = [];
    let w: { stop(): void } | undefined;
    await new Promise<void>((done) => {
      w = watchModel('/m/a.sysml', {
        fetch: async (p) => {
          asked.push(p);
          const a = answers.shift();
          if (!a) {
            w?.stop();
            done();
            return ok(204, null);
          }
          return a;
        },
        sleep: async (ms) => void sleeps.push(ms),
        onChanged: (r) => changes.push(r),
        onTrouble: (down) => trouble.push(down),
      });
    });
    expect(asked[0]).toBe('/api/model/watch?file=%2Fm%2Fa.sysml&since=');
    expect(asked[1]).toContain('since=r1');
    expect(asked[4]).toContain('since=r2');
    expect(changes).toEqual(['r2']);
    expect(sleeps).toEqual([1000, 2000]);
    expect(trouble).toEqual([true, false, false]);
  });

  it('asks nothing more once the model it watches is no longer open', async () => {
    const asked: string[] = [];
    let open = 2;
    const w = watchModel('/m/a.sysml', {
      fetch: async (p) => {
        asked.push(p);
        return ok(204, null);
      },
      stillOpen: async () => open-- > 0,
      sleep: async () => {},
      onChanged: () => {},
      onTrouble: () => {},
    });
    await vi.waitFor(() => expect(open).toBeLessThan(0));
    w.stop();
    expect(asked).toHaveLength(2);
  });

  // Opening another model re-points the engine: a poll about the old
  // model's file sent meanwhile, or after, is refused by the engine.
  it.each([
    ['another folder opened', ['/m/a.sysml'], ['/n/b.sysml'], false],
    ['the same folder opened again', ['/m/a.sysml'], ['/m/a.sysml', '/m/c.sysml'], true],
  ])('%s: the watch waits while another model opens, then goes on only if its file is still open', async (_, before, after, want) => {
    const file = (path: string) => ({ relative: path, path, packages: [] });
    app.set({ files: before.map(file), openingModel: true });
    let settled: boolean | undefined;
    const open = stillOpen('/m/a.sysml').then((v) => (settled = v));
    await Promise.resolve();
    app.set({ files: after.map(file) });
    await Promise.resolve();
    expect(settled).toBeUndefined();
    app.set({ openingModel: false });
    await open;
    expect(settled).toBe(want);
    app.set({ files: [], openingModel: undefined });
  });

  it.each([
    [0, 1000],
    [1000, 2000],
    [16000, 30000],
    [30000, 30000],
  ])('back-off after %i ms is %i ms', (from, to) => {
    expect(nextBackoff(from)).toBe(to);
  });
});

describe('WebSocket messages', () => {
  it.each([
    ['diagnostics push', JSON.stringify({ type: 'diagnostics', payload: { status: 'ok', uri: 'file:///m/a.sysml' } }), { kind: 'diagnostics', file: 'file:///m/a.sysml' }],
    ['another window saved', changedMessage('w-other', '/m', 'default'), { kind: 'changed', root: '/m', view: 'default' }],
    ['own message', changedMessage('w-me', '/m', 'default'), undefined],
    ['foreign type', JSON.stringify({ type: 'x' }), undefined],
    ['unparsable', '{not json', undefined],
    ['not an object', '[1,2]', undefined],
    ['changed without sender', JSON.stringify({ type: 'kavor.changed', payload: {} }), undefined],
    ['oversized', JSON.stringify({ type: 'diagnostics', payload: { pad: 'x'.repeat(70000) } }), undefined],
    ['binary', new ArrayBuffer(4), undefined],
  ])('%s', (_name, data, want) => {
    expect(readHint(data, 'w-me')).toEqual(want);
  });

  it('reconnects with back-off after the socket closes', async () => {
    const sockets: SocketLike[] = [];
    const sleeps: number[] = [];
    const hints: unknown[] = [];
    const hub = connectHub(
      'ws://h/ws',
      'w-me',
      (h) => hints.push(h),
      () => {
        const s: SocketLike = { onmessage: null, onclose: null, onopen: null, send: () => undefined, close: () => undefined, readyState: 1 };
        sockets.push(s);
        return s;
      },
      async (ms) => void sleeps.push(ms),
    );
    sockets[0]!.onclose!();
    await Promise.resolve();
    sockets[1]!.onclose!();
    await Promise.resolve();
    sockets[2]!.onopen!();
    sockets[2]!.onmessage!({ data: JSON.stringify({ type: 'x' }) });
    sockets[2]!.onmessage!({ data: JSON.stringify({ type: 'diagnostics', payload: { uri: 'u' } }) });
    hub.stop();
    expect(sleeps).toEqual([1000, 2000]);
    expect(hints).toEqual([{ kind: 'diagnostics', file: 'u' }]);
  });
});

describe('layout worker client', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function fakeWorker(log: string[]) {
    const workers: (WorkerLike & { sent: LayoutRequest[] })[] = [];
    const make = (): WorkerLike => {
      const w = { sent: [] as LayoutRequest[], onmessage: null, postMessage: (m: LayoutRequest) => w.sent.push(m), terminate: () => log.push('terminated') } as WorkerLike & { sent: LayoutRequest[] };
      workers.push(w);
      return w;
    };
    return { workers, make };
  }
  const req = { direction: 'DOWN' as const, boxes: [], links: [] };
  const answer = (revision: number) => ({ data: { type: 'layout' as const, revision, boxes: {}, routes: {} } }) as MessageEvent;

  it('drops a stale answer and resolves the replaced request with nothing', async () => {
    const log: string[] = [];
    const { workers, make } = fakeWorker(log);
    const client = new LayoutClient(make);
    const first = client.layout(req);
    const second = client.layout(req);
    workers[0]!.onmessage!(answer(1));
    expect(await first).toBeUndefined();
    workers[0]!.onmessage!(answer(2));
    expect(await second).toMatchObject({ kind: 'done', answer: { revision: 2 } });
  });

  const ready = { data: { type: 'ready', revision: 0 } } as MessageEvent;

  it('times a job from when the worker is ready, and abandons one over the limit', async () => {
    const log: string[] = [];
    const { workers, make } = fakeWorker(log);
    const client = new LayoutClient(make);
    const job = client.layout(req);
    vi.advanceTimersByTime(JOB_LIMIT_MS + 1);
    expect(log).toEqual([]);
    workers[0]!.onmessage!(ready);
    vi.advanceTimersByTime(JOB_LIMIT_MS - 1);
    expect(log).toEqual([]);
    vi.advanceTimersByTime(2);
    expect(await job).toEqual({ kind: 'timeout' });
    expect(log).toEqual(['terminated']);
    expect(workers).toHaveLength(2);
    workers[0]!.onmessage?.(answer(1));
    const next = client.layout(req);
    workers[1]!.onmessage!(answer(2));
    expect(await next).toMatchObject({ kind: 'done' });
  });

  // A request made while the worker is on another job waits on the page:
  // posted at once, its 3 s would run while the worker still finishes the
  // job before it, and a quick job would be abandoned as too slow.
  it('holds a request while the worker is busy, sends only the newest, and times it from when it is sent', async () => {
    const log: string[] = [];
    const { workers, make } = fakeWorker(log);
    const client = new LayoutClient(make);
    workers[0]!.onmessage!(ready);
    const first = client.layout(req);
    vi.advanceTimersByTime(2000);
    const second = client.layout(req);
    const third = client.layout(req);
    expect(await first).toBeUndefined();
    expect(await second).toBeUndefined();
    expect(workers[0]!.sent.map((m) => m.revision)).toEqual([1]);
    vi.advanceTimersByTime(900);
    workers[0]!.onmessage!(answer(1));
    expect(workers[0]!.sent.map((m) => m.revision)).toEqual([1, 3]);
    vi.advanceTimersByTime(JOB_LIMIT_MS - 1);
    workers[0]!.onmessage!(answer(3));
    expect(await third).toMatchObject({ kind: 'done', answer: { revision: 3 } });
    expect(log).toEqual([]);
  });

  it('a replaced job over the limit restarts the worker and the waiting request goes to the new one, not counted as too slow', async () => {
    const log: string[] = [];
    const { workers, make } = fakeWorker(log);
    const client = new LayoutClient(make);
    workers[0]!.onmessage!(ready);
    void client.layout(req);
    const later = client.layout(req);
    vi.advanceTimersByTime(JOB_LIMIT_MS + 1);
    expect(log).toEqual(['terminated']);
    expect(workers[1]!.sent.map((m) => m.revision)).toEqual([2]);
    workers[1]!.onmessage!(ready);
    workers[1]!.onmessage!(answer(2));
    expect(await later).toMatchObject({ kind: 'done', answer: { revision: 2 } });
  });

  // The routing instance: a build without the connector router answers
  // with a failure, which leaves the page's routes as they are.
  it.each([
    ['routes', { type: 'route', revision: 1, routes: { l: [[0, 0], [0, 9]] } }, { kind: 'done', answer: { type: 'route', routes: { l: [[0, 0], [0, 9]] } } }],
    ['no router in this build', { type: 'failed', revision: 1, message: 'no router' }, { kind: 'failed', message: 'no router' }],
  ])('a route request is sent as one and answered: %s', async (_, reply, want) => {
    const { workers, make } = fakeWorker([]);
    const client = new LayoutClient(make);
    const job = client.route({ boxes: [], placed: { a: { x: 0, y: 0, width: 1, height: 1 } }, links: [] });
    expect(workers[0]!.sent).toMatchObject([{ type: 'route', revision: 1, placed: { a: { x: 0 } } }]);
    workers[0]!.onmessage!({ data: reply } as MessageEvent);
    expect(await job).toMatchObject(want);
  });

  it('a worker that never gets ready is restarted after the start limit', async () => {
    const log: string[] = [];
    const { workers, make } = fakeWorker(log);
    const client = new LayoutClient(make);
    const job = client.layout(req);
    vi.advanceTimersByTime(START_LIMIT_MS + 1);
    expect(await job).toEqual({ kind: 'timeout' });
    expect(workers).toHaveLength(2);
  });
});

describe('routing worker start', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  // A job the test ends by hand; the log says when each began and ended.
  function jobs(log: string[]) {
    const ends = new Map<string, (fail: boolean) => void>();
    const job = (name: string) => () =>
      new Promise<string>((resolve, reject) => {
        log.push(`${name} began`);
        ends.set(name, (fail) => (log.push(`${name} ended`), fail ? reject(new Error(name)) : resolve(name)));
      });
    return { job, end: async (name: string, fail = false) => (ends.get(name)!(fail), await vi.advanceTimersByTimeAsync(0)) };
  }

  // Each case: what happens after the engine has loaded ("request" posts
  // the page's first job, "wait" lets the warm-up's pause pass, "limit" a
  // job limit, "end X" ends a job), and the log that must come of it.
  it.each([
    ['with no request, it warms up and then says it is ready', ['wait', 'end warm-up', 'request', 'end page'], ['warm-up began', 'warm-up ended', 'ready', 'page began', 'page ended']],
    ['a request waiting when the engine has loaded takes the warm-up\'s place, and it is ready after it', ['request', 'wait', 'end page'], ['page began', 'page ended', 'ready']],
    ['a request during the warm-up still runs, and it is ready once', ['wait', 'request', 'end warm-up', 'end page'], ['warm-up began', 'page began', 'warm-up ended', 'ready', 'page ended']],
    ['a first job that fails still makes it ready', ['request', 'end page fail'], ['page began', 'page ended', 'ready']],
    ['a first job still running a job limit after the engine loaded makes it ready then', ['request', 'limit', 'end page'], ['page began', 'ready', 'page ended']],
  ])('%s', async (_, steps, want) => {
    const log: string[] = [];
    const { job, end } = jobs(log);
    let loaded!: () => void;
    const start = new WarmStart(() => new Promise<void>((r) => (loaded = r)), job('warm-up'), () => log.push('ready'));
    await vi.advanceTimersByTimeAsync(WARM_DELAY_MS * 10);
    expect(log).toEqual([]);
    loaded();
    await vi.advanceTimersByTimeAsync(0);
    for (const step of steps) {
      if (step === 'wait') await vi.advanceTimersByTimeAsync(WARM_DELAY_MS);
      else if (step === 'limit') await vi.advanceTimersByTimeAsync(JOB_LIMIT_MS);
      else if (step === 'request') void start.run(job('page')).catch(() => undefined);
      else await end(step.split(' ')[1]!, step.endsWith(' fail'));
    }
    await vi.advanceTimersByTimeAsync(WARM_DELAY_MS * 10);
    expect(log).toEqual(want);
  });
});

describe('client log', () => {
  it('sends at most 50 entries per batch', () => {
    const batches: number[] = [];
    const log = new ClientLog((entries) => batches.push(entries.length));
    for (let i = 0; i < 120; i++) log.add('error', `e${i}`);
    log.flush();
    expect(batches).toEqual([50, 50, 20]);
    expect(log.size).toBe(0);
  });
});
