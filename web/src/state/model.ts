// The open model: its index, the files' absolute paths and their
// diagnostics. Absolute paths come from the engine's answers (the index's
// package files, the diagnostics' files); only a file the engine names
// nowhere else is joined to the model root.
import type { Diagnostic, DiagnosticsAnswer, ModelIndex } from '../api/read';
import type { GraphWarning } from '../diagram/graph';

export interface ModelFile {
  relative: string;
  path: string;
  packages: string[];
}

export function modelFiles(index: ModelIndex, diagnostics?: DiagnosticsAnswer): ModelFile[] {
  const known = new Map<string, string>();
  for (const p of index.packages) if (p.file && p.filePath) known.set(p.file, p.filePath);
  for (const f of diagnostics?.files ?? []) if (f.relativePath && f.path) known.set(f.relativePath, f.path);
  if (index.rootFile && index.rootFilePath) known.set(index.rootFile, index.rootFilePath);
  return index.files.map((relative) => ({
    relative,
    path: known.get(relative) ?? `${index.root.replace(/\/+$/, '')}/${relative}`,
    packages: index.packages.filter((p) => p.file === relative).map((p) => p.name),
  }));
}

const severityRank: Record<Diagnostic['severity'], number> = { error: 0, warning: 1, information: 2, hint: 3 };

// Problems in file order (the model's), then line, column and severity.
export function sortedProblems(files: ModelFile[], diagnostics: DiagnosticsAnswer): Diagnostic[] {
  const order = new Map(files.map((f, i) => [f.relative, i]));
  const all = diagnostics.files.flatMap((f) => f.diagnostics);
  return all.sort(
    (a, b) =>
      (order.get(a.relativePath) ?? 1e9) - (order.get(b.relativePath) ?? 1e9) ||
      a.relativePath.localeCompare(b.relativePath) ||
      a.line - b.line ||
      a.column - b.column ||
      severityRank[a.severity] - severityRank[b.severity],
  );
}

// A file's badges count what the Problems panel lists for it: its errors,
// its warnings (the language server's and those of the diagram's mapping)
// and its notes (information and hints).
export interface Badge {
  errors: number;
  warnings: number;
  notes: number;
}
export function badges(problems: readonly Diagnostic[]): Map<string, Badge> {
  const out = new Map<string, Badge>();
  for (const d of problems) {
    let b = out.get(d.relativePath);
    if (!b) out.set(d.relativePath, (b = { errors: 0, warnings: 0, notes: 0 }));
    if (d.severity === 'error') b.errors++;
    else if (d.severity === 'warning') b.warnings++;
    else b.notes++;
  }
  return out;
}

// Lookups over one index, built once per index: the tree asks them for
// every diagram of a file on each render, and a scan of every package's
// members per question made that quadratic in the model's size.
interface Lookup {
  // The first package or member of each name, in the index's order.
  fileOf: Map<string, string>;
  // Each member's definition by qualified name (the first), and by last
  // segment (every one).
  exact: Map<string, { fqn: string; file: string }>;
  byLast: Map<string, { fqn: string; file: string }[]>;
}
type Packages = Pick<ModelIndex, 'packages'>;
const lookups = new WeakMap<Packages, Lookup>();
function lookup(index: Packages): Lookup {
  let l = lookups.get(index);
  if (l) return l;
  l = { fileOf: new Map(), exact: new Map(), byLast: new Map() };
  for (const p of index.packages) {
    if (!l.fileOf.has(p.name)) l.fileOf.set(p.name, p.file);
    for (const m of p.members) {
      const file = m.file || p.file;
      if (!l.fileOf.has(m.fqn)) l.fileOf.set(m.fqn, file);
      const d = { fqn: m.fqn, file };
      if (!l.exact.has(m.fqn)) l.exact.set(m.fqn, d);
      const at = m.fqn.lastIndexOf('::');
      if (at < 0) continue;
      const last = m.fqn.slice(at + 2);
      const same = l.byLast.get(last);
      if (same) same.push(d);
      else l.byLast.set(last, [d]);
    }
  }
  lookups.set(index, l);
  return l;
}

// The file of the longest prefix of a qualified name that the model index
// knows (a package or one of its members): where a link to that name leads.
export function fileOfName(index: Packages, fqn: string): string | undefined {
  const { fileOf } = lookup(index);
  const segments = fqn.split('::');
  for (let n = segments.length; n > 0; n--) {
    const file = fileOf.get(segments.slice(0, n).join('::'));
    if (file !== undefined) return file;
  }
  return undefined;
}

// The definition a type name refers to: the member of that qualified name,
// else the one member whose name is the type's last segment.
export function definitionOf(index: Packages, type: string): { fqn: string; file: string } | undefined {
  const { exact, byLast } = lookup(index);
  const found = exact.get(type);
  if (found) return found;
  const last = type.includes('::') ? type.slice(type.lastIndexOf('::') + 2) : type;
  const named = byLast.get(last) ?? [];
  return named.length === 1 ? named[0] : undefined;
}

// The graph's warnings as problems: one the engine places in a file of the
// model gets that file and line (and so a link to it); the others stay
// apart, as the model's.
export function warningProblems(files: ModelFile[], warnings: readonly GraphWarning[]): { located: Diagnostic[]; model: string[] } {
  const located: Diagnostic[] = [];
  const model: string[] = [];
  for (const w of warnings) {
    const path = w.file.startsWith('file://') ? decodeURIComponent(w.file.slice('file://'.length)) : w.file;
    const f = path ? files.find((x) => x.path === path || x.relative === path) : undefined;
    if (!f || w.line <= 0) {
      model.push(w.message);
      continue;
    }
    located.push({ file: f.path, relativePath: f.relative, line: w.line, column: 1, endLine: w.line, endColumn: 1, severity: 'warning', message: w.message, code: w.code });
  }
  return { located, model };
}
