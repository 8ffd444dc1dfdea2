// Saving what was typed: the edits sent for editor changes, checked against
// a byte-level application of them as the engine applies edits; the line
// end of a file; typing during a save; and what a lost answer meant.
import { ChangeSet, EditorState, type ChangeSpec } from '@codemirror/state';
import { createHash } from 'node:crypto';
import { describe, expect, it } from 'vitest';
import { classifyLostSave, detectLineEnd, editsFromChanges, PendingChanges, withLineEnd, type LineEnd, type TextEdit } from '../src/source/edits';

// The engine's edit application over bytes: positions walk LF-separated
// lines of UTF-8 counting UTF-16 units; expectations compare with CR LF read
// as LF; edits apply from the highest start down and must not overlap.
function byteOffset(bytes: Uint8Array, line: number, character: number): number {
  let at = 0;
  for (let l = 0; l < line; l++) {
    const lf = bytes.indexOf(0x0a, at);
    if (lf < 0) throw new Error(`line ${line} is outside the document`);
    at = lf + 1;
  }
  let units = 0;
  for (;;) {
    if (units === character) return at;
    if (at >= bytes.length || bytes[at] === 0x0a) throw new Error(`character ${character} is outside line ${line}`);
    const b = bytes[at]!;
    const size = b < 0x80 ? 1 : b >= 0xf0 ? 4 : b >= 0xe0 ? 3 : 2;
    units += size === 4 ? 2 : 1;
    at += size;
    if (units > character) throw new Error('character splits a UTF-16 surrogate pair');
  }
}

function applyEdits(bytes: Uint8Array, edits: TextEdit[]): Uint8Array {
  const dec = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true });
  const enc = new TextEncoder();
  const lf = (s: string): string => s.replace(/\r\n/g, '\n');
  const resolved = edits.map((e) => {
    const start = byteOffset(bytes, e.range.start.line, e.range.start.character);
    const end = byteOffset(bytes, e.range.end.line, e.range.end.character);
    if (end < start) throw new Error('edit end precedes start');
    if (lf(dec.decode(bytes.slice(start, end))) !== lf(e.expectedText)) throw new Error(`stale range at line ${e.range.start.line + 1}`);
    return { start, end, text: enc.encode(e.newText) };
  });
  resolved.sort((a, b) => b.start - a.start || b.end - a.end);
  let out = bytes;
  let bound = bytes.length + 1;
  for (const r of resolved) {
    if (r.end > bound) throw new Error('overlapping edits are not allowed');
    out = new Uint8Array([...out.slice(0, r.start), ...r.text, ...out.slice(r.end)]);
    bound = r.start;
  }
  return out;
}

const range = (l1: number, c1: number, l2: number, c2: number) => ({ start: { line: l1, character: c1 }, end: { line: l2, character: c2 } });
const lineEnds: [string, LineEnd][] = [
  ['LF', '\n'],
  ['CR LF', '\r\n'],
];

// [name, the editor's base text (line ends as LF), changes in base
// positions, the edits expected against an LF file]
const cases: [string, string, ChangeSpec, TextEdit[]][] = [
  ['insert at a line start', 'part def A;\npart def B;\n', { from: 12, insert: '// b\n' }, [{ range: range(1, 0, 1, 0), expectedText: '', newText: '// b\n' }]],
  ['insert at a line end', 'part def A {\n}\n', { from: 12, insert: '\n  attribute x;' }, [{ range: range(0, 12, 0, 12), expectedText: '', newText: '\n  attribute x;' }]],
  ['replacement across a line break', 'ab\ncd\n', { from: 1, to: 4, insert: 'X\nY' }, [{ range: range(0, 1, 1, 1), expectedText: 'b\nc', newText: 'X\nY' }]],
  [
    'two touching changes',
    'abcdef\n',
    [
      { from: 1, to: 3, insert: 'X' },
      { from: 3, to: 5, insert: 'Y' },
    ],
    [{ range: range(0, 1, 0, 5), expectedText: 'bcde', newText: 'XY' }],
  ],
  [
    'two changes on different lines',
    'a\nb\nc\n',
    [
      { from: 0, to: 1, insert: 'A' },
      { from: 4, to: 5, insert: 'C\n' },
    ],
    [
      { range: range(0, 0, 0, 1), expectedText: 'a', newText: 'A' },
      { range: range(2, 0, 2, 1), expectedText: 'c', newText: 'C\n' },
    ],
  ],
  ['deletion of a whole line', 'a\nbb\nc\n', { from: 2, to: 5 }, [{ range: range(1, 0, 2, 0), expectedText: 'bb\n', newText: '' }]],
  ['a change after an emoji', 'doc "🙂x";\n', { from: 7, to: 8, insert: 'y' }, [{ range: range(0, 7, 0, 8), expectedText: 'x', newText: 'y' }]],
  ['the BOM line', '\uFEFFpackage P;\n', { from: 1, insert: 'library ' }, [{ range: range(0, 1, 0, 1), expectedText: '', newText: 'library ' }]],
  ['a lone CR inside a line', 'a\rb;\nc\n', { from: 4, insert: ' x' }, [{ range: range(0, 4, 0, 4), expectedText: '', newText: ' x' }]],
  ['typing on the empty last line', 'a\n', { from: 2, insert: 'b' }, [{ range: range(1, 0, 1, 0), expectedText: '', newText: 'b' }]],
];

