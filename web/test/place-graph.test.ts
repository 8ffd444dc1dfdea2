// A diagram is drawn only from the graph asked for its own place: every
// kind of place records the graph it asked for under the key the page
// compares, and an answer that a later request overtook never replaces it.
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { ViewKind } from '../src/arrange/names';
import { app, graphKeyOf, loadPlaceGraph } from '../src/state/app';
import type { Place } from '../src/state/url';

const file = '/model/A.sysml';
const place = (kind: ViewKind, subject = ''): Place => ({ file: 'A.sysml', kind, subject, arrangement: '', select: '' });

// One place of every kind (the record is typed by the kinds the page has).
const places: Record<ViewKind, Place> = {
  general: place('general'),
  model: place('model', '2'),
  ibd: place('ibd', 'Vehicle'),
  state: place('state', 'P::Machine'),
  activity: place('activity', 'P::Run'),
  sequence: place('sequence', 'P::Handover'),
  table: place('table'),
  focus: place('focus', 'package:P::Vehicle'),
  view: place('view', 'P::overview'),
};

// Answers each graph request with a graph whose one node names the request,
// after `delay` resolves when one is given for that request.
function engine(delays: Map<string, Promise<void>> = new Map()) {
  const asked: string[] = [];
  vi.stubGlobal('fetch', async (url: string) => {
    asked.push(url);
    const wait = [...delays].find(([part]) => url.includes(part))?.[1];
    if (wait) await wait;
    return new Response(JSON.stringify({ nodes: [{ id: url, name: url, kind: 'part def' }], edges: [] }), { status: 200 });
  });
  return asked;
}

describe('the graph of a place', () => {
  afterEach(() => vi.unstubAllGlobals());

  it.each(Object.entries(places))('%s: is kept under the key the page draws it by', async (_kind, p) => {
    const asked = engine();
    await loadPlaceGraph(p, file);
    expect(asked).toHaveLength(1);
    expect(app.get().graphFor).toBe(graphKeyOf(p, file));
    expect(app.get().graph?.nodes[0]?.id).toBe(asked[0]);
  });

  it('places drawn from different graphs have different keys', () => {
    const keys = new Map<string, string>();
    for (const p of [places.general, places.ibd, place('ibd', 'Wheel'), places.model, places.focus, place('focus', 'package:P::Wheel')]) {
      keys.set(`${p.kind} ${p.subject}`, graphKeyOf(p, file));
    }
    keys.set('another file', graphKeyOf(places.general, '/model/B.sysml'));
    expect(new Set(keys.values()).size).toBe(keys.size);
    // The diagrams of a file's own graph share it.
    for (const kind of ['state', 'activity', 'sequence', 'table'] as const) expect(graphKeyOf(places[kind], file)).toBe(graphKeyOf(places.general, file));
  });

  // The first place's answer comes after the second's.
  const overtaken: [ViewKind, ViewKind][] = [
    ['model', 'general'],
    ['general', 'model'],
    ['focus', 'ibd'],
    ['ibd', 'focus'],
    ['model', 'focus'],
    ['ibd', 'general'],
  ];
  it.each(overtaken)('a late answer for %s does not replace the graph of %s asked after it', async (first, second) => {
    let release = (): void => undefined;
    const late = new Promise<void>((r) => (release = r));
    const endpoint = (k: ViewKind) => (k === 'model' ? '/api/model-graph' : k === 'focus' ? '/api/projection' : k === 'ibd' ? 'context=' : '/api/graph?file=%2Fmodel%2FA.sysml');
    engine(new Map([[endpoint(first), late]]));
    const slow = loadPlaceGraph(places[first], file);
    await loadPlaceGraph(places[second], file);
    release();
    await slow;
    expect(app.get().graphFor).toBe(graphKeyOf(places[second], file));
    expect(app.get().loadingGraph).toBe(false);
  });
});
