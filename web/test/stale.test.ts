// An arrangement behind the model only by this window's own applies is
// re-stamped without a note; any other change between keeps the note.
import { beforeEach, describe, expect, it } from 'vitest';
import type { Answer, CallOptions } from '../src/api/http';
import { checkStale } from '../src/views/arrangements';
import { forgetOwnChanges, ownChange, staleKind } from '../src/views/own';

describe('whose changes lie between an arrangement and the model', () => {
  beforeEach(() => forgetOwnChanges());

  it.each<[string, [string, string][], string, string, string]>([
    ['the same revision', [], 'AA', 'aa', 'current'],
    ['an arrangement that records none', [], '', 'aa', 'current'],
    ['one own apply', [['aa', 'bb']], 'aa', 'bb', 'own'],
    ['two own applies in a row', [['aa', 'bb'], ['bb', 'cc']], 'aa', 'cc', 'own'],
    ['a change on disk before the apply', [['bb', 'cc']], 'aa', 'cc', 'other'],
    ['a change on disk after the apply', [['aa', 'bb']], 'aa', 'cc', 'other'],
    ['nothing of this window', [], 'aa', 'bb', 'other'],
    ['an undo back to an earlier revision', [['aa', 'bb'], ['bb', 'aa']], 'bb', 'aa', 'own'],
  ])('%s', (_name, own, recorded, now, want) => {
    for (const [a, b] of own) ownChange(a, b);
    expect(staleKind(recorded, now)).toBe(want);
  });
});

// An engine holding one arrangement file: its digest, the revision it
// records, and the model's revision. A re-stamp is refused, as the engine
// refuses it, unless it names the file's digest.
function engine(file: { sha256: string; recorded: string }, model: string) {
  const stamps: string[] = [];
  const fetcher = async (path: string, options: CallOptions = {}): Promise<Answer> => {
    const ok = (body: unknown, status = 200): Answer => ({ kind: 'answer', status, body, text: JSON.stringify(body) });
    if (path.startsWith('/api/layout')) return ok({ status: 'ok', sha256: file.sha256, layout: { version: 2, modelRevision: file.recorded } });
    if (path.startsWith('/api/model/revision')) return ok({ status: 'ok', revision: model });
    if (path === '/api/rendering/restamp') {
      const asked = (options.body as { expectedSha256: string }).expectedSha256;
      stamps.push(asked);
      if (asked !== file.sha256) return ok({ status: 'conflict', message: 'The arrangement changed on disk.' }, 409);
      file.recorded = model;
      file.sha256 = `${file.sha256}+stamped`;
      return ok({ status: 'ok', sha256: file.sha256, revision: model });
    }
    return ok({ status: 'error' }, 404);
  };
  return { fetcher, stamps };
}

describe('checking an arrangement against the model', () => {
  beforeEach(() => forgetOwnChanges());

  // `held`: the digest of the window's copy; `pending`: it has a change to save.
  it.each<[string, { held: string | undefined; pending?: boolean; own: boolean }, string, string[]]>([
    ['current: nothing is sent', { held: 'd1', own: true }, 'current', []],
    ['behind by own applies, the window holds the file', { held: 'd1', own: true }, 'stamped', ['d1']],
    ['behind by own applies, the window has not read it yet', { held: undefined, own: true }, 'stamped', ['d1']],
    ['behind by another change: the note, nothing sent', { held: 'd1', own: false }, 'stale', []],
    // An undo moved the arrangement's keys back and rewrote the file while
    // the window reads it again: a stamp naming the old copy is refused.
    ['behind by own applies, the window holds an older copy', { held: 'd0', own: true }, 'reread', []],
    ['behind by own applies, the window saves first', { held: 'd0', pending: true, own: true }, 'stamped', ['d1+saved']],
  ])('%s', async (name, w, want, sent) => {
    const file = { sha256: 'd1', recorded: 'r1' };
    const model = name.startsWith('current') ? 'r1' : 'r2';
    if (w.own) ownChange('r1', 'r2');
    const { fetcher, stamps } = engine(file, model);
    let held = w.held;
    let pending = w.pending ?? false;
    const shown = {
      held: () => held,
      flush: async () => {
        if (!pending) return;
        // A save merges with what is on disk and holds the file's new digest.
        pending = false;
        file.sha256 = held = 'd1+saved';
      },
    };
    const r = await checkStale('/m/a.sysml', 'default', shown, fetcher);
    expect(r.kind).toBe(want);
    expect(stamps).toEqual(sent);
  });
});
