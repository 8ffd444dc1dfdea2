// Search, export links, the folder walk, sessions and named arrangements:
// what the page builds and how it reads the engine's answers.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Answer, CallOptions } from '../src/api/http';
import { viewKey } from '../src/arrange/names';
import { listFolder, readBundled } from '../src/browse/folders';
import { exportUrl, exportWarnings, interchangeUrl, noSvgExport, reportUrl, type ExportTarget } from '../src/browse/links';
import { diagramKinds } from '../src/state/url';
import { hitKindName, readHits } from '../src/browse/search';
import { flushSessionBeforeLeaving, placeOfSession, readSession, SESSION_DELAY_MS, SessionSaver, sessionOf, viewportOf, withKeptView } from '../src/browse/session';
import { isStale, lossesHere, restamp } from '../src/views/arrangements';

const ok = (body: unknown, status = 200): Answer => ({ kind: 'answer', status, body, text: JSON.stringify(body) });
const query = (url: string): Record<string, string> => Object.fromEntries(new URLSearchParams(url.slice(url.indexOf('?') + 1)));

describe('search hits', () => {
  it.each([
    ['block', 'part def'],
    ['usage', 'part'],
    ['port', 'port def'],
    ['requirement', 'requirement def'],
    ['package', 'package'],
    ['state', 'state'],
    ['action', 'action'],
    ['use_case', 'use case'],
    ['something_new', 'something new'],
  ])('a %s hit reads as SysML names it: %s', (kind, want) => {
    expect(hitKindName(kind)).toBe(want);
  });
});

describe('export links', () => {
  const base = { file: '/m/drone.sysml', subject: '', arrangement: '' };
  it.each<[string, ExportTarget, Record<string, string>]>([
    ['general, working arrangement', { ...base, kind: 'general', packageOverview: true }, { file: '/m/drone.sysml', packageOverview: 'true' }],
    ['general, named arrangement', { ...base, kind: 'general', arrangement: 'Drone/structure/a', packageOverview: false }, { file: '/m/drone.sysml', rendering: 'Drone/structure/a', packageOverview: 'false' }],
    ['"default" is the working arrangement', { ...base, kind: 'general', arrangement: 'default' }, { file: '/m/drone.sysml' }],
    ['internal structure', { ...base, kind: 'ibd', subject: 'Drone', viewKey: 'internal structure:Drone', packageOverview: true }, { file: '/m/drone.sysml', context: 'Drone', viewKey: 'internal structure:Drone' }],
    ['state machine', { ...base, kind: 'state', subject: 'B::Modes', arrangement: 'x', viewKey: 'state:B::Modes' }, { file: '/m/drone.sysml', state: 'B::Modes', rendering: 'x', viewKey: 'state:B::Modes' }],
    ['activity', { ...base, kind: 'activity', subject: 'B::Run', viewKey: 'activity:B::Run' }, { file: '/m/drone.sysml', activity: 'B::Run', viewKey: 'activity:B::Run' }],
    ['sequence', { ...base, kind: 'sequence', subject: 'Handover', arrangement: 'x', viewKey: 'sequence:Handover', packageOverview: true }, { file: '/m/drone.sysml', sequence: 'Handover', rendering: 'x', viewKey: 'sequence:Handover' }],
    ['declared view', { ...base, kind: 'view', subject: 'Drone::Overview' }, { file: '/m/drone.sysml', view: 'Drone::Overview' }],
  ])('%s', (_name, target, want) => {
    const url = exportUrl(target)!;
    expect(url.startsWith('/api/export?')).toBe(true);
    expect(query(url)).toEqual(want);
  });

  it.each(['table', 'focus', 'model'] as const)('a %s diagram has no SVG export', (kind) => {
    expect(exportUrl({ ...base, kind })).toBeUndefined();
  });

  // Export of any diagram asks for that diagram: every kind but the
  // file's own diagram names its subject, so the engine cannot answer
  // with the file's general diagram instead; a kind without export says
  // why, and the menu shows that instead of exporting.
  it.each(diagramKinds.filter((k) => k !== 'general'))('a %s diagram exports itself or says why not', (kind) => {
    const subject = 'P::Subject';
    const target: ExportTarget = { ...base, kind, subject, viewKey: viewKey(kind, subject, 'M') };
    const url = exportUrl(target);
    if (url === undefined) {
      expect(noSvgExport(kind)).toMatch(/has no SVG export: /);
      return;
    }
    expect(noSvgExport(kind)).toBeUndefined();
    const general = query(exportUrl({ ...base, kind: 'general' })!);
    const asked = query(url);
    const named = Object.keys(asked).filter((k) => !(k in general) && k !== 'viewKey' && asked[k] === subject);
    expect(named, JSON.stringify(asked)).toHaveLength(1);
  });

  it('a download names a file safe on every system', () => {
    expect(query(exportUrl({ ...base, kind: 'ibd', subject: 'Pkg::Drone Frame' }, true)!)['download']).toBe('drone-Drone_Frame.svg');
  });

  it('encodes what it carries', () => {
    expect(exportUrl({ file: '/m/a b&c.sysml', kind: 'general', subject: '', arrangement: '' })).toBe('/api/export?file=%2Fm%2Fa%20b%26c.sysml');
  });

  it.each([
    ['page', '/api/report?file=%2Fm%2Fd.sysml'],
    ['print', '/api/report?file=%2Fm%2Fd.sysml&print=1'],
    ['zip', '/api/report?file=%2Fm%2Fd.sysml&format=zip'],
  ] as const)('report %s', (how, want) => {
    expect(reportUrl('/m/d.sysml', how)).toBe(want);
  });

  it('interchange', () => expect(interchangeUrl('/m/d.sysml')).toBe('/api/interchange?file=%2Fm%2Fd.sysml'));

  it.each<[string | null, string[]]>([
    [null, []],
    ['', []],
    ['["one","two \\u2014 dash"]', ['one', 'two — dash']],
    ['[1,"kept"]', ['kept']],
    ['not json', ['not json']],
    ['{"a":1}', ['{"a":1}']],
  ])('warnings header %j', (header, want) => {
    expect(exportWarnings(header)).toEqual(want);
  });
});

