// Saving an arrangement against a fake engine: another window's save is
// merged, a busy model is retried, and nothing of this window is lost.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Answer, CallOptions } from '../src/api/http';
import { ArrangementSaver, arrangementAlreadyRead, firstArrangement, readArrangementAhead, type SaveEvent } from '../src/arrange/saver';

const ok = (status: number, body: unknown): Answer => ({ kind: 'answer', status, body, text: '' });

function engine(refusal: Answer, theirs: Record<string, unknown>) {
  const posts: { layout: Record<string, unknown>; expectedSha256: string }[] = [];
  let first = true;
  const fetcher = async (path: string, o: CallOptions = {}): Promise<Answer> => {
    if (o.method === 'POST') {
      posts.push(o.body as never);
      if (first) {
        first = false;
        return refusal;
      }
      return ok(200, { status: 'ok', layout: (o.body as { layout: unknown }).layout, sha256: 'after' });
    }
    expect(path).toContain('/api/layout?file=');
    return ok(200, { status: 'ok', layout: theirs, sha256: 'theirs' });
  };
  return { posts, fetcher };
}

describe('arrangement saver', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const mine = { version: 2, nodes: { A: { x: 5, y: 5 } } };
  const theirs = { version: 2, nodes: { B: { x: 9, y: 9 } } };

  it.each([
    ['a changed arrangement', ok(409, { status: 'presentation_conflict', message: 'changed' }), 'old'],
    ['one created since it was read', ok(400, { status: 'missing_presentation_revision' }), ''],
  ])('merges with %s and saves on top of it', async (_name, refusal, sha) => {
    const { posts, fetcher } = engine(refusal, theirs);
    const events: SaveEvent[] = [];
    const s = new ArrangementSaver('/m/a.sysml', 'default', { document: { version: 2, nodes: {} }, sha256: sha }, (e) => events.push(e), fetcher);
    s.change(mine);
    await s.save();
    expect(posts.map((p) => p.expectedSha256)).toEqual([sha, 'theirs']);
    expect(posts[1]!.layout).toEqual({ version: 2, nodes: { A: { x: 5, y: 5 }, B: { x: 9, y: 9 } } });
    expect(events).toEqual([{ kind: 'saved', merged: true }]);
    expect(s.sha256).toBe('after');
    expect(s.dirty).toBe(false);
  });

  it('counts the places it drew as the starting point: only real changes on both sides clash', async () => {
    // The other window moved A and saved B where both windows drew it.
    const other = { version: 2, nodes: { A: { x: 1, y: 1 }, B: { x: 20, y: 20 } } };
    const { posts, fetcher } = engine(ok(409, { status: 'presentation_conflict' }), other);
    const asked: string[][] = [];
    const s = new ArrangementSaver('/m/a.sysml', 'default', { document: { version: 2, nodes: {} }, sha256: 'old' }, () => undefined, fetcher, async (clashes) => {
      asked.push(...clashes.map((c) => c.path));
      return 'mine';
    });
    // This window drew A at 10 and B at 20, and moved B to 60.
    s.change({ version: 2, nodes: { A: { x: 10, y: 10 }, B: { x: 60, y: 60 } } }, { version: 2, nodes: { A: { x: 10, y: 10 }, B: { x: 20, y: 20 } } });
    await s.save();
    expect(asked).toEqual([]);
    expect(posts[1]!.layout).toEqual({ version: 2, nodes: { A: { x: 1, y: 1 }, B: { x: 60, y: 60 } } });
  });

  it('asks when both windows moved the same box', async () => {
    const other = { version: 2, nodes: { B: { x: 30, y: 30 } } };
    const { posts, fetcher } = engine(ok(409, { status: 'presentation_conflict' }), other);
    const asked: string[][] = [];
    const s = new ArrangementSaver('/m/a.sysml', 'default', { document: { version: 2, nodes: {} }, sha256: 'old' }, () => undefined, fetcher, async (clashes) => {
      asked.push(...clashes.map((c) => c.path));
      return 'mine';
    });
    s.change({ version: 2, nodes: { B: { x: 60, y: 60 } } }, { version: 2, nodes: { B: { x: 20, y: 20 } } });
    await s.save();
    expect(asked).toEqual([['nodes', 'B']]);
    expect(posts[1]!.layout).toEqual({ version: 2, nodes: { B: { x: 60, y: 60 } } });
  });

  it('leaves the arrangement as the other window saved it when mine goes under a new name', async () => {
    const other = { version: 2, nodes: { B: { x: 30, y: 30 } } };
    const { posts, fetcher } = engine(ok(409, { status: 'presentation_conflict' }), other);
    const s = new ArrangementSaver('/m/a.sysml', 'default', { document: { version: 2, nodes: {} }, sha256: 'old' }, () => undefined, fetcher, async () => 'new');
    s.change({ version: 2, nodes: { B: { x: 60, y: 60 } } }, { version: 2, nodes: { B: { x: 20, y: 20 } } });
    await s.save();
    expect(posts).toHaveLength(1);
    expect(s.current).toEqual(other);
    expect(s.sha256).toBe('theirs');
    expect(s.dirty).toBe(false);
  });

  it('keeps the arrangement and retries while the model is busy', async () => {
    const { posts, fetcher } = engine(ok(409, { status: 'model_busy', message: 'busy' }), theirs);
    const events: SaveEvent[] = [];
    const s = new ArrangementSaver('/m/a.sysml', 'default', { document: { version: 2, nodes: {} }, sha256: '' }, (e) => events.push(e), fetcher);
    s.change(mine);
    await s.save();
    expect(events[0]).toMatchObject({ kind: 'refused', retrying: true });
    expect(s.dirty).toBe(true);
    await vi.advanceTimersByTimeAsync(5000);
    expect(posts).toHaveLength(2);
    expect(posts[1]!.layout).toEqual(mine);
    expect(events[1]).toEqual({ kind: 'saved', merged: false });
  });

  it('does not retry a model whose folder refuses writes', async () => {
    const { posts, fetcher } = engine(ok(403, { status: 'model_read_only', message: 'read-only' }), theirs);
    const events: SaveEvent[] = [];
    const s = new ArrangementSaver('/m/a.sysml', 'default', { document: { version: 2, nodes: {} }, sha256: '' }, (e) => events.push(e), fetcher);
    s.change(mine);
    await s.save();
    expect(events[0]).toMatchObject({ kind: 'refused', retrying: false });
    await vi.advanceTimersByTimeAsync(60000);
    expect(posts).toHaveLength(1);
    expect(s.dirty).toBe(true);
  });

  it('a save asked while one runs settles only once the change made meanwhile is saved too', async () => {
    const sent: unknown[] = [];
    let release = (): void => {};
    const fetcher = async (_path: string, o: CallOptions = {}): Promise<Answer> => {
      const layout = (o.body as { layout: unknown }).layout;
      sent.push(layout);
      if (sent.length === 1) await new Promise<void>((r) => (release = r));
      return ok(200, { status: 'ok', layout, sha256: `s${sent.length}` });
    };
    const s = new ArrangementSaver('/m/a.sysml', 'default', { document: { version: 2, nodes: {} }, sha256: 's0' }, () => {}, fetcher);
    s.change(mine);
    const first = s.save();
    s.change(theirs);
    let settled = false;
    const second = s.save().then(() => (settled = true));
    await Promise.resolve();
    await Promise.resolve();
    expect(settled).toBe(false);
    release();
    await Promise.all([first, second]);
    expect(sent).toEqual([mine, theirs]);
    expect(s.dirty).toBe(false);
  });

  // What shows whether the arrangement is saved (the export menu's button)
  // follows each flip, also the ones that come later by themselves.
  it.each<[string, Answer, number, boolean[]]>([
    ['saved at once', ok(200, { status: 'ok', layout: mine, sha256: 'new' }), 0, [true, false]],
    ['refused while the model is busy, saved on the retry', ok(409, { status: 'model_busy', message: 'busy' }), 5000, [true, false]],
    ["merged with another window's save", ok(409, { status: 'presentation_conflict' }), 0, [true, false]],
  ])('tells its watchers when it becomes unsaved and saved again: %s', async (_name, first, wait, told) => {
    const { fetcher } = engine(first, theirs);
    const s = new ArrangementSaver('/m/a.sysml', 'default', { document: { version: 2, nodes: {} }, sha256: 'old' }, () => undefined, fetcher, async () => 'new');
    const seen: boolean[] = [];
    s.watch((dirty) => seen.push(dirty));
    s.change(mine);
    s.change({ version: 2, nodes: { A: { x: 6, y: 6 } } });
    expect(seen).toEqual([true]);
    await s.save();
    await vi.advanceTimersByTimeAsync(wait);
    expect(seen).toEqual(told);
    expect(s.dirty).toBe(false);
  });

  it('never sends ids that exist only in this window', async () => {
    const { posts, fetcher } = engine(ok(200, { status: 'ok', layout: {}, sha256: 'x' }), theirs);
    const s = new ArrangementSaver('/m/a.sysml', 'default', { document: { version: 2, nodes: {} }, sha256: '' }, () => undefined, fetcher);
    s.change({ version: 2, nodes: { 'modeler-draft-1': { x: 1, y: 1 }, A: { x: 2, y: 2 } } });
    await s.save();
    expect(posts[0]!.layout).toEqual({ version: 2, nodes: { A: { x: 2, y: 2 } } });
  });
});

