// One long poll per open model: the engine answers "changed" with the new
// revision, or 204 after a quiet while; errors back off from 1 s to 30 s.
import type { Answer } from '../api/http';
import { isObject, str } from '../api/read';

export interface WatchDeps {
  fetch(path: string): Promise<Answer>;
  sleep(ms: number): Promise<void>;
  onChanged(revision: string): void;
  onTrouble(down: boolean): void;
  // Settles before each poll: false once the model is no longer open (the
  // watch ends without asking about a file the engine no longer serves).
  stillOpen?(): Promise<boolean>;
}

export const FIRST_BACKOFF_MS = 1000;
export const MAX_BACKOFF_MS = 30000;

export function nextBackoff(ms: number): number {
  return Math.min(ms === 0 ? FIRST_BACKOFF_MS : ms * 2, MAX_BACKOFF_MS);
}

// Polls until stop() is called; `file` must be a ".sysml" file of the model.
export function watchModel(file: string, deps: WatchDeps): { stop(): void } {
  let stopped = false;
  let since = '';
  let backoff = 0;
  const loop = async (): Promise<void> => {
    while (!stopped) {
      if (deps.stillOpen && !(await deps.stillOpen())) return;
      if (stopped) return;
      const a = await deps.fetch(`/api/model/watch?file=${encodeURIComponent(file)}&since=${encodeURIComponent(since)}`);
      if (stopped) return;
      if (a.kind === 'answer' && a.status === 204) {
        if (backoff) deps.onTrouble(false);
        backoff = 0;
        continue;
      }
      if (a.kind === 'answer' && a.status === 200 && isObject(a.body) && str(a.body, 'status') === 'changed') {
        if (backoff) deps.onTrouble(false);
        backoff = 0;
        const revision = str(a.body, 'revision') ?? '';
        const first = since === '';
        since = revision;
        if (!first) deps.onChanged(revision);
        continue;
      }
      backoff = nextBackoff(backoff);
      deps.onTrouble(a.kind === 'network');
      await deps.sleep(backoff);
    }
  };
  void loop();
  return {
    stop: () => {
      stopped = true;
    },
  };
}
