// The engine's source endpoints, read through type guards: a file's text
// with its digest, a save, a candidate check and a step of the history.
import { call, withQuery, type Answer } from '../api/http';
import { bool, isObject, list, num, str } from '../api/read';

export interface SourceText {
  // The engine's text of the file: its lines joined with LF (the engine
  // reads CR LF as LF), and the digest of the file's bytes.
  text: string;
  sha256: string;
  relativePath: string;
  absolutePath: string;
}

export type Read<T> = { ok: true; value: T } | { ok: false; answer: Answer; endpoint: string };

export async function sourceRevision(file: string): Promise<Read<string>> {
  const endpoint = '/api/model/source-revision';
  const answer = await call(withQuery(endpoint, { file }));
  const sha = answer.kind === 'answer' && answer.status === 200 && isObject(answer.body) ? str(answer.body, 'sha256') : undefined;
  return sha ? { ok: true, value: sha } : { ok: false, answer, endpoint };
}

// The text and the digest must belong together: the digest is read before
// and after the text, and the read is repeated while the two differ.
export async function loadSource(file: string): Promise<Read<SourceText>> {
  for (let attempt = 0; attempt < 3; attempt++) {
    const before = await sourceRevision(file);
    if (!before.ok) return before;
    const endpoint = '/api/source-file';
    const answer = await call(withQuery(endpoint, { file }));
    const body = answer.kind === 'answer' && answer.status === 200 && isObject(answer.body) ? answer.body : undefined;
    const doc = body && isObject(body['document']) ? body['document'] : undefined;
    const lines = doc ? list(doc, 'lines') : undefined;
    if (!body || !lines || !lines.every((l) => typeof l === 'string')) return { ok: false, answer, endpoint };
    const after = await sourceRevision(file);
    if (!after.ok) return after;
    if (after.value === before.value) {
      return {
        ok: true,
        value: { text: (lines as string[]).join('\n'), sha256: before.value, relativePath: str(body, 'relativePath') ?? '', absolutePath: str(body, 'absolutePath') ?? file },
      };
    }
  }
  return { ok: false, answer: { kind: 'answer', status: 409, body: { status: 'source_conflict', message: 'The file kept changing while it was read.' }, text: '' }, endpoint: '/api/source-file' };
}

export interface Saved {
  sha256: string;
  canUndo: boolean;
  canRedo: boolean;
  errors: number;
  warnings: number;
}

export function readSaved(v: unknown): Saved | undefined {
  if (!isObject(v) || str(v, 'status') !== 'ok') return undefined;
  const sha256 = str(v, 'sha256');
  if (!sha256) return undefined;
  const d = isObject(v['diagnostics']) ? v['diagnostics'] : {};
  return { sha256, canUndo: bool(v, 'canUndo'), canRedo: bool(v, 'canRedo'), errors: num(d, 'errors') ?? 0, warnings: num(d, 'warnings') ?? 0 };
}

// A problem named in a refusal's message: "parts.sysml:3 no such type".
export interface NamedProblem {
  relativePath: string;
  line: number;
  message: string;
}

// The engine lists at most a few problems after " — ", separated by "; ".
export function problemsOf(message: string): NamedProblem[] {
  const dash = message.indexOf(' — ');
  if (dash < 0) return [];
  return message
    .slice(dash + 3)
    .split('; ')
    .map((p) => /^(\S+?):(\d+) (.*)$/s.exec(p))
    .filter((m): m is RegExpExecArray => m !== null)
    .map((m) => ({ relativePath: m[1]!, line: Number(m[2]), message: m[3]! }));
}