describe('view keys of the views this page adds', () => {
  it.each([
    ['focus', 'focused:Drone::Drone', 'focus:focused:Drone::Drone'],
    ['view', 'Drone::Overview', 'view:Drone::Overview'],
  ] as const)('%s', (kind, subject, want) => {
    expect(viewKey(kind, subject)).toBe(want);
  });
});

describe('search answers', () => {
  it('keeps the engine order and drops hits without an id', () => {
    const read = readHits({ query: 'Batt', results: [{ id: 'Parts::Battery', name: 'Battery', kind: 'part def', matchedOn: 'name' }, { name: 'x' }, { id: 'Drone::spare', name: 'spare', kind: 'part', matchedOn: 'doc' }] });
    expect(read?.hits.map((h) => h.id)).toEqual(['Parts::Battery', 'Drone::spare']);
  });
  it.each([[null], [{ status: 'analysis_failed' }], ['text']])('%j is not a search answer', (v) => {
    expect(readHits(v)).toBeUndefined();
  });
});

describe('folder browser', () => {
  // A small file system: the project sits in /home/u/models/drone.
  const tree: Record<string, unknown> = {
    '/home/u/models/drone': { status: 'ok', path: '/home/u/models/drone', parent: '/home/u/models', dirs: [], files: [{ name: 'drone.sysml', path: '/home/u/models/drone/drone.sysml' }], hasManifest: true },
    '/home/u/models': { status: 'ok', path: '/home/u/models', parent: '/home/u', dirs: [{ name: 'broken', path: '/home/u/models/broken', hasManifest: true }, { name: 'drone', path: '/home/u/models/drone', hasManifest: true }], files: [], hasManifest: false },
    '/home/u': { status: 'ok', path: '/home/u', parent: '/home', dirs: [], files: [], hasManifest: false },
    '/home': { status: 'ok', path: '/home', parent: '/', dirs: [], files: [], hasManifest: false },
    '/': { status: 'ok', path: '/', dirs: [{ name: 'home', path: '/home', hasManifest: false }], files: [], hasManifest: false },
  };
  const asked: string[] = [];
  const fetcher = async (url: string): Promise<Answer> => {
    const path = new URLSearchParams(url.slice(url.indexOf('?') + 1)).get('path') ?? '';
    asked.push(path);
    return tree[path] ? ok(tree[path]) : ok({ status: 'error', path: '', dirs: null, files: null, hasManifest: false, message: 'not a directory' }, 400);
  };
  beforeEach(() => (asked.length = 0));

  it('walks up from the project folder to the top and stops there', async () => {
    let at = '/home/u/models/drone';
    const seen: string[] = [];
    for (;;) {
      const r = await listFolder(at, fetcher);
      if (r.kind !== 'ok') throw new Error(r.message);
      seen.push(`${r.listing.path}${r.listing.hasManifest ? ' (model)' : ''}`);
      if (!r.listing.parent) break;
      at = r.listing.parent;
    }
    expect(seen).toEqual(['/home/u/models/drone (model)', '/home/u/models', '/home/u', '/home', '/']);
    expect(asked).not.toContain('');
  });

  it('marks the folders that hold a model', async () => {
    const r = await listFolder('/home/u/models', fetcher);
    expect(r.kind === 'ok' && r.listing.dirs.map((d) => [d.name, d.hasManifest])).toEqual([
      ['broken', true],
      ['drone', true],
    ]);
  });

  it('never asks for the empty path', async () => {
    expect((await listFolder('  ', fetcher)).kind).toBe('refused');
    expect(asked).toEqual([]);
  });

  it('a refusal says why, as text', async () => {
    const r = await listFolder('/home/u/models/drone/drone.sysml', fetcher);
    expect(r.kind === 'refused' && r.message).toBe('This folder cannot be listed: not a directory.');
  });

  it.each<[unknown, string[]]>([
    [{ status: 'ok', root: '/srv', models: [{ root: '/srv/Demo', modelName: 'Demo', rootFilePath: '/srv/Demo/d.sysml' }] }, ['Demo']],
    [{ status: 'no_manifest', root: '/srv', models: null }, []],
    [{ status: 'no_manifest', root: '/srv', models: [] }, []],
  ])('bundled models of %j', (body, names) => {
    expect(readBundled(body)?.map((m) => m.modelName)).toEqual(names);
  });
});

