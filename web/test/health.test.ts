// The health poll draws the page again only when what it reads changed; an
// engine that does not answer is told by one banner.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { askAhead, call } from '../src/api/http';
import { explain } from '../src/api/messages';
import { app, loadHealth, notify } from '../src/state/app';
import { touches } from '../src/state/store';

const answer = (body: unknown) => async () => new Response(JSON.stringify(body), { status: 200 });

describe('health poll', () => {
  afterEach(() => vi.unstubAllGlobals());

  it.each<[string, unknown, unknown, boolean]>([
    ['the same answer again', { lsp: 'running', mode: 'dev', version: '1' }, { lsp: 'running', mode: 'dev', version: '1' }, false],
    ['the language server started', { lsp: 'starting', mode: 'dev', version: '1' }, { lsp: 'running', mode: 'dev', version: '1' }, true],
    ['an answer that no longer reads', { lsp: 'running', mode: 'dev', version: '1' }, { nothing: true }, true],
  ])('%s', async (_name, first, second, drawn) => {
    vi.stubGlobal('fetch', answer(first));
    await loadHealth();
    let told = 0;
    const off = app.subscribe(() => told++);
    vi.stubGlobal('fetch', answer(second));
    await loadHealth();
    off();
    expect(told > 0).toBe(drawn);
  });

  it('an engine back after it was gone is told', async () => {
    vi.stubGlobal('fetch', answer({ lsp: 'running', mode: 'dev', version: '1' }));
    await loadHealth();
    vi.stubGlobal('fetch', async () => Promise.reject(new Error('gone')));
    await loadHealth();
    expect(app.get().engineGone).toBe(true);
    vi.stubGlobal('fetch', answer({ lsp: 'running', mode: 'dev', version: '1' }));
    await loadHealth();
    expect(app.get().engineGone).toBe(false);
  });
});

describe('an engine that does not answer', () => {
  afterEach(() => vi.unstubAllGlobals());

  it('is told once, by the banner, not again as a notice', async () => {
    vi.stubGlobal('fetch', async () => Promise.reject(new Error('gone')));
    app.set({ engineGone: false, notice: undefined });
    notify(explain('/api/graph', { kind: 'network', error: 'Failed to fetch' }));
    expect(app.get().engineGone).toBe(true);
    expect(app.get().notice).toBeUndefined();
    // Another refusal of the engine's own stays a notice.
    notify(explain('/api/graph', { kind: 'answer', status: 502, body: { status: 'analysis_failed', message: 'x' } }));
    expect(app.get().notice).toBeDefined();
  });
});

// The start-up's questions go out before the page is built: the first
// plain GET of the path takes that answer, without asking again, and
// every later call asks the engine afresh.
describe('askAhead', () => {
  afterEach(() => vi.unstubAllGlobals());

  it('hands its answer to the first plain call only', async () => {
    const asked: string[] = [];
    vi.stubGlobal('fetch', async (path: string, init?: RequestInit) => (asked.push(`${init?.method ?? 'GET'} ${path}`), new Response(JSON.stringify({ n: asked.length }), { status: 200 })));
    askAhead(['/api/project']);
    expect(asked).toEqual(['GET /api/project']);
    const posted = await call('/api/project', { method: 'POST', body: {} });
    expect(posted).toMatchObject({ status: 200, body: { n: 2 } });
    expect(await call('/api/project')).toMatchObject({ status: 200, body: { n: 1 } });
    expect(await call('/api/project')).toMatchObject({ status: 200, body: { n: 3 } });
    expect(asked).toEqual(['GET /api/project', 'POST /api/project', 'GET /api/project']);
  });
});

// A view that reads some fields of a store is drawn again only when one of
// them changes: the open diagram is not drawn again for the page's other
// news (a diagnostics answer, the checking flag, what export saves).
describe('touches', () => {
  const before = { selection: ['a'], viewport: undefined as number | undefined, current: 1 };
  it.each<[string, Partial<typeof before>, (keyof typeof before)[] | undefined, boolean]>([
    ['another field, keys given', { current: 2 }, ['selection', 'viewport'], false],
    ['a field read', { viewport: 3 }, ['selection', 'viewport'], true],
    ['the same array again', {}, ['selection'], false],
    ['a new array', { selection: ['a'] }, ['selection'], true],
    ['any change, no keys', { current: 2 }, undefined, true],
  ])('%s', (_name, patch, keys, drawn) => {
    expect(touches(before, { ...before, ...patch }, keys)).toBe(drawn);
  });
});
