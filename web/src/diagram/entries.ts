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

// Files in natural order: "Sub2" before "Sub10".
const natural = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });
export function naturalOrder<T>(items: readonly T[], key: (t: T) => string): T[] {
  return [...items].sort((a, b) => natural.compare(key(a), key(b)) || (key(a) < key(b) ? -1 : key(a) > key(b) ? 1 : 0));
}
