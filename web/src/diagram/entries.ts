// The diagrams a file offers in the tree: read from that file's own graph,
// so they do not change with whatever diagram is open, and each opening in
// the file the engine reads its subject from.
import type { ModelIndex } from '../api/read';
import { definitionOf, fileOfName } from '../state/model';
import type { Place } from '../state/url';
import type { Graph } from './graph';
import { behaviours, ibdContexts } from './views';

export interface DiagramEntry {
  label: string;
  place: Place;
}

function simple(name: string): string {
  return name.includes('::') ? name.slice(name.lastIndexOf('::') + 2) : name;
}

function at(file: string, kind: Place['kind'], subject: string): Place {
  return { file, kind, subject, arrangement: '', select: '' };
}

// `file` is the project-relative path of the file whose graph this is.
// The entries name one diagram each (the same diagram reached twice is
// listed once); two that would read alike carry their qualified names.
// The tree lists them on every render of the page; a graph and an index
// are never changed once read, so one answer per graph serves until either
// is replaced.
const listed = new WeakMap<Graph, { file: string; index: ModelIndex | undefined; entries: DiagramEntry[] }>();
export function diagramEntries(graph: Graph, file: string, index: ModelIndex | undefined): DiagramEntry[] {
  const known = listed.get(graph);
  if (known && known.file === file && known.index === index) return known.entries;
  const entries = entriesOf(graph, file, index);
  listed.set(graph, { file, index, entries });
  return entries;
}

function entriesOf(graph: Graph, file: string, index: ModelIndex | undefined): DiagramEntry[] {
  const owner = (fqn: string): string => (index && fqn ? (fileOfName(index, fqn) ?? file) : file);
  const raw: (DiagramEntry & { long: string })[] = [];
  for (const b of behaviours(graph)) {
    const kind = b.kind === 'state' ? 'State' : 'Activity';
    raw.push({ label: `${kind}: ${simple(b.subject)}`, long: `${kind}: ${b.subject}`, place: at(owner(b.subject), b.kind, b.subject) });
  }
  for (const c of ibdContexts(graph)) {
    // The engine finds the context by its name in the file it is asked
    // about: a usage's internal structure is its type's, in the type's file.
    const isDefinitionHere = c.context === c.node.name && (c.node.usageKeyword === '' || c.node.usageKeyword.endsWith(' def'));
    const def = index && !isDefinitionHere ? definitionOf(index, c.node.declaredType || c.context) : undefined;
    const where = def ? def.file : owner(c.node.fqn);
    raw.push({ label: `Internal structure: ${c.context}`, long: `Internal structure: ${def?.fqn ?? (c.node.fqn || c.context)}`, place: at(where, 'ibd', c.context) });
  }
  for (const s of graph.sequences) {
    const subject = s.fqn || s.name;
    raw.push({ label: `Sequence: ${s.name}`, long: `Sequence: ${subject}`, place: at(owner(s.fqn), 'sequence', subject) });
  }
  for (const v of graph.views) {
    const subject = v.fqn || v.name;
    raw.push({ label: `View: ${v.name || subject}`, long: `View: ${subject}`, place: at(owner(v.fqn), 'view', subject) });
  }
  const seen = new Set<string>();
  const unique = raw.filter((e) => {
    const k = `${e.place.file}\n${e.place.kind}\n${e.place.subject}`;
    if (seen.has(k)) return false;
    seen.add(k);
    return true;
  });
  const count = new Map<string, number>();
  for (const e of unique) count.set(e.label, (count.get(e.label) ?? 0) + 1);
  return unique.map((e) => ({ label: (count.get(e.label) ?? 0) > 1 ? e.long : e.label, place: e.place }));
}

