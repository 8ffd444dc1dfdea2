// Source colouring: the reserved words equal the grammar's lists, and the
// tokenizer splits the forms a model file holds.
import { existsSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { StringStream } from '@codemirror/language';
import { describe, expect, it } from 'vitest';
import { KERML_KEYWORDS, SYSML_KEYWORDS, tokenizer, type TokenState } from '../src/source/language';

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

// Each line's tokens as [text, style], blanks left out; the state runs on
// from line to line as it does in the editor.
function tokens(lines: string[], keywords = SYSML_KEYWORDS): [string, string | null][] {
  const parser = tokenizer(keywords);
  const state: TokenState = parser.startState!(2);
  const out: [string, string | null][] = [];
  for (const line of lines) {
    const stream = new StringStream(line, 2, 2);
    while (!stream.eol()) {
      const style = parser.token(stream, state);
      const text = stream.current();
      if (text.trim() !== '') out.push([text, style]);
      stream.start = stream.pos;
    }
  }
  return out;
}

describe('tokenizer', () => {
  it.each<[string, string[], [string, string | null][]]>([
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
  ])('%s', (_name, lines, want) => {
    expect(tokens(lines)).toEqual(want);
  });

  it.each<[string, readonly string[], string | null]>([
    ['SysML', SYSML_KEYWORDS, 'keyword'],
    ['KerML', KERML_KEYWORDS, 'variableName'],
  ])('"part" in %s', (_name, keywords, style) => {
    expect(tokens(['part'], keywords)).toEqual([['part', style]]);
  });
});
