// The address holds which diagram is open: /?file=<project-relative
// path>&d=<kind>[:<subject>]&a=<arrangement>. Navigating pushes history, so
// Back and Forward move between diagrams.

// A focus view's subject is "<scope>:<qualified name>"; a declared view's
// is its qualified name.
export type DiagramKind = 'general' | 'model' | 'ibd' | 'state' | 'activity' | 'sequence' | 'table' | 'focus' | 'view';
export const diagramKinds: readonly DiagramKind[] = ['general', 'model', 'ibd', 'state', 'activity', 'sequence', 'table', 'focus', 'view'];

export interface Place {
  file: string;
  kind: DiagramKind;
  subject: string;
  arrangement: string;
  select: string;
}

export function parsePlace(search: string): Place | undefined {
  const q = new URLSearchParams(search);
  const file = q.get('file');
  if (!file) return undefined;
  const d = q.get('d') ?? 'general';
  const colon = d.indexOf(':');
  const kindText = colon < 0 ? d : d.slice(0, colon);
  const kind = (diagramKinds as readonly string[]).includes(kindText) ? (kindText as DiagramKind) : 'general';
  return { file, kind, subject: colon < 0 ? '' : d.slice(colon + 1), arrangement: q.get('a') ?? '', select: q.get('s') ?? '' };
}

// Whether two places show the same diagram in the same arrangement,
// whatever is selected.
export function sameDiagram(a: Place, b: Place): boolean {
  return a.file === b.file && a.kind === b.kind && a.subject === b.subject && a.arrangement === b.arrangement;
}

// The window's title: the diagram in front, the model, the tool; a tab
// or window list then tells models and diagrams apart.
const kindTitles: Record<DiagramKind, string> = {
  general: '',
  model: 'Whole model',
  ibd: 'Internal structure',
  state: 'State',
  activity: 'Activity',
  sequence: 'Sequence',
  table: 'Table',
  focus: 'Focus',
  view: 'View',
};
export function pageTitle(p: Place | undefined, modelName: string): string {
  const parts: string[] = [];
  if (p) {
    const subject = p.kind === 'focus' ? p.subject.slice(p.subject.indexOf(':') + 1) : p.subject;
    const short = subject.includes('::') ? subject.slice(subject.lastIndexOf('::') + 2) : subject;
    if (p.kind === 'general') parts.push(p.file);
    else if (p.kind === 'model') parts.push(kindTitles.model);
    else parts.push(short ? `${kindTitles[p.kind]}: ${short}` : `${kindTitles[p.kind]} · ${p.file}`);
  }
  if (modelName) parts.push(modelName);
  parts.push('Kavor');
  return parts.join(' — ');
}

export function placeSearch(p: Place): string {
  const q = new URLSearchParams();
  q.set('file', p.file);
  q.set('d', p.subject ? `${p.kind}:${p.subject}` : p.kind);
  if (p.arrangement) q.set('a', p.arrangement);
  if (p.select) q.set('s', p.select);
  return `?${q.toString()}`;
}

// The remote access token, when the address carries one: the first answer
// sets the session cookie, after which the token leaves the address and is
// never kept.
export function dropToken(loc: { search: string; pathname: string; hash: string }, replace: (url: string) => void): void {
  const q = new URLSearchParams(loc.search);
  if (!q.has('token')) return;
  q.delete('token');
  const rest = q.toString();
  replace(`${loc.pathname}${rest ? `?${rest}` : ''}${loc.hash}`);
}