// Natural order is the browser's collation with numbers read as numbers,
// ignoring case and accents. A page's first collator costs its renderer
// some 25-35 ms of loading collation data, before the tree (and so the
// first diagram) can be drawn; names of printable ASCII are ordered here
// without one, as the collator orders them, for the languages whose
// collation leaves ASCII in the common order. Any other name or language
// goes to the collator, made at its first use.
const NATURAL = { numeric: true, sensitivity: 'base' } as const;
let collator: Intl.Collator | undefined;

// Printable ASCII other than digits and letters, in the common collation
// order (the space first); a digit sorts after all of them, a letter after
// every digit, case aside.
const PUNCTUATION = ` _-,;:!?.'"()[]{}@*/\\&#%\`^+<=>|~$`;
const DIGITS = PUNCTUATION.length + 1;
const RANK = new Uint8Array(128);
for (let i = 0; i < PUNCTUATION.length; i++) RANK[PUNCTUATION.charCodeAt(i)] = i + 1;
for (let c = 0; c < 26; c++) RANK[65 + c] = RANK[97 + c] = DIGITS + 1 + c;
for (let c = 48; c <= 57; c++) RANK[c] = DIGITS;

// Languages whose collation tailors no printable ASCII (no "ch" after "h",
// no "aa" as "å", no dotless i, no "y" among the "i"s).
export const ASCII_COMMON: ReadonlySet<string> = new Set('en de fr es it pt nl sv fi pl ro el ru uk bg mk be kk ja zh ko ar he fa hi bn ta sl sr is ca gl eu vi id ms af ga mt ka hy lb'.split(' '));

const isDigit = (c: number): boolean => c >= 48 && c <= 57;

// The order of two names of printable ASCII, or undefined for the collator:
// other characters, or a number too long to compare as the collator does.
function asciiOrder(a: string, b: string): number | undefined {
  let i = 0;
  let j = 0;
  while (i < a.length && j < b.length) {
    const x = a.charCodeAt(i);
    const y = b.charCodeAt(j);
    if (x < 32 || x > 126 || y < 32 || y > 126) return undefined;
    if (isDigit(x) && isDigit(y)) {
      // Numbers by value: leading zeros aside, the longer is the greater.
      while (a.charCodeAt(i) === 48) i++;
      while (b.charCodeAt(j) === 48) j++;
      let m = i;
      let n = j;
      while (m < a.length && isDigit(a.charCodeAt(m))) m++;
      while (n < b.length && isDigit(b.charCodeAt(n))) n++;
      if (m - i > 15 || n - j > 15) return undefined;
      if (m - i !== n - j) return m - i < n - j ? -1 : 1;
      for (; i < m; i++, j++) if (a.charCodeAt(i) !== b.charCodeAt(j)) return a.charCodeAt(i) < b.charCodeAt(j) ? -1 : 1;
      continue;
    }
    if (RANK[x] !== RANK[y]) return RANK[x]! < RANK[y]! ? -1 : 1;
    i++;
    j++;
  }
  // The longer name's rest decides, if the collator would not ignore it.
  const rest = i < a.length ? a.slice(i) : b.slice(j);
  for (let k = 0; k < rest.length; k++) if (rest.charCodeAt(k) < 32 || rest.charCodeAt(k) > 126) return undefined;
  return i < a.length ? 1 : j < b.length ? -1 : 0;
}

// `language`: the page's (navigator.language), which the collator follows.
export function naturalCompare(a: string, b: string, language = globalThis.navigator?.language ?? ''): number {
  const fast = ASCII_COMMON.has(language.split('-')[0]!.toLowerCase()) ? asciiOrder(a, b) : undefined;
  return fast ?? (collator ??= new Intl.Collator(undefined, NATURAL)).compare(a, b);
}

// Files in natural order: "Sub2" before "Sub10"; names the same but for
// case or accents in code point order.
export function naturalOrder<T>(items: readonly T[], key: (t: T) => string): T[] {
  return [...items].sort((a, b) => naturalCompare(key(a), key(b)) || (key(a) < key(b) ? -1 : key(a) > key(b) ? 1 : 0));
}
