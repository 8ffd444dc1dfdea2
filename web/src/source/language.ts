// SysML and KerML colouring for CodeMirror: a scanner that knows the
// reserved words of each language, the three comment forms (`//` to the
// line end, `/* */` and `//* */` over lines), strings, numbers, quoted names
// and the relationship symbols. It only colours text; the language server
// is what reads the model.
//
// Only the lines on screen are scanned, on each change: the one thing a
// line takes from the lines above is whether it starts inside a comment,
// and that is kept per line from the top down to the lowest line scanned.
// Typing thus costs the visible lines, never a pass over the rest of a long
// file.
import { EditorState, RangeSetBuilder, type Extension, type Text } from '@codemirror/state';
import { Decoration, EditorView, ViewPlugin, type DecorationSet, type ViewUpdate } from '@codemirror/view';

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

export type TokenStyle = 'keyword' | 'variableName' | 'variableName.special' | 'string' | 'number' | 'operator' | 'comment';

// Receives each token of a line: its offsets in the line and its style
// (none for punctuation).
export type TokenSink = (from: number, to: number, style: TokenStyle | null) => void;

const SLASH = 47;
const STAR = 42;
const COLON = 58;
const GT = 62;
const TILDE = 126;
const BACKSLASH = 92;
const DQUOTE = 34;
const SQUOTE = 39;
const DOT = 46;

const isDigit = (c: number): boolean => c >= 48 && c <= 57;
const isWordStart = (c: number): boolean => (c >= 65 && c <= 90) || (c >= 97 && c <= 122) || c === 95;
const isWord = (c: number): boolean => isWordStart(c) || isDigit(c);
const isSpace = (c: number): boolean => c === 32 || (c >= 9 && c <= 13) || c === 160 || (c > 255 && /\s/.test(String.fromCharCode(c)));

// The end of a run of digits from `i`.
function digits(text: string, i: number): number {
  while (i < text.length && isDigit(text.charCodeAt(i))) i++;
  return i;
}

// The end of a number starting at `i` (a digit): digits, a fraction, an
// exponent; a dot or an `e` not followed by digits is not part of it.
function numberEnd(text: string, i: number): number {
  let end = digits(text, i);
  if (text.charCodeAt(end) === DOT && isDigit(text.charCodeAt(end + 1))) end = digits(text, end + 1);
  const e = text.charCodeAt(end);
  if (e === 101 || e === 69) {
    let j = end + 1;
    const sign = text.charCodeAt(j);
    if (sign === 43 || sign === 45) j++;
    if (isDigit(text.charCodeAt(j))) end = digits(text, j);
  }
  return end;
}

// The end of a string or quoted name opened at `i`. An unterminated one
// ends at the line end: one bad quote does not colour the rest of the file.
function quotedEnd(text: string, i: number, quote: number): number {
  let j = i + 1;
  while (j < text.length) {
    const c = text.charCodeAt(j++);
    if (c === BACKSLASH) j++;
    else if (c === quote) return j;
  }
  return text.length;
}

// The relationship symbols, longest first (`::>` is not `::` then `>`):
// `:>>`, `::>`, `:>`, `::` and `~`. Their length at `i`, or 0.
function relationAt(text: string, i: number): number {
  const c = text.charCodeAt(i);
  if (c === TILDE) return 1;
  if (c !== COLON) return 0;
  const d = text.charCodeAt(i + 1);
  if (d === GT) return text.charCodeAt(i + 2) === GT ? 3 : 2;
  if (d === COLON) return text.charCodeAt(i + 2) === GT ? 3 : 2;
  return 0;
}

// Scans one line, starting inside a comment or not, and says whether the
// line ends inside one.
export function scanLine(text: string, inComment: boolean, reserved: ReadonlySet<string>, sink?: TokenSink): boolean {
  let i = 0;
  const n = text.length;
  if (inComment) {
    const close = text.indexOf('*/');
    const end = close < 0 ? n : close + 2;
    if (end > 0) sink?.(0, end, 'comment');
    if (close < 0) return true;
    i = end;
  }
  while (i < n) {
    const c = text.charCodeAt(i);
    if (isSpace(c)) {
      i++;
      continue;
    }
    const start = i;
    if (c === SLASH && text.charCodeAt(i + 1) === SLASH && text.charCodeAt(i + 2) !== STAR) {
      sink?.(start, n, 'comment');
      return false;
    }
    if (c === SLASH && (text.charCodeAt(i + 1) === STAR || (text.charCodeAt(i + 1) === SLASH && text.charCodeAt(i + 2) === STAR))) {
      const open = text.charCodeAt(i + 1) === STAR ? 2 : 3;
      const close = text.indexOf('*/', i + open);
      sink?.(start, close < 0 ? n : close + 2, 'comment');
      if (close < 0) return true;
      i = close + 2;
      continue;
    }
    if (c === DQUOTE || c === SQUOTE) {
      i = quotedEnd(text, i, c);
      sink?.(start, i, c === DQUOTE ? 'string' : 'variableName.special');
      continue;
    }
    if (isDigit(c)) {
      i = numberEnd(text, i);
      sink?.(start, i, 'number');
      continue;
    }
    if (isWordStart(c)) {
      i++;
      while (i < n && isWord(text.charCodeAt(i))) i++;
      sink?.(start, i, reserved.has(text.slice(start, i)) ? 'keyword' : 'variableName');
      continue;
    }
    const relation = relationAt(text, i);
    if (relation > 0) {
      i += relation;
      sink?.(start, i, 'operator');
      continue;
    }
    // One character, as code units go: a surrogate pair stays whole.
    i += c >= 0xd800 && c <= 0xdbff && i + 1 < n ? 2 : 1;
    sink?.(start, i, null);
  }
  return false;
}