describe('sessions', () => {
  const place = { file: 'drone.sysml', kind: 'focus' as const, subject: 'focused:Drone::Drone', arrangement: 'Drone/structure/a', select: 'Drone::Drone' };

  it('a session read back gives the same place', () => {
    const s = sessionOf(place, { selection: ['Drone::Drone'], problemsOpen: false });
    const back = readSession(JSON.parse(JSON.stringify(s)));
    expect(back).toEqual(s);
    expect(placeOfSession(back!)).toEqual(place);
  });

  it('keeps the pan and zoom, and reads back only one the canvas can show', () => {
    const s = sessionOf({ ...place, kind: 'general', subject: '' }, { problemsOpen: true, viewport: { tx: -120.5, ty: 40, scale: 1.5 } });
    expect(readSession(JSON.parse(JSON.stringify(s)))?.viewport).toEqual({ tx: -120.5, ty: 40, scale: 1.5 });
    const stored = JSON.parse(JSON.stringify(s)) as Record<string, unknown>;
    for (const bad of [{ tx: 1, ty: 2, scale: 0 }, { tx: 1, ty: 2, scale: 40 }, { tx: '1', ty: 2, scale: 1 }, { tx: 1, scale: 1 }, [1, 2, 1], null]) {
      const back = readSession({ ...stored, viewport: bad });
      expect(back?.file).toBe('drone.sysml');
      expect(back?.viewport).toBeUndefined();
    }
  });

  // A sequence keeps its pan and zoom in its arrangement; the session's
  // copy, read back, is what a reopened window shows first.
  it.each<[string, { x: number; y: number; scale: number } | undefined, { x: number; y: number; scale: number }]>([
    ['the session wins over the arrangement', { x: -80, y: 12.5, scale: 0.5 }, { x: -80, y: 12.5, scale: 0.5 }],
    ['no session: the arrangement', undefined, { x: 30, y: 40, scale: 2 }],
    ['a zoom the canvas cannot show is no session', { x: 1, y: 2, scale: 40 }, { x: 30, y: 40, scale: 2 }],
  ])('sequence: %s', (_name, sessionPan, want) => {
    const own = { x: 30, y: 40, scale: 2, participantX: { drone: 400 }, messageY: {} };
    const sequence = { ...place, kind: 'sequence' as const, subject: 'Behaviour::Handover' };
    const stored = sessionPan ? JSON.parse(JSON.stringify(sessionOf(sequence, { problemsOpen: true, viewport: viewportOf(sessionPan) }))) : undefined;
    const back = stored ? readSession(stored) : undefined;
    if (stored) expect(back?.diagram).toBe('sequence:Behaviour::Handover');
    expect(withKeptView(own, back?.viewport)).toEqual({ ...own, ...want });
  });

  it.each<[string, unknown]>([
    ['null', null],
    ['another version', { version: 2, file: 'a.sysml', diagram: 'general' }],
    ['no file', { version: 1, diagram: 'general' }],
    ['an unknown diagram kind', { version: 1, file: 'a.sysml', diagram: 'flowchart:x' }],
    ['a string', 'where I was'],
  ])('%s is no session', (_name, v) => {
    expect(readSession(v)).toBeUndefined();
  });

  it('keeps what it can read and defaults the rest', () => {
    const s = readSession({ version: 1, file: 'a.sysml', diagram: 'general', selection: ['A', 3], extra: true });
    expect(s).toEqual({ version: 1, file: 'a.sysml', diagram: 'general', arrangement: '', selection: ['A'], panels: { problems: true } });
  });

  describe('saving', () => {
    beforeEach(() => vi.useFakeTimers());
    afterEach(() => vi.useRealTimers());
    const sent: { url: string; options?: CallOptions }[] = [];
    let answer: Answer = ok({ status: 'ok' });
    const fetcher = async (url: string, options?: CallOptions): Promise<Answer> => {
      sent.push({ url, options });
      return answer;
    };
    beforeEach(() => {
      sent.length = 0;
      answer = ok({ status: 'ok' });
    });
    const at = (file: string) => sessionOf({ ...place, kind: 'general', subject: '', file }, { problemsOpen: true });

    it('sends the last of quick changes once, after the delay', async () => {
      const saver = new SessionSaver('/m/drone.sysml', fetcher);
      saver.change(at('a.sysml'));
      await vi.advanceTimersByTimeAsync(SESSION_DELAY_MS - 100);
      saver.change(at('b.sysml'));
      await vi.advanceTimersByTimeAsync(SESSION_DELAY_MS - 1);
      expect(sent).toEqual([]);
      await vi.advanceTimersByTimeAsync(1);
      expect(sent.map((s) => [s.url, s.options?.method, (s.options?.body as { uri: string; session: { file: string } }).session.file])).toEqual([['/api/session', 'POST', 'b.sysml']]);
      expect((sent[0]!.options?.body as { uri: string }).uri).toBe('/m/drone.sysml');
    });

    it('sends what waits before the window leaves the model, and nothing for it while leaving', async () => {
      const saver = new SessionSaver('/m/drone.sysml', fetcher);
      saver.change(at('a.sysml'));
      const resume = await flushSessionBeforeLeaving();
      expect(sent.map((s) => (s.options?.body as { session: { file: string } }).session.file)).toEqual(['a.sysml']);
      // The engine now shows another model: the old one's session is not
      // sent to it.
      saver.change(at('b.sysml'));
      await vi.advanceTimersByTimeAsync(SESSION_DELAY_MS * 2);
      expect(sent.length).toBe(1);
      resume();
      saver.change(at('c.sysml'));
      await vi.advanceTimersByTimeAsync(SESSION_DELAY_MS);
      expect(sent.length).toBe(2);
      saver.stop();
    });

    it('flushes at once when the page goes away, outliving it', async () => {
      const saver = new SessionSaver('/m/drone.sysml', fetcher);
      saver.change(at('a.sysml'));
      await saver.flush(true);
      expect(sent.map((s) => s.options?.keepalive)).toEqual([true]);
      await vi.advanceTimersByTimeAsync(SESSION_DELAY_MS * 2);
      expect(sent.length).toBe(1);
    });

    it('does not send an unchanged session again, but does after a refusal', async () => {
      const saver = new SessionSaver('/m/drone.sysml', fetcher);
      saver.change(at('a.sysml'));
      await vi.advanceTimersByTimeAsync(SESSION_DELAY_MS);
      saver.change(at('a.sysml'));
      await vi.advanceTimersByTimeAsync(SESSION_DELAY_MS);
      expect(sent.length).toBe(1);
      answer = ok({ status: 'write_failed', message: 'disk full' }, 500);
      saver.change(at('b.sysml'));
      await vi.advanceTimersByTimeAsync(SESSION_DELAY_MS);
      saver.change(at('b.sysml'));
      await vi.advanceTimersByTimeAsync(SESSION_DELAY_MS);
      expect(sent.length).toBe(3);
    });
  });
});

