// The page's state and the actions that change it. Views read the store;
// only these functions talk to the engine.
import { call, withQuery, type Answer } from '../api/http';
import { NOT_ANSWERING, explain, messageText, unreadable, type Message } from '../api/messages';
import { isObject, readDiagnostics, readHealth, readManifest, type DiagnosticsAnswer, type Health, type ManifestAnswer } from '../api/read';
import { readGraph, type Graph } from '../diagram/graph';
import { flushSessionBeforeLeaving } from '../browse/session';
import { modelFiles, type ModelFile } from './model';
import { createStore } from './store';
import type { Place } from './url';

export interface AppState {
  health?: Health;
  project?: string;
  manifest?: ManifestAnswer;
  files: ModelFile[];
  diagnostics?: DiagnosticsAnswer;
  checking: boolean;
  place?: Place;
  graph?: Graph;
  // What `graph` was asked for: one of `graphKeys`.
  graphFor?: string;
  // The general graph of each file read so far, by absolute path: the
  // tree's diagrams and the recovery warnings of a file come from it,
  // whatever diagram of it is open.
  fileGraphs: Record<string, Graph>;
  loadingGraph: boolean;
  notice?: Message;
  banner?: string;
  engineGone: boolean;
  // While the engine is re-pointed at another model: what asks about the
  // open model's files waits, since the engine refuses them once it has
  // moved on.
  openingModel?: boolean;
  // Set when another window says it saved an arrangement: a hint to re-read.
  hint?: { file: string; view: string; at: number };
}

export const app = createStore<AppState>({ files: [], fileGraphs: {}, checking: false, loadingGraph: false, engineGone: false });

// A call that found no engine is told once, by the page's one banner (and
// the status line), not again as a notice; the health check then says at
// once whether the engine is back.
export function notify(m: Message | undefined): void {
  if (m?.what === NOT_ANSWERING) {
    if (!app.get().engineGone) {
      app.set({ engineGone: true });
      void loadHealth();
    }
    return;
  }
  app.set({ notice: m });
}

// Asks the engine and reads the answer; a refusal or an answer that does
// not read becomes the page's notice, and nothing.
async function fetchRead<T>(path: string, endpoint: string, read: (v: unknown) => T | undefined): Promise<{ value?: T; answer: Answer }> {
  const answer = await call(path);
  if (answer.kind === 'network' || answer.status !== 200) {
    notify(explain(endpoint, answer));
    return { answer };
  }
  const value = read(answer.body);
  if (value === undefined) notify({ what: unreadable(endpoint), kept: 'What this window shows is kept.', next: 'Reload the page.' });
  return { value, answer };
}

export async function loadHealth(): Promise<Health | undefined> {
  const a = await call('/api/health');
  if (a.kind === 'network') {
    app.set({ engineGone: true });
    return undefined;
  }
  const h = readHealth(a.body);
  // The poll mostly reads what the page shows already: setting it again
  // would draw the whole page (tens of milliseconds beside a large model,
  // in the middle of someone's typing).
  const was = app.get();
  if (!was.engineGone && JSON.stringify(was.health) === JSON.stringify(h)) return h;
  app.set({ health: h, engineGone: false });
  return h;
}

export async function loadProject(): Promise<void> {
  const a = await call('/api/project');
  if (a.kind === 'answer' && a.status === 200 && typeof (a.body as { root?: unknown })?.root === 'string') {
    app.set({ project: (a.body as { root: string }).root });
  }
}

// `first` runs with the answer before the page draws it: the start-up asks
// for its diagram's graph there, not after drawing the model's tree.
export async function loadManifest(first?: (m: ManifestAnswer, files: ModelFile[]) => void): Promise<ManifestAnswer | undefined> {
  const { value: m } = await fetchRead('/api/manifest', '/api/manifest', readManifest);
  if (!m) return undefined;
  const files = m.status === 'ok' ? modelFiles(m.index, app.get().diagnostics) : [];
  first?.(m, files);
  app.set({ manifest: m, files });
  return m;
}

let diagnosticsSeq = 0;
// The problems of the model whose root is `model` (the open one when not
// given). They are the open model's only: a question for a model no longer
// open is not asked, and an answer that comes once another model is open
// is dropped, so one model's problems never show as another's.
export async function loadDiagnostics(file: string, model = app.get().manifest?.root): Promise<void> {
  if (app.get().manifest?.root !== model) return;
  const seq = ++diagnosticsSeq;
  // "Checking…" only when the answer takes a while.
  const slow = setTimeout(() => seq === diagnosticsSeq && app.set({ checking: true }), 300);
  const { value: d } = await fetchRead(withQuery('/api/diagnostics', { file }), '/api/diagnostics', readDiagnostics);
  clearTimeout(slow);
  if (seq !== diagnosticsSeq) return;
  app.set({ checking: false });
  if (!d || app.get().manifest?.root !== model) return;
  const m = app.get().manifest;
  app.set({ diagnostics: d, files: m?.status === 'ok' ? modelFiles(m.index, d) : app.get().files });
}

// What each graph of the page is the graph of. A diagram is drawn only
// from the graph asked for its own place: while another's answer is on its
// way, the graph in the store is still the last diagram's.
const graphKeys = {
  file: (file: string, context = ''): string => `${file}\n${context}`,
  model: (file: string): string => `${file}\nmodel`,
  focus: (file: string, scope: string, subject: string): string => `${file}\nfocus:${scope}:${subject}`,
};

