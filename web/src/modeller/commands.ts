// Planning and applying a change through the engine. A change gets one
// operation id ("ui-" + a random UUID) when it is first planned and keeps
// it across every retry, so the engine answers a repeated apply from its
// receipt instead of writing twice.
import { call, type Answer } from '../api/http';
import { explain, type Message } from '../api/messages';
import { isObject, num, objects, str, type DiagnosticsAnswer, type Json } from '../api/read';
import { readIdentityMap } from './drafts';

export type Fetcher = typeof call;

export interface Summary {
  errors: number;
  warnings: number;
  information: number;
  hint: number;
}

export interface IdentityHint {
  clientId: string;
  semanticKind: string;
  name: string;
  ownerId: string;
}

export interface Plan {
  operationId: string;
  file: string;
  expectedSha256: string;
  preview: string;
  diagnostics: Summary;
  identityHints: IdentityHint[];
  identityMap: Record<string, string>;
  // The model's revision the plan was checked against ("" when not said).
  modelRevision?: string;
}

export interface Problem {
  file: string;
  line: number;
  message: string;
}

export interface Applied {
  operationId: string;
  file: string;
  sha256: string;
  canUndo: boolean;
  canRedo: boolean;
  renderingsRewritten: boolean;
  identityMap: Record<string, string>;
}

// A line of the model a refusal is about (a reference a delete or a move
// would leave naming nothing): the model-relative file, 1-based.
export interface ReferringLine {
  file: string;
  line: number;
  name: string;
  text: string;
}

export type Refusal = { kind: 'refused'; code: string; message: Message; problems: Problem[]; references: ReferringLine[] };

// The files a refusal names that had errors before the change: the change
// is not their cause, and the modeller has to fix those first
// ("Climate.sysml already has 2 errors: fix them first.").
export function errorsBefore(problems: readonly Problem[], diagnostics: DiagnosticsAnswer | undefined): string[] {
  const out: string[] = [];
  const named = new Set(problems.map((p) => p.file));
  for (const f of diagnostics?.files ?? []) {
    if (!named.has(f.path) && !named.has(f.relativePath)) continue;
    const n = f.diagnostics.filter((d) => d.severity === 'error').length;
    if (n > 0) out.push(`${f.relativePath || f.path} already has ${n} error${n === 1 ? '' : 's'}: fix ${n === 1 ? 'it' : 'them'} first.`);
  }
  return out;
}

export function newOperationId(): string {
  return `ui-${crypto.randomUUID()}`;
}

function summary(v: unknown): Summary {
  const o = isObject(v) ? v : {};
  return { errors: num(o, 'errors') ?? 0, warnings: num(o, 'warnings') ?? 0, information: num(o, 'information') ?? 0, hint: num(o, 'hint') ?? 0 };
}

// Empty hints may come as null or [].
function hints(body: Json): IdentityHint[] {
  return objects(body, 'identityHints').map((h) => ({
    clientId: str(h, 'clientId') ?? '',
    semanticKind: str(h, 'semanticKind') ?? '',
    name: str(h, 'name') ?? '',
    ownerId: str(h, 'ownerId') ?? '',
  }));
}

export function readPlan(a: Answer): Plan | undefined {
  if (a.kind !== 'answer' || a.status !== 200 || !isObject(a.body) || a.body['status'] !== 'ok') return undefined;
  const b = a.body;
  const operationId = str(b, 'operationId');
  const file = str(b, 'file');
  const expectedSha256 = str(b, 'expectedSha256');
  const preview = str(b, 'preview');
  if (operationId === undefined || file === undefined || expectedSha256 === undefined || preview === undefined) return undefined;
  return { operationId, file, expectedSha256, preview, diagnostics: summary(b['diagnostics']), identityHints: hints(b), identityMap: readIdentityMap(b['identityMap']), modelRevision: str(b, 'modelRevision') ?? '' };
}

export function readApplied(a: Answer): Applied | undefined {
  if (a.kind !== 'answer' || a.status !== 200 || !isObject(a.body) || a.body['status'] !== 'ok') return undefined;
  const b = a.body;
  const sha256 = str(b, 'sha256');
  if (sha256 === undefined) return undefined;
  return {
    operationId: str(b, 'operationId') ?? '',
    file: str(b, 'file') ?? '',
    sha256,
    canUndo: b['canUndo'] === true,
    canRedo: b['canRedo'] === true,
    renderingsRewritten: b['renderingsRewritten'] === true,
    identityMap: readIdentityMap(b['identityMap']),
  };
}

function refusal(endpoint: string, a: Answer, kept: string): Refusal {
  const code = a.kind === 'answer' && isObject(a.body) ? (str(a.body, 'status') ?? '') : a.kind;
  const problems =
    a.kind === 'answer' && isObject(a.body)
      ? objects(a.body, 'problems').map((p) => ({
          file: str(p, 'path') ?? '',
          line: num(p, 'line') ?? 0,
          message: str(p, 'message') ?? '',
        }))
      : [];
  const references =
    a.kind === 'answer' && isObject(a.body)
      ? objects(a.body, 'references').map((r) => ({ file: str(r, 'file') ?? '', line: num(r, 'line') ?? 0, name: str(r, 'name') ?? '', text: str(r, 'text') ?? '' }))
      : [];
  // A busy model is a moment's wait: the plan stays good, and Apply can be
  // pressed again once the other writer is done.
  const message =
    code === 'model_busy'
      ? { what: 'Not applied: another window or program is writing this model.', kept: 'Your change is kept here, planned.', next: 'Press Apply again in a moment.' }
      : explain(endpoint, a, kept);
  return { kind: 'refused', code, message, problems, references };
}

// What a refusal keeps: the drafts, when the change was drawn.
export function keptText(document: Json): string {
  const drawn = ['elements', 'relations', 'sequenceEntries', 'tableEntries'].some((k) => Array.isArray(document[k]) && (document[k] as unknown[]).length > 0);
  return drawn ? 'Your drafts are kept here.' : 'The diagram is as it was.';
}

export async function plan(operationId: string, document: Json, fetcher: Fetcher = call): Promise<{ kind: 'planned'; plan: Plan } | Refusal> {
  const a = await fetcher('/api/model/commands/plan', { method: 'POST', body: { operationId, document } });
  const p = readPlan(a);
  return p ? { kind: 'planned', plan: p } : refusal('/api/model/commands/plan', a, keptText(document));
}

export type ApplyOutcome = { kind: 'applied'; applied: Applied } | { kind: 'replanned'; plan: Plan } | Refusal;

// Applies a planned change. A lost answer is asked again once with the same
// id and digest (the engine's receipt answers a repeat); a file changed
// since the plan is planned again once and the new preview shown instead.
export async function apply(p: Plan, document: Json, replanned: boolean, fetcher: Fetcher = call): Promise<ApplyOutcome> {
  const body = { operationId: p.operationId, expectedSha256: p.expectedSha256, document };
  let a = await fetcher('/api/model/commands/apply', { method: 'POST', body });
  if (a.kind === 'network') a = await fetcher('/api/model/commands/apply', { method: 'POST', body });
  const done = readApplied(a);
  if (done) return { kind: 'applied', applied: done };
  const r = refusal('/api/model/commands/apply', a, keptText(document));
  if (r.code === 'source_conflict' && !replanned) {
    const again = await plan(p.operationId, document, fetcher);
    return again.kind === 'planned' ? { kind: 'replanned', plan: again.plan } : again;
  }
  return r;
}
