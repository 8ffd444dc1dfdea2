// Keeps the open model current: the long-poll watch refetches diagnostics,
// the index and the open graph when the model's files change; the
// WebSocket's hints refetch diagnostics.
import { call } from '../api/http';
import { app, loadDiagnostics, loadGraph, loadManifest } from '../state/app';
import { changedMessage, connectHub, type SocketLike } from './socket';
import { watchModel } from './watch';

const sleep = (ms: number): Promise<void> => new Promise((r) => setTimeout(r, ms));

// This window's id in the messages it sends to other windows.
export const windowId = `w-${Math.random().toString(36).slice(2)}-${Date.now().toString(36)}`;

export async function refresh(): Promise<void> {
  const s = app.get();
  const root = s.files.find((f) => f.relative === s.place?.file)?.path ?? s.files[0]?.path;
  await loadManifest();
  if (root) await loadDiagnostics(root);
  const place = app.get().place;
  const file = app.get().files.find((f) => f.relative === place?.file);
  if (place && file) await loadGraph(file.path, place.kind === 'ibd' ? place.subject : '');
}

// The watch's wait after a failed poll, cut short when the engine is seen
// back (its health answers): the watch then resumes at once rather than
// after a wait that has doubled for each poll the engine missed.
function sleepUnlessBack(ms: number): Promise<void> {
  if (!app.get().engineGone) return sleep(ms);
  return new Promise((resolve) => {
    const done = (): void => {
      clearTimeout(timer);
      off();
      resolve();
    };
    const timer = setTimeout(done, ms);
    const off = app.subscribe((s) => {
      if (!s.engineGone) done();
    });
  });
}

// Whether `file` is still a file of the open model, once any opening of
// another model has settled: a poll sent while the engine moves on, or
// after, would be refused as outside its model.
export function stillOpen(file: string): Promise<boolean> {
  const isOpen = (): boolean => app.get().files.some((f) => f.path === file);
  if (!app.get().openingModel) return Promise.resolve(isOpen());
  return new Promise((resolve) => {
    const off = app.subscribe((s) => {
      if (s.openingModel) return;
      off();
      resolve(isOpen());
    });
  });
}

export function startWatch(sysmlFile: string): () => void {
  const w = watchModel(sysmlFile, {
    fetch: (path) => call(path),
    stillOpen: () => stillOpen(sysmlFile),
    sleep: sleepUnlessBack,
    onChanged: () => void refresh(),
    onTrouble: (down) => app.set({ engineGone: down }),
  });
  return () => w.stop();
}

let hub: { send(data: string): void; stop(): void } | undefined;

// Tells other windows that this one saved an arrangement of a model file.
export function announceSave(file: string, view: string): void {
  hub?.send(changedMessage(windowId, file, view));
}

export function startHub(): { send(data: string): void; stop(): void } {
  const proto = location.protocol === 'https:' ? 'wss:' : 'ws:';
  hub = connectHub(
    `${proto}//${location.host}/ws`,
    windowId,
    (h) => {
      if (h.kind === 'diagnostics') {
        const s = app.get();
        const root = s.files[0]?.path;
        if (root) void loadDiagnostics(root);
      } else if (h.kind === 'changed') {
        app.set({ hint: { file: h.root, view: h.view, at: Date.now() } });
      }
    },
    (url) => new WebSocket(url) as unknown as SocketLike,
    sleep,
  );
  return hub;
}