// What a place asks the engine for beside its file: the internal
// structure's context, a focus view's scope and subject ("<scope>:<qualified
// name>"), the whole model's depth (the address's subject, else everything).
export function queryOf(place: Place | undefined): { context: string; focusScope: string; focusSubject: string; depth?: number } {
  return {
    context: place?.kind === 'ibd' ? place.subject : '',
    focusScope: place?.kind === 'focus' ? place.subject.slice(0, Math.max(0, place.subject.indexOf(':'))) : '',
    focusSubject: place?.kind === 'focus' ? place.subject.slice(place.subject.indexOf(':') + 1) : '',
    depth: place?.kind === 'model' && place.subject !== '' ? Number(place.subject) : undefined,
  };
}

// The graph a place is drawn from, as `loadPlaceGraph` asks for it.
export function graphKeyOf(place: Place, file: string): string {
  const { context, focusScope, focusSubject } = queryOf(place);
  if (place.kind === 'model') return graphKeys.model(file);
  if (place.kind === 'focus') return graphKeys.focus(file, focusScope, focusSubject);
  return graphKeys.file(file, context);
}

let graphSeq = 0;
// The graph of one file, or its internal structure with `context`.
export async function loadGraph(file: string, context = ''): Promise<Graph | undefined> {
  const seq = ++graphSeq;
  app.set({ loadingGraph: true });
  const { value: g } = await fetchRead(withQuery('/api/graph', { file, context: context || undefined }), '/api/graph', readGraph);
  if (seq !== graphSeq) return undefined;
  app.set({ loadingGraph: false });
  if (!g) return undefined;
  app.set({ graph: g, graphFor: graphKeys.file(file, context), ...(context ? {} : { fileGraphs: { ...app.get().fileGraphs, [file]: g } }) });
  return g;
}

// A file's general graph for the tree while another of its diagrams is
// open; a refusal leaves the tree as it was, without a notice.
export async function loadFileGraph(file: string): Promise<void> {
  const a = await call(withQuery('/api/graph', { file }));
  const g = a.kind === 'answer' && a.status === 200 ? readGraph(a.body) : undefined;
  if (g) app.set({ fileGraphs: { ...app.get().fileGraphs, [file]: g } });
}

// The part of the whole model around `subject` (a focus view). A file
// outside any model has no whole model to project.
export async function loadProjection(file: string, subject: string, scope: string): Promise<Graph | undefined> {
  const seq = ++graphSeq;
  app.set({ loadingGraph: true });
  const answer = await call(withQuery('/api/projection', { file, subject, scope }));
  if (seq !== graphSeq) return undefined;
  app.set({ loadingGraph: false });
  const g = answer.kind === 'answer' && answer.status === 200 ? readGraph(answer.body) : undefined;
  if (!g) {
    notify(answer.kind === 'answer' && answer.status === 200 && !isObject(answer.body) ? { what: unreadable('/api/projection'), kept: 'What this window shows is kept.', next: 'Reload the page.' } : explain('/api/projection', answer));
    return undefined;
  }
  app.set({ graph: g, graphFor: graphKeys.focus(file, scope, subject) });
  return g;
}

// The model graph of the whole model, cut to `depth` when given.
// Like every graph of the page, an answer that a later request overtook
// is dropped.
export async function loadModelGraph(file: string, depth?: number): Promise<{ graph: Graph; maxDepth: number } | undefined> {
  const seq = ++graphSeq;
  app.set({ loadingGraph: true });
  const { value: g, answer } = await fetchRead(withQuery('/api/model-graph', { file, depth }), '/api/model-graph', readGraph);
  if (seq !== graphSeq) return undefined;
  app.set({ loadingGraph: false });
  if (!g || answer.kind !== 'answer') return undefined;
  const maxDepth = typeof (answer.body as { maxDepth?: unknown }).maxDepth === 'number' ? (answer.body as { maxDepth: number }).maxDepth : 0;
  app.set({ graph: g, graphFor: graphKeys.model(file) });
  return { graph: g, maxDepth };
}

// Asks for the graph `place` is drawn from; settles when its answer is in
// (with the whole model's depth for a whole-model place).
export async function loadPlaceGraph(place: Place, file: string): Promise<{ maxDepth?: number } | undefined> {
  const { context, focusScope, focusSubject, depth } = queryOf(place);
  if (place.kind === 'model') return loadModelGraph(file, depth);
  if (place.kind === 'focus') return (await loadProjection(file, focusSubject, focusScope)) && {};
  return (await loadGraph(file, context)) && {};
}

// Re-points the engine at another folder or model file. A refusal keeps
// the current model open.
export async function openModel(path: string): Promise<Message | undefined> {
  const trimmed = path.trim();
  const isFile = /\.(sysml|kerml)$/i.test(trimmed);
  const resumeSessions = await flushSessionBeforeLeaving();
  app.set({ openingModel: true });
  try {
    const a = isFile
      ? await call('/api/file/open', { method: 'POST', body: { path: trimmed, adoptProject: true } })
      : await call('/api/project', { method: 'POST', body: { path: trimmed } });
    if (a.kind === 'network' || a.status !== 200) {
      return explain(isFile ? '/api/file/open' : '/api/project', a, 'The current model stays open.');
    }
    await loadProject();
    const m = await loadManifest();
    if (m?.status === 'ok') await loadDiagnostics(m.index.rootFilePath || app.get().files[0]?.path || '');
    return undefined;
  } finally {
    app.set({ openingModel: false });
    resumeSessions();
  }
}

export function fileByRelative(relative: string): ModelFile | undefined {
  return app.get().files.find((f) => f.relative === relative);
}
export function fileByPath(path: string): ModelFile | undefined {
  return app.get().files.find((f) => f.path === path);
}

export function describe(m: Message): string {
  return messageText(m);
}
