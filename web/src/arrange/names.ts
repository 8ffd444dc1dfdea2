// Names of arrangements and of the per-diagram buckets inside one.

// The engine's normal form of an arrangement name: trimmed, "/"-separated
// segments of ASCII letters, digits, "-", "_" and "%", spaces as "-", each
// segment trimmed of "-" and "_"; nothing left gives "default".
export function normalizeViewName(view: string): string {
  const segments = view
    .trim()
    .split('/')
    .map((seg) =>
      seg
        .replace(/ /g, '-')
        .replace(/[^A-Za-z0-9_%-]/g, '')
        .replace(/^[-_]+|[-_]+$/g, ''),
    )
    .filter((s) => s !== '');
  return segments.length ? segments.join('/') : 'default';
}

// Ids that only exist in this window (drafts, derived type ids) and view
// keys holding one are never saved.
export function isTransientId(id: string): boolean {
  return id.startsWith('modeler-draft-') || id.includes('::type::');
}
export function isTransientViewKey(key: string): boolean {
  return key.includes('modeler-draft-') || key.includes('::type::');
}

export type ViewKind = 'general' | 'model' | 'ibd' | 'state' | 'activity' | 'sequence' | 'table' | 'focus' | 'view';

// The key of a diagram's own buckets; the file's general diagram has none
// and uses the shared "nodes" and "packages".
export function viewKey(kind: ViewKind, subject: string, modelName = ''): string | undefined {
  const last = subject.includes('::') ? subject.slice(subject.lastIndexOf('::') + 2) : subject;
  switch (kind) {
    case 'general':
      return undefined;
    case 'model':
      return `model:${modelName}`;
    case 'ibd':
      return `internal structure:${last}`;
    case 'state':
      return `state:${subject}`;
    case 'activity':
      return `activity:${subject}`;
    case 'sequence':
      return `sequence:${subject}`;
    case 'table':
      return `table:${subject}`;
    // "<scope>:<qualified name>"
    case 'focus':
      return `focus:${subject}`;
    case 'view':
      return `view:${subject}`;
  }
}
