// Named arrangements as files: duplicate, rename and delete, and re-stamping
// one for the model's current revision. "default" is the working
// arrangement: the engine refuses it here and the page never offers it.
import { call, withQuery, type Answer } from '../api/http';
import { explain, type Message } from '../api/messages';
import { isObject, objects, str, type Json } from '../api/read';
import { loadArrangement } from '../arrange/saver';
import { staleKind } from './own';

export const WORKING = 'default';

export function isNamed(view: string): boolean {
  return view !== '' && view !== WORKING;
}

export type ViewOutcome = { kind: 'ok'; view: string } | { kind: 'refused'; message: Message };

const KEPT = 'The arrangement is kept as it was.';

async function viewCall(path: string, body: Json, fetcher: typeof call): Promise<ViewOutcome> {
  const a = await fetcher(path, { method: 'POST', body });
  if (a.kind === 'answer' && a.status === 200 && isObject(a.body) && str(a.body, 'status') === 'ok')
    return { kind: 'ok', view: str(a.body, 'view') ?? '' };
  return { kind: 'refused', message: explain(path, a, KEPT) };
}

export function duplicateView(file: string, view: string, newView: string, fetcher: typeof call = call): Promise<ViewOutcome> {
  return viewCall('/api/views/duplicate', { uri: file, view, newView }, fetcher);
}
export function renameView(file: string, view: string, newView: string, fetcher: typeof call = call): Promise<ViewOutcome> {
  return viewCall('/api/views/rename', { uri: file, view, newView }, fetcher);
}
export function deleteView(file: string, view: string, fetcher: typeof call = call): Promise<ViewOutcome> {
  return viewCall('/api/views/delete', { uri: file, view }, fetcher);
}

export interface Loss {
  viewKey: string;
  kind: 'element' | 'relation';
  id: string;
  detail: string;
}

export type RestampOutcome =
  | { kind: 'stamped'; sha256: string; revision: string }
  | { kind: 'losses'; losses: Loss[]; message: string }
  | { kind: 'refused'; message: Message };

export function readLosses(v: Json): Loss[] {
  return objects(v, 'losses').map((l) => ({
    viewKey: str(l, 'viewKey') ?? '',
    kind: str(l, 'kind') === 'relation' ? 'relation' : 'element',
    id: str(l, 'id') ?? '',
    detail: str(l, 'detail') ?? '',
  }));
}

// Moves the arrangement loaded at `sha256` to the model's current revision.
// "already_current" counts as stamped: the arrangement already is current.
export async function restamp(file: string, view: string, sha256: string, fetcher: typeof call = call): Promise<RestampOutcome> {
  const a: Answer = await fetcher('/api/rendering/restamp', { method: 'POST', body: { uri: file, view, expectedSha256: sha256 } });
  if (a.kind === 'answer' && isObject(a.body)) {
    const status = str(a.body, 'status');
    if (a.status === 200 && (status === 'ok' || status === 'already_current'))
      return { kind: 'stamped', sha256: str(a.body, 'sha256') ?? sha256, revision: str(a.body, 'revision') ?? '' };
    if (status === 'arrangement_no_longer_fits') return { kind: 'losses', losses: readLosses(a.body), message: str(a.body, 'message') ?? '' };
  }
  return { kind: 'refused', message: explain('/api/rendering/restamp', a, KEPT) };
}

// The losses that name an element this diagram shows: those of its own
// view key, or of the shared maps for a diagram that uses them.
export function lossesHere(losses: Loss[], key: string | undefined): Set<string> {
  return new Set(losses.filter((l) => l.viewKey === (key ?? '')).map((l) => l.id));
}

// Whether an arrangement was saved for an earlier revision of the model:
// one that records none (never saved) is not stale.
export function isStale(recorded: string, current: string): boolean {
  return recorded !== '' && current !== '' && recorded.toLowerCase() !== current.toLowerCase();
}

export async function currentRevision(file: string, fetcher: typeof call = call): Promise<string> {
  const a = await fetcher(withQuery('/api/model/revision', { file }));
  return a.kind === 'answer' && a.status === 200 && isObject(a.body) ? (str(a.body, 'revision') ?? '') : '';
}

// "reread": the window's copy is older than the file; it is to read it again.
export type StaleCheck = { kind: 'unknown' } | { kind: 'current' } | { kind: 'stamped' } | { kind: 'stale'; sha256: string } | { kind: 'reread' };

// What the window that shows an arrangement gives its check.
export interface ShownArrangement {
  // The digest the window's copy was loaded or last saved at.
  held(): string | undefined;
  // Saves what the window has not saved yet.
  flush(): Promise<void>;
}

// Whether the arrangement the engine holds records the model's current
// revision. One behind only by this window's own applies is re-stamped here,
// without a note.
export async function checkStale(file: string, view: string, shown: ShownArrangement, fetcher: typeof call = call): Promise<StaleCheck> {
  const { loaded } = await loadArrangement(file, view, fetcher);
  if (!loaded) return { kind: 'unknown' };
  const recorded = str(loaded.document, 'modelRevision') ?? '';
  const sha = loaded.sha256;
  const now = recorded && sha ? await currentRevision(file, fetcher) : '';
  if (sha === '' || !isStale(recorded, now)) return { kind: 'current' };
  if (staleKind(recorded, now) !== 'own') return { kind: 'stale', sha256: sha };
  await shown.flush();
  const held = shown.held() ?? sha;
  // The window's copy can be older than the file: an undo that moves the
  // arrangement's keys back rewrites it while the window reads it again.
  // The engine refuses a stamp naming the old copy, so the window is to
  // read the file first, and is checked again then. A copy it has just
  // saved differs from what was read before the save: that is read again.
  if (held !== sha && (await loadArrangement(file, view, fetcher)).loaded?.sha256 !== held) return { kind: 'reread' };
  const r = await restamp(file, view, held, fetcher);
  return r.kind === 'stamped' ? { kind: 'stamped' } : { kind: 'stale', sha256: sha };
}