describe('re-stamping', () => {
  it.each<[string, Answer, string]>([
    ['stamped', ok({ status: 'ok', revision: 'r2', previousRevision: 'r1', sha256: 'new' }), 'stamped new'],
    ['already current', ok({ status: 'already_current', revision: 'r2', previousRevision: 'r2', sha256: 'same' }), 'stamped same'],
    ['losses', ok({ status: 'arrangement_no_longer_fits', message: 'redraw it', losses: [{ viewKey: '', kind: 'element', id: 'Drone::Gone' }, { viewKey: 'state:M', kind: 'relation', id: 'e1', detail: 'drawn as a → b' }] }, 409), 'losses Drone::Gone e1'],
    ['changed meanwhile', ok({ status: 'presentation_conflict', message: 'the rendering changed since it was loaded' }, 409), 'refused the rendering changed since it was loaded'],
    ['engine gone', { kind: 'network', error: 'Failed to fetch' }, 'refused Engine not answering — nothing is lost; reconnecting…'],
  ])('%s', async (_name, a, want) => {
    let body: unknown;
    const r = await restamp('/m/d.sysml', 'x', 'loaded', async (_url, options) => ((body = options?.body), a));
    expect(body).toEqual({ uri: '/m/d.sysml', view: 'x', expectedSha256: 'loaded' });
    const got = r.kind === 'stamped' ? `stamped ${r.sha256}` : r.kind === 'losses' ? `losses ${r.losses.map((l) => l.id).join(' ')}` : `refused ${r.message.what}`;
    expect(got).toBe(want);
  });

  it('marks the losses of the open diagram only', () => {
    const losses = [
      { viewKey: '', kind: 'element' as const, id: 'A', detail: '' },
      { viewKey: 'state:M', kind: 'element' as const, id: 'B', detail: '' },
    ];
    expect([...lossesHere(losses, undefined)]).toEqual(['A']);
    expect([...lossesHere(losses, 'state:M')]).toEqual(['B']);
  });

  it.each([
    ['', 'abc', false],
    ['abc', '', false],
    ['ABC', 'abc', false],
    ['abc', 'abd', true],
  ])('recorded %j, current %j: stale %s', (recorded, current, stale) => {
    expect(isStale(recorded, current)).toBe(stale);
  });
});
