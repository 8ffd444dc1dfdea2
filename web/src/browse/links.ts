// The plain `/api/...` addresses behind the export, report and interchange
// links. Each is an ordinary URL, so a link can also be opened or copied.
import { withQuery } from '../api/http';
import type { DiagramKind } from '../state/url';

export type ExportKind = DiagramKind;

// What the engine's SVG export is asked to draw for the open diagram.
export interface ExportTarget {
  file: string;
  kind: ExportKind;
  // The internal structure's definition, the behaviour's subject, the
  // sequence's name or the declared view's qualified name.
  subject: string;
  arrangement: string;
  viewKey?: string;
  // Whether the diagram shows packages as boxes.
  packageOverview?: boolean;
}

// How the export names each kind of diagram: the query parameter that
// carries its subject ('' for the file's own diagram, which has none), or
// why that kind has no SVG export. Every diagram kind has its entry, so a
// new kind cannot export another diagram in its place.
const exportOf: Record<ExportKind, { parameter: string } | { refusal: string }> = {
  general: { parameter: '' },
  ibd: { parameter: 'context' },
  state: { parameter: 'state' },
  activity: { parameter: 'activity' },
  sequence: { parameter: 'sequence' },
  view: { parameter: 'view' },
  table: { refusal: 'A table has no SVG export: export draws diagrams, not tables.' },
  focus: { refusal: 'A focus view has no SVG export: export draws a file, not a part of the whole model.' },
  model: { refusal: 'The whole-model diagram has no SVG export: export draws one file at a time.' },
};

// Why a diagram has no SVG export, or undefined when it has one.
export function noSvgExport(kind: ExportKind): string | undefined {
  const how = exportOf[kind];
  return 'refusal' in how ? how.refusal : undefined;
}

// The query parameter that names the diagram's subject, '' for none.
function exportSubjectParameter(kind: ExportKind): string | undefined {
  const how = exportOf[kind];
  return 'parameter' in how ? how.parameter : undefined;
}

// What export leaves out, said on the button.
export function exportLeavesOut(kind: ExportKind): string {
  if (kind === 'view') return 'Exports the declared view with its saved arrangement.';
  return 'Exports the diagram as it is arranged on screen.';
}

function fileName(target: ExportTarget): string {
  const base = target.file.split('/').pop()?.replace(/\.(sysml|kerml)$/i, '') ?? 'diagram';
  const what = target.subject ? `-${target.subject.split('::').pop()}` : '';
  return `${base}${what}.svg`.replace(/[^A-Za-z0-9._-]/g, '_');
}

// The export address of a diagram; `download` asks for an attachment.
export function exportUrl(target: ExportTarget, download = false): string | undefined {
  if (noSvgExport(target.kind)) return undefined;
  const rendering = target.arrangement && target.arrangement !== 'default' ? target.arrangement : undefined;
  const q: Record<string, string | undefined> = { file: target.file };
  if (download) q['download'] = fileName(target);
  const parameter = exportSubjectParameter(target.kind);
  if (parameter) q[parameter] = target.subject;
  q['rendering'] = rendering;
  q['viewKey'] = target.viewKey;
  if (target.packageOverview !== undefined && target.kind !== 'ibd' && target.kind !== 'sequence') q['packageOverview'] = String(target.packageOverview);
  return withQuery('/api/export', q);
}

export function reportUrl(file: string, how: 'page' | 'print' | 'zip' = 'page'): string {
  return withQuery('/api/report', { file, print: how === 'print' ? '1' : undefined, format: how === 'zip' ? 'zip' : undefined });
}

export function interchangeUrl(file: string): string {
  return withQuery('/api/interchange', { file });
}

// The warnings header: a JSON array of strings; anything else reads as one
// warning holding the raw text, so nothing the engine said is hidden.
export function exportWarnings(header: string | null): string[] {
  if (header === null || header.trim() === '') return [];
  try {
    const v = JSON.parse(header) as unknown;
    if (Array.isArray(v)) return v.filter((w): w is string => typeof w === 'string');
  } catch {
    // fall through
  }
  return [header];
}
