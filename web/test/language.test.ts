// Source colouring: the reserved words equal the grammar's lists, and the
// tokenizer splits the forms a model file holds.
import { existsSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { ChangeSet, Text } from '@codemirror/state';
import { Colouring, CommentStarts, KERML_KEYWORDS, SYSML_KEYWORDS, scanLine, type TokenStyle } from '../src/source/language';

// The grammar lives beside the repository: the nearest shared/grammar above
// this folder (a clone's ../shared, or further up for a worktree).
function grammarDir(): string | undefined {
  let dir = __dirname;
  for (let i = 0; i < 8; i++) {
    const candidate = join(dir, 'shared', 'grammar');
    if (existsSync(candidate)) return candidate;
    const parent = dirname(dir);
    if (parent === dir) break;
    dir = parent;
  }
  return undefined;
}

function reservedWords(text: string): string[] {
  const start = text.indexOf('RESERVED_KEYWORD =');
  const stop = text.indexOf('\n\n', start);
  return [...text.slice(start, stop).matchAll(/'([^']*)'/g)].map((m) => m[1]!);
}

const grammar = grammarDir();
// A clone without the grammar beside it reports both comparisons skipped,
// and why; a table test gets no test context to skip from, so the skip is
// decided here, when the tests are collected.
if (!grammar) console.warn(`reserved words: skipped: no shared/grammar folder above ${__dirname}`);

describe('reserved words', () => {
  it.skipIf(!grammar).each([
    ['SysML-textual-bnf.kebnf', SYSML_KEYWORDS],
    ['KerML-textual-bnf.kebnf', KERML_KEYWORDS],
  ])('equal the list of %s', (file, words) => {
    const listed = reservedWords(readFileSync(join(grammar!, file), 'utf8'));
    expect(listed.length).toBeGreaterThan(50);
    expect([...words].sort()).toEqual([...listed].sort());
  });
});

// Each line's tokens as [text, style], blanks left out; whether a line
// starts inside a comment runs on from line to line as it does in the
// editor.
function tokens(lines: string[], keywords = SYSML_KEYWORDS): [string, TokenStyle | null][] {
  const reserved = new Set(keywords);
  let inComment = false;
  const out: [string, TokenStyle | null][] = [];
  for (const line of lines) {
    inComment = scanLine(line, inComment, reserved, (from, to, style) => {
      const text = line.slice(from, to);
      if (text.trim() !== '') out.push([text, style]);
    });
  }
  return out;
}

describe('tokenizer', () => {
  it.each<[string, string[], [string, TokenStyle | null][]]>([
    ['a definition', ['part def Battery;'], [['part', 'keyword'], ['def', 'keyword'], ['Battery', 'variableName'], [';', null]]],
    ['relationship symbols, longest first', ['a :>> b :> c ::> d :: e ~f'], [['a', 'variableName'], [':>>', 'operator'], ['b', 'variableName'], [':>', 'operator'], ['c', 'variableName'], ['::>', 'operator'], ['d', 'variableName'], ['::', 'operator'], ['e', 'variableName'], ['~', 'operator'], ['f', 'variableName']]],
    ['a line note', ['x; // part def'], [['x', 'variableName'], [';', null], ['// part def', 'comment']]],
    ['a comment over lines', ['/* part', 'def */ part'], [['/* part', 'comment'], ['def */', 'comment'], ['part', 'keyword']]],
    ['a note over lines', ['//* a', 'b */x'], [['//* a', 'comment'], ['b */', 'comment'], ['x', 'variableName']]],
    ['a string with an escaped quote', ['doc "say \\"part\\"";'], [['doc', 'keyword'], ['"say \\"part\\""', 'string'], [';', null]]],
    ['a quoted name', ["part 'my part';"], [['part', 'keyword'], ["'my part'", 'variableName.special'], [';', null]]],
    ['an unterminated string ends at the line end', ['"open', 'part'], [['"open', 'string'], ['part', 'keyword']]],
    ['numbers', ['= 3.5e-2 + 42'], [['=', null], ['3.5e-2', 'number'], ['+', null], ['42', 'number']]],
    ['a word that only begins like a keyword', ['parts partdef'], [['parts', 'variableName'], ['partdef', 'variableName']]],
    ['a dot or an e without digits ends a number', ['1.x 2e'], [['1', 'number'], ['.', null], ['x', 'variableName'], ['2', 'number'], ['e', 'variableName']]],
    ['a comment closed and another opened on one line', ['/* a */ part /* b', 'c */ def'], [['/* a */', 'comment'], ['part', 'keyword'], ['/* b', 'comment'], ['c */', 'comment'], ['def', 'keyword']]],
    ['comment openers inside a string', ['"/* x" part'], [['"/* x"', 'string'], ['part', 'keyword']]],
    ['an empty line inside a comment', ['/* a', '', 'b */ part'], [['/* a', 'comment'], ['b */', 'comment'], ['part', 'keyword']]],
  ])('%s', (_name, lines, want) => {
    expect(tokens(lines)).toEqual(want);
  });

  it.each<[string, readonly string[], TokenStyle | null]>([
    ['SysML', SYSML_KEYWORDS, 'keyword'],
    ['KerML', KERML_KEYWORDS, 'variableName'],
  ])('"part" in %s', (_name, keywords, style) => {
    expect(tokens(['part'], keywords)).toEqual([['part', style]]);
  });
});

// Which lines start inside a comment, as the editor keeps it while the
// text changes: each case reads line 6's state, edits one line, forgets
// from the edited line down, and reads again.
describe('comment starts over edits', () => {
  const doc = ['part a;', 'part b;', 'part c;', 'part d;', 'part e;', 'part f;'];
  it.each<[string, number, string, boolean]>([
    ['a comment opened above', 2, 'part b; /* open', true],
    ['a line note does not open one', 2, 'part b; // /* no', false],
    ['a comment opened and closed on one line', 3, '/* a */ part c;', false],
    ['an opener inside a string', 4, 'doc "/*";', false],
    ['an edit on the line read', 6, '/* part f;', false],
  ])('%s', (_name, line, text, want) => {
    const reserved = new Set(SYSML_KEYWORDS);
    const starts = new CommentStarts(reserved);
    const before = Text.of(doc);
    expect(starts.at(before, 6)).toBe(false);
    const edited = before.replace(before.line(line).from, before.line(line).to, Text.of([text]));
    starts.forgetFrom(line);
    expect(starts.at(edited, 6)).toBe(want);
    // Read afresh, the state is the same.
    expect(new CommentStarts(reserved).at(edited, 6)).toBe(want);
  });

  it('a comment closed above ends where it is closed', () => {
    const reserved = new Set(SYSML_KEYWORDS);
    const starts = new CommentStarts(reserved);
    const before = Text.of(['/* open', 'a', 'b', 'c', 'd', 'e']);
    expect(starts.at(before, 6)).toBe(true);
    const edited = before.replace(before.line(3).from, before.line(3).to, Text.of(['b */']));
    starts.forgetFrom(3);
    expect([3, 4, 5, 6].map((n) => starts.at(edited, n))).toEqual([true, false, false, false]);
  });
});

describe('colouring kept across changes', () => {
  const reserved = new Set(SYSML_KEYWORDS);
  type Mark = [number, number, string];
  const marksOf = (c: Colouring): Mark[] => {
    const out: Mark[] = [];
    for (const it = c.decorations.iter(); it.value; it.next()) out.push([it.from, it.to, String(it.value.spec.class)]);
    return out;
  };
  const fresh = (doc: Text, visible: { from: number; to: number }[]): Mark[] => {
    const c = new Colouring(reserved);
    c.build(doc, visible);
    return marksOf(c);
  };
  const lines = (doc: Text, first: number, last: number) => [{ from: doc.line(first).from, to: doc.line(Math.min(last, doc.lines)).to }];
  // Applies `changes` to both, the screen's ranges moving with the text as
  // the editor moves them, and expects what scanning afresh gives.
  const step = (c: Colouring, doc: Text, visible: { from: number; to: number }[], changes: ChangeSet) => {
    const next = changes.apply(doc);
    const moved = visible.map((r) => ({ from: changes.mapPos(r.from, -1), to: changes.mapPos(r.to, 1) }));
    c.update(doc, changes, next, moved, false);
    expect(marksOf(c)).toEqual(fresh(next, moved));
    return { doc: next, visible: moved };
  };
  const source = [
    'package P {',
    '    part def A { /* note */ }',
    '    part b : A;',
    '    /* open',
    '       still comment part',
    '    */',
    '    attribute x = 1;',
    '    doc "s/*tr";',
    '    part c;',
    '}',
  ];
  const replace = (doc: Text, find: string, by: string): ChangeSet => {
    const at = doc.toString().indexOf(find);
    expect(at).toBeGreaterThanOrEqual(0);
    return ChangeSet.of({ from: at, to: at + find.length, insert: by }, doc.length, '\n');
  };

  it.each<[string, [string, string][], number, number]>([
    ['a word typed', [['part b', 'parts b']], 1, 10],
    ['a comment opened above others', [['part b : A;', 'part b : A; /*']], 1, 10],
    ['a comment closed on its first line', [['/* open', '/* open */']], 1, 10],
    ['the closer taken away', [['    */', '    *']], 1, 10],
    ['a quote opened', [['attribute x', '"attribute x']], 1, 10],
    ['two lines joined', [['A;\n    /*', 'A; /*']], 1, 10],
    ['lines put in', [['part c;', 'part c;\n/* x\ny */ part d;\npart e;']], 1, 10],
    ['lines taken out', [['part b : A;\n    /* open\n', '']], 1, 10],
    ['two places changed at once', [['part def', 'part  def'], ['part c', '/* part c']], 1, 10],
    ['a comment opened that runs off the screen', [['part b : A;', 'part b : A; /*']], 1, 4],
    ['a change off the screen', [['part c', 'part /* c']], 1, 4],
    ['a change above the screen', [['part def A', '/* part def A']], 4, 9],
  ])('%s', (_name, edits, first, last) => {
    let doc = Text.of(source);
    const c = new Colouring(reserved);
    const visible = lines(doc, first, last);
    c.build(doc, visible);
    // All the edits as one change, as a paste or a replace gives them.
    const specs = edits.map(([find, by]) => {
      const at = doc.toString().indexOf(find);
      return { from: at, to: at + find.length, insert: by };
    });
    step(c, doc, visible, ChangeSet.of(specs, doc.length, '\n'));
    // And each typed over the last, one at a time.
    doc = Text.of(source);
    const d = new Colouring(reserved);
    let at = { doc, visible: lines(doc, first, last) };
    d.build(at.doc, at.visible);
    for (const [find, by] of edits) at = step(d, at.doc, at.visible, replace(at.doc, find, by));
  });

  it('typing a comment and its closer a key at a time, then taking them back', () => {
    const c = new Colouring(reserved);
    let at = { doc: Text.of(source), visible: lines(Text.of(source), 1, 10) };
    c.build(at.doc, at.visible);
    const pos = at.doc.line(3).to;
    const typed = ' /* x */ "q';
    for (let i = 0; i < typed.length; i++) at = step(c, at.doc, at.visible, ChangeSet.of({ from: pos + i, insert: typed[i]! }, at.doc.length, '\n'));
    for (let i = typed.length; i > 0; i--) at = step(c, at.doc, at.visible, ChangeSet.of({ from: pos + i - 1, to: pos + i }, at.doc.length, '\n'));
    expect(at.doc.toString()).toBe(source.join('\n'));
  });

  it('agrees with scanning afresh over many random edits', () => {
    // A fixed sequence of pseudo-random edits of the characters that open
    // and close comments, strings and lines.
    let seed = 12345;
    const rand = (n: number): number => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return seed % n;
    };
    const pieces = ['/*', '*/', '//', '"', "'", '\n', ' ', 'part', 'x', '*', '/'];
    const c = new Colouring(reserved);
    let at = { doc: Text.of([...source, ...source]), visible: lines(Text.of([...source, ...source]), 3, 16) };
    c.build(at.doc, at.visible);
    for (let i = 0; i < 400; i++) {
      const len = at.doc.length;
      const from = rand(len + 1);
      const to = Math.min(len, from + (rand(3) === 0 ? rand(6) : 0));
      at = step(c, at.doc, at.visible, ChangeSet.of({ from, to, insert: pieces[rand(pieces.length)]! }, len, '\n'));
    }
  });
});