// The colours, as the editor's light default gives these kinds of token;
// names and symbols keep the text's colour.
const marks: Partial<Record<TokenStyle, Decoration>> = {
  keyword: Decoration.mark({ class: 'cm-sysml-keyword' }),
  'variableName.special': Decoration.mark({ class: 'cm-sysml-name' }),
  string: Decoration.mark({ class: 'cm-sysml-string' }),
  number: Decoration.mark({ class: 'cm-sysml-number' }),
  comment: Decoration.mark({ class: 'cm-sysml-comment' }),
};

const colours = EditorView.baseTheme({
  '.cm-sysml-keyword': { color: '#708' },
  '.cm-sysml-name': { color: '#256' },
  '.cm-sysml-string': { color: '#a11' },
  '.cm-sysml-number': { color: '#164' },
  '.cm-sysml-comment': { color: '#940' },
});

// Whether each line starts inside a comment, known from the first line down
// to the lowest line scanned so far; a change forgets what lies below its
// first line.
export class CommentStarts {
  // `starts[i]`: line i + 1 starts inside a comment.
  private starts: boolean[] = [false];

  constructor(private readonly reserved: ReadonlySet<string>) {}

  // The state at the start of line `number` (1-based), scanning the lines
  // above it that are not known yet.
  at(doc: Text, number: number): boolean {
    while (this.starts.length < number) {
      const line = doc.line(this.starts.length);
      this.starts.push(scanLine(line.text, this.starts[this.starts.length - 1]!, this.reserved));
    }
    return this.starts[number - 1]!;
  }

  // The line after `number` starts `inComment`: recorded when it extends
  // what is known.
  after(number: number, inComment: boolean): void {
    if (this.starts.length === number) this.starts.push(inComment);
  }

  forgetFrom(number: number): void {
    if (this.starts.length > number) this.starts.length = Math.max(number, 1);
  }
}

function colouring(reserved: ReadonlySet<string>): Extension {
  return ViewPlugin.fromClass(
    class {
      decorations: DecorationSet;
      private starts = new CommentStarts(reserved);

      constructor(view: EditorView) {
        this.decorations = this.build(view);
      }

      update(u: ViewUpdate): void {
        if (u.docChanged) {
          let first = -1;
          u.changes.iterChangedRanges((fromA) => {
            if (first < 0 || fromA < first) first = fromA;
          });
          this.starts.forgetFrom(u.startState.doc.lineAt(first).number);
        }
        if (u.docChanged || u.viewportChanged) this.decorations = this.build(u.view);
      }

      private build(view: EditorView): DecorationSet {
        const doc = view.state.doc;
        const out = new RangeSetBuilder<Decoration>();
        // The line last scanned: ranges that meet inside a line scan it once.
        let last = 0;
        for (const { from, to } of view.visibleRanges) {
          let line = doc.lineAt(from);
          if (line.number <= last) {
            if (line.number === doc.lines || doc.line(last).to >= to) continue;
            line = doc.line(last + 1);
          }
          let inComment = this.starts.at(doc, line.number);
          for (;;) {
            const base = line.from;
            inComment = scanLine(line.text, inComment, reserved, (a, b, style) => {
              const mark = style && marks[style];
              if (mark) out.add(base + a, base + b, mark);
            });
            this.starts.after(line.number, inComment);
            last = line.number;
            if (line.to >= to || line.number === doc.lines) break;
            line = doc.line(line.number + 1);
          }
        }
        return out.finish();
      }
    },
    { decorations: (v) => v.decorations },
  );
}

const comments = EditorState.languageData.of(() => [{ commentTokens: { line: '//', block: { open: '/*', close: '*/' } } }]);

const languages: Partial<Record<Dialect, Extension>> = {};

export function sourceLanguage(dialect: Dialect): Extension {
  return (languages[dialect] ??= [colouring(new Set(dialect === 'kerml' ? KERML_KEYWORDS : SYSML_KEYWORDS)), colours, comments]);
}