describe('an arrangement read ahead of its diagram', () => {
  // Each read answers with a new digest, so a test sees which one it got.
  const counting = () => {
    const asked: string[] = [];
    const fetcher = async (path: string): Promise<Answer> => {
      asked.push(path);
      return ok(200, { status: 'ok', layout: { version: 2, nodes: {} }, sha256: `read-${asked.length}` });
    };
    return { asked, fetcher };
  };

  it.each([
    ['the same diagram at once', 'default', 0, 'read-1', 1],
    ['the same diagram a moment later', 'default', 9000, 'read-1', 1],
    ['the same diagram after the read went stale', 'default', 11000, 'read-2', 2],
    ['another arrangement', 'named/structure/x', 0, 'read-2', 2],
  ])('the first read of %s', async (_name, view, later, digest, reads) => {
    const { asked, fetcher } = counting();
    readArrangementAhead('/m/ahead.sysml', 'default', fetcher, 1000);
    const got = await firstArrangement('/m/ahead.sysml', view, fetcher, 1000 + later);
    expect(got.loaded?.sha256).toBe(digest);
    expect(asked).toHaveLength(reads);
  });

  it('is taken once: a second first read asks the engine again', async () => {
    const { asked, fetcher } = counting();
    readArrangementAhead('/m/once.sysml', 'default', fetcher, 1000);
    await firstArrangement('/m/once.sysml', 'default', fetcher, 1000);
    const again = await firstArrangement('/m/once.sysml', 'default', fetcher, 1000);
    expect(again.loaded?.sha256).toBe('read-2');
    expect(asked).toHaveLength(2);
  });

  // A diagram draws at once from an arrangement already in; one still on
  // its way, gone stale or of another diagram is not offered.
  it.each([
    ['in and fresh', '/m/in.sysml', 'default', 5, true],
    ['still on its way', '/m/in.sysml', 'default', 5, false, 'pending'],
    ['stale', '/m/in.sysml', 'default', 11000, false],
    ['of another arrangement', '/m/in.sysml', 'named/structure/x', 5, false],
    ['of another file', '/m/other.sysml', 'default', 5, false],
  ])('an arrangement read ahead %s', async (_name, file, view, later, offered, pending?: string) => {
    const { asked, fetcher } = counting();
    let release = (): void => {};
    const gate = new Promise<void>((r) => (release = r));
    const slow = async (path: string): Promise<Answer> => {
      if (pending) await gate;
      return fetcher(path);
    };
    readArrangementAhead('/m/in.sysml', 'default', slow, 1000);
    await Promise.resolve();
    await new Promise((r) => setTimeout(r, 0));
    const early = arrangementAlreadyRead(file, view, 1000 + later);
    expect(early !== undefined).toBe(offered);
    release();
    // Offered or not, the diagram's first read takes the same answer.
    const first = await firstArrangement('/m/in.sysml', 'default', slow, 1000 + Math.min(later, 9000));
    expect(first.loaded?.sha256).toBe('read-1');
    if (early) expect(early).toBe(first.loaded);
    expect(asked).toHaveLength(1);
  });
});
