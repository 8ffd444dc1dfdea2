// An arrangement behind the model only by this window's own applies is
// re-stamped without a note; any other change between keeps the note.
import { beforeEach, describe, expect, it } from 'vitest';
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