describe('edits from editor changes', () => {
  for (const [endName, lineEnd] of lineEnds) {
    it.each(cases)(`%s (${endName} file)`, (_name, base, spec, want) => {
      const state = EditorState.create({ doc: base, extensions: EditorState.lineSeparator.of('\n') });
      const tr = state.update({ changes: spec });
      const edits = editsFromChanges(state.doc, tr.changes, lineEnd);
      expect(edits).toEqual(want.map((e) => ({ ...e, newText: withLineEnd(e.newText, lineEnd) })));
      const file = new TextEncoder().encode(withLineEnd(base, lineEnd));
      const written = new TextDecoder('utf-8', { ignoreBOM: true }).decode(applyEdits(file, edits));
      expect(written).toBe(withLineEnd(tr.newDoc.sliceString(0), lineEnd));
    });
  }
});

const sha = (text: string): string => createHash('sha256').update(Buffer.from(text, 'utf8')).digest('hex');

describe('line end of a file', () => {
  it.each<[string, string, LineEnd | undefined]>([
    ['LF', 'a\nb\n', '\n'],
    ['CR LF', 'a\r\nb\r\n', '\r\n'],
    ['mixed', 'a\r\nb\n', undefined],
    ['BOM and CR LF', '\uFEFFa\r\nb', '\r\n'],
    ['BOM and LF', '\uFEFFa\nb', '\n'],
    ['one line without an end', 'part def A;', '\n'],
    ['a lone CR is a character, not a line end', 'a\rb\n', '\n'],
  ])('%s', async (_name, bytes, want) => {
    const shown = bytes.replace(/\r\n/g, '\n');
    expect(await detectLineEnd(shown, sha(bytes).toUpperCase())).toBe(want);
  });

  it('without WebCrypto the line end is unknown', async () => {
    expect(await detectLineEnd('a\nb', sha('a\nb'), async () => undefined)).toBeUndefined();
  });
});

describe('typing during a save', () => {
  const ins = (length: number, from: number, insert: string): ChangeSet => ChangeSet.of({ from, insert }, length);
  const lf = (t: { sliceString(a: number): string }): string => t.sliceString(0);

  it.each<[string, 'saved' | 'failed', string, string]>([
    // base "part def A;" + " // a" at the end is sent; meanwhile "x" is
    // typed at the start and "!" at the end.
    ['a written save keeps only the later typing unsaved', 'saved', 'part def A; // a', 'x|!'],
    ['a refused save keeps everything unsaved', 'failed', 'part def A;', 'x| // a!'],
  ])('%s', (_name, outcome, base, unsaved) => {
    const p = new PendingChanges(EditorState.create({ doc: 'part def A;' }).doc);
    p.add(ins(11, 11, ' // a'));
    const { changes, text } = p.begin();
    expect(lf(text)).toBe('part def A; // a');
    expect(editsFromChanges(p.base, changes, '\n')).toHaveLength(1);
    p.add(ins(16, 0, 'x'));
    p.add(ins(17, 17, '!'));
    if (outcome === 'saved') p.saved();
    else p.failed();
    expect(lf(p.base)).toBe(base);
    expect(p.inFlight).toBe(false);
    // What is still unsaved, as inserted texts.
    const inserted: string[] = [];
    p.changes.iterChanges((_a, _b, _c, _d, t) => inserted.push(lf(t)));
    expect(inserted.join('|')).toBe(unsaved);
    expect(lf(p.changes.apply(p.base))).toBe('xpart def A; // a!');
  });

  it('the next save sends the later typing against the saved text', () => {
    const p = new PendingChanges(EditorState.create({ doc: 'a\n' }).doc);
    p.add(ins(2, 1, 'b'));
    p.begin();
    p.add(ins(3, 3, 'c'));
    p.saved();
    const { changes } = p.begin();
    expect(editsFromChanges(p.base, changes, '\r\n')).toEqual([{ range: range(1, 0, 1, 0), expectedText: '', newText: 'c' }]);
  });
});

describe('a save whose answer was lost', () => {
  it.each<[string, string | undefined, string]>([
    ['the file holds the saved text', 'AA11', 'saved'],
    ['the file holds the text it was saved against', 'bb22', 'not-saved'],
    ['something else wrote the file', 'cc33', 'conflict'],
    ['the file cannot be read', undefined, 'conflict'],
  ])('%s', (_name, current, want) => {
    expect(classifyLostSave(current, 'aa11', 'BB22')).toBe(want);
  });
});
