// Source colouring: the reserved words equal the grammar's lists, and the
// tokenizer splits the forms a model file holds.
import { existsSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { Text } from '@codemirror/state';
import { CommentStarts, KERML_KEYWORDS, SYSML_KEYWORDS, scanLine, type TokenStyle } from '../src/source/language';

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

describe('reserved words', () => {
  it.each([
    ['SysML-textual-bnf.kebnf', SYSML_KEYWORDS],
    ['KerML-textual-bnf.kebnf', KERML_KEYWORDS],
  ])('equal the list of %s', (file, words, ctx) => {
    if (!grammar) {
      console.warn(`skipped: no shared/grammar folder above ${__dirname}`);
      ctx.skip();
      return;
    }
    const listed = reservedWords(readFileSync(join(grammar, file), 'utf8'));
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
