// SysML and KerML highlighting for CodeMirror: a stream tokenizer that
// knows the reserved words of each language, the three comment forms
// (`//` to the line end, `/* */` and `//* */` over lines), strings, numbers,
// quoted names and the relationship symbols. It only colours text; the
// language server is what reads the model.
import { StreamLanguage, type StreamParser, type StringStream } from '@codemirror/language';

// The reserved words, as the grammar lists them; a unit test keeps both
// lists equal to the grammar's.
export const SYSML_KEYWORDS: readonly string[] = [
  'about', 'abstract', 'accept', 'action', 'actor', 'after', 'alias', 'all', 'allocate',
  'allocation', 'analysis', 'and', 'as', 'assert', 'assign', 'assume', 'at', 'attribute', 'bind',
  'binding', 'by', 'calc', 'case', 'comment', 'concern', 'connect', 'connection', 'constant',
  'constraint', 'crosses', 'decide', 'def', 'default', 'defined', 'dependency', 'derived', 'do',
  'doc', 'else', 'end', 'entry', 'enum', 'event', 'exhibit', 'exit', 'expose', 'false', 'filter',
  'first', 'flow', 'for', 'fork', 'frame', 'from', 'hastype', 'if', 'implies', 'import', 'in',
  'include', 'individual', 'inout', 'interface', 'istype', 'item', 'join', 'language', 'library',
  'locale', 'loop', 'merge', 'message', 'meta', 'metadata', 'nonunique', 'not', 'null',
  'objective', 'occurrence', 'of', 'or', 'ordered', 'out', 'package', 'parallel', 'part',
  'perform', 'port', 'private', 'protected', 'public', 'redefines', 'ref', 'references', 'render',
  'rendering', 'rep', 'require', 'requirement', 'return', 'satisfy', 'send', 'snapshot',
  'specializes', 'stakeholder', 'standard', 'state', 'subject', 'subsets', 'succession',
  'terminate', 'then', 'timeslice', 'to', 'transition', 'true', 'until', 'use', 'variant',
  'variation', 'verification', 'verify', 'via', 'view', 'viewpoint', 'when', 'while', 'xor',
];

export const KERML_KEYWORDS: readonly string[] = [
  'about', 'abstract', 'alias', 'all', 'and', 'as', 'assoc', 'behavior', 'binding', 'bool', 'by',
  'chains', 'class', 'classifier', 'comment', 'composite', 'conjugate', 'conjugates',
  'conjugation', 'connector', 'const', 'crosses', 'datatype', 'default', 'dependency', 'derived',
  'differences', 'disjoining', 'disjoint', 'doc', 'else', 'end', 'expr', 'false', 'feature',
  'featured', 'featuring', 'filter', 'first', 'flow', 'for', 'from', 'function', 'hastype', 'if',
  'implies', 'import', 'in', 'inout', 'interaction', 'intersects', 'inv', 'inverse', 'inverting',
  'istype', 'language', 'library', 'locale', 'member', 'meta', 'metaclass', 'metadata',
  'multiplicity', 'namespace', 'nonunique', 'not', 'null', 'of', 'or', 'ordered', 'out', 'package',
  'portion', 'predicate', 'private', 'protected', 'public', 'redefines', 'redefinition',
  'references', 'rep', 'return', 'specialization', 'specializes', 'standard', 'step', 'struct',
  'subclassifier', 'subset', 'subsets', 'subtype', 'succession', 'then', 'to', 'true', 'type',
  'typed', 'typing', 'unions', 'var', 'xor',
];

export type Dialect = 'sysml' | 'kerml';

export function dialectOf(file: string): Dialect {
  return /\.kerml$/i.test(file) ? 'kerml' : 'sysml';
}

export interface TokenState {
  // Inside a `/* */` or `//* */` comment that began on an earlier line.
  inComment: boolean;
}

// Longest first, so `::>` is not read as `::` followed by `>`.
const RELATION_SYMBOLS = [':>>', '::>', ':>', '::', '~'];

function readEscaped(stream: StringStream, quote: string): void {
  // An unterminated string or name ends at the line end: one bad quote does
  // not colour the rest of the file.
  while (!stream.eol()) {
    const c = stream.next();
    if (c === '\\') stream.next();
    else if (c === quote) return;
  }
}

export function tokenizer(keywords: readonly string[]): StreamParser<TokenState> {
  const reserved = new Set(keywords);
  return {
    name: 'sysml',
    startState: () => ({ inComment: false }),
    copyState: (s) => ({ ...s }),
    token(stream, state) {
      if (!state.inComment && stream.eatSpace()) return null;
      if (state.inComment || stream.match('//*') || stream.match('/*')) {
        state.inComment = !stream.skipTo('*/');
        if (state.inComment) stream.skipToEnd();
        else stream.pos += 2;
        return 'comment';
      }
      if (stream.match('//')) {
        stream.skipToEnd();
        return 'comment';
      }
      const c = stream.peek()!;
      if (c === '"' || c === "'") {
        stream.next();
        readEscaped(stream, c);
        return c === '"' ? 'string' : 'variableName.special';
      }
      if (stream.match(/^[0-9]+(\.[0-9]+)?([eE][+-]?[0-9]+)?/)) return 'number';
      if (stream.match(/^[A-Za-z_][A-Za-z0-9_]*/)) {
        return reserved.has(stream.current()) ? 'keyword' : 'variableName';
      }
      for (const s of RELATION_SYMBOLS) if (stream.match(s)) return 'operator';
      stream.next();
      return null;
    },
    languageData: { commentTokens: { line: '//', block: { open: '/*', close: '*/' } } },
  };
}

const languages: Partial<Record<Dialect, StreamLanguage<TokenState>>> = {};

export function sourceLanguage(dialect: Dialect): StreamLanguage<TokenState> {
  return (languages[dialect] ??= StreamLanguage.define(tokenizer(dialect === 'kerml' ? KERML_KEYWORDS : SYSML_KEYWORDS)));
}
