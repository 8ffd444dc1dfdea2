// SysML and KerML colouring for CodeMirror: a scanner that knows the
// reserved words of each language, the three comment forms (`//` to the
// line end, `/* */` and `//* */` over lines), strings, numbers, quoted names
// and the relationship symbols. It only colours text; the language server
// is what reads the model.
//
// Only the lines on screen are scanned: the one thing a line takes from the
// lines above is whether it starts inside a comment, and that is kept per
// line from the top down to the lowest line scanned. A change scans its own
// lines again, and those below only while they start otherwise than before:
// typing costs the line typed in, never the screen or the rest of a long
// file.
import { EditorState, RangeSetBuilder, type ChangeDesc, type Extension, type Line, type Range, type Text } from '@codemirror/state';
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
// to the lowest line scanned so far; a change forgets it from its first
// line down, or takes over what lies below it when that is unchanged.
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

  // The state at the start of line `number` when it is known.
  known(number: number): boolean | undefined {
    return this.starts[number - 1];
  }

  // The line after `number` starts `inComment`: recorded when it extends
  // what is known.
  after(number: number, inComment: boolean): void {
    if (this.starts.length === number) this.starts.push(inComment);
  }

  forgetFrom(number: number): void {
    if (this.starts.length > number) this.starts.length = Math.max(number, 1);
  }

  // What is known now, to compare with after a change.
  copy(): CommentStarts {
    const c = new CommentStarts(this.reserved);
    c.starts = this.starts.slice();
    return c;
  }

  // The lines from the next one unknown here up to `last` are lines of
  // `old`, `shift` lines lower now, unchanged and starting as they did:
  // their states are taken over as far as `old` knows them.
  takeOver(old: CommentStarts, shift: number, last: number): void {
    while (this.starts.length < last) {
      const state = old.known(this.starts.length + 1 - shift);
      if (state === undefined) return;
      this.starts.push(state);
    }
  }
}

type Span = { from: number; to: number };

// The marks of the lines on screen, kept across changes: a change scans
// its own lines again, and the lines below it only as far as it changed
// whether they start inside a comment (a `/*` typed, or a `*/` taken away).
// The marks of the other lines are moved with the text. Without an editor,
// so that a test can compare it with scanning afresh.
export class Colouring {
  decorations: DecorationSet = Decoration.none;
  private starts: CommentStarts;

  constructor(private readonly reserved: ReadonlySet<string>) {
    this.starts = new CommentStarts(reserved);
  }

  // Scans every line that meets `visible`.
  build(doc: Text, visible: readonly Span[]): void {
    const out = new RangeSetBuilder<Decoration>();
    // The line last scanned: ranges that meet inside a line scan it once.
    let last = 0;
    for (const { from, to } of visible) {
      let line = doc.lineAt(from);
      if (line.number <= last) {
        if (line.number === doc.lines || doc.line(last).to >= to) continue;
        line = doc.line(last + 1);
      }
      let inComment = this.starts.at(doc, line.number);
      for (;;) {
        inComment = this.scan(line, inComment, (a, b, mark) => out.add(a, b, mark));
        last = line.number;
        if (line.to >= to || line.number === doc.lines) break;
        line = doc.line(line.number + 1);
      }
    }
    this.decorations = out.finish();
  }

  // `changes` turned `before` into `doc`; `visible`: the ranges on screen
  // now, which are those of before moved with the text unless `moved`
  // (then, as when a change reaches off screen, every mark is built afresh).
  update(before: Text, changes: ChangeDesc, doc: Text, visible: readonly Span[], moved: boolean): void {
    // The changed lines, numbered before (a) and after (b) the change.
    const spans: { a1: number; a2: number; b1: number; b2: number }[] = [];
    changes.iterChangedRanges((fromA, toA, fromB, toB) => {
      const a1 = before.lineAt(fromA).number;
      const s = { a1, a2: before.lineAt(toA).number, b1: doc.lineAt(fromB).number, b2: doc.lineAt(toB).number };
      const last = spans[spans.length - 1];
      if (last && a1 <= last.a2 + 1) {
        last.a2 = s.a2;
        last.b2 = s.b2;
      } else spans.push(s);
    });
    if (spans.length === 0) return;
    // Line numbers on screen, range by range.
    const shown = visible.map((r) => ({ first: doc.lineAt(r.from).number, last: doc.lineAt(r.to).number }));
    const isShown = (n: number): boolean => shown.some((r) => r.first <= n && n <= r.last);
    if (moved || !spans.every((s) => shown.some((r) => r.first <= s.b1 && s.b2 <= r.last))) {
      this.starts.forgetFrom(spans[0]!.a1);
      this.build(doc, visible);
      return;
    }
    const old = this.starts.copy();
    this.starts.forgetFrom(spans[0]!.a1);
    let deco = this.decorations.map(changes);
    // Whether the lines below the last one scanned start as they did.
    let same = true;
    for (let i = 0; i < spans.length; i++) {
      let s = spans[i]!;
      if (same) this.starts.takeOver(old, s.b1 - s.a1, s.b1);
      const first = s.b1;
      let inComment = this.starts.at(doc, first);
      const added: Range<Decoration>[] = [];
      const add = (from: number, to: number, mark: Decoration): void => void added.push(mark.range(from, to));
      let n = first;
      for (;; n++) {
        const line = doc.line(n);
        inComment = this.scan(line, inComment, add);
        if (n === doc.lines) break;
        const next = spans[i + 1];
        // Scanning runs into the next change: they are one now.
        if (next && n + 1 >= next.b1) {
          s = next;
          i++;
          continue;
        }
        if (n < s.b2) continue;
        // Below the change the text is unchanged: scanning stops at a line
        // that starts as it did, or that is not on screen.
        same = old.known(n + 1 - (s.b2 - s.a2)) === inComment;
        if (same || !isShown(n + 1)) break;
      }
      const from = doc.line(first).from;
      const to = doc.line(n).to;
      deco = deco.update({ filterFrom: from, filterTo: to, filter: (a, b) => a < from || b > to, add: added });
      if (same) this.starts.takeOver(old, s.b2 - s.a2, Math.min(spans[i + 1]?.b1 ?? doc.lines, doc.lines));
    }
    this.decorations = deco;
  }

  // Adds the marks of `line` and says whether the next line starts inside
  // a comment.
  private scan(line: Line, inComment: boolean, add: (from: number, to: number, mark: Decoration) => void): boolean {
    const base = line.from;
    const end = scanLine(line.text, inComment, this.reserved, (a, b, style) => {
      const mark = style && marks[style];
      if (mark) add(base + a, base + b, mark);
    });
    this.starts.after(line.number, end);
    return end;
  }
}

function colouring(reserved: ReadonlySet<string>): Extension {
  return ViewPlugin.fromClass(
    class {
      private colours = new Colouring(reserved);

      constructor(view: EditorView) {
        this.colours.build(view.state.doc, view.visibleRanges);
      }

      get decorations(): DecorationSet {
        return this.colours.decorations;
      }

      update(u: ViewUpdate): void {
        if (u.docChanged) this.colours.update(u.startState.doc, u.changes, u.state.doc, u.view.visibleRanges, u.viewportMoved);
        else if (u.viewportChanged) this.colours.build(u.state.doc, u.view.visibleRanges);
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
