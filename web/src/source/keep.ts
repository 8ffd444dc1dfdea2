// Keeps one file's unsaved text in the tab (sessionStorage) without
// slowing typing down. Copying a long file there costs the browser several
// milliseconds, so the copy is made once typing has paused and the browser
// is idle; and at once, synchronously, when the page is hidden or goes away,
// so a reload or a closed tab never misses the last keystrokes.
import { Pause, type Timers } from './check';
import { dropBuffer, keepBuffer, type KeptBuffer } from './store';

export const KEEP_PAUSE_MS = 300;
// The longest the copy waits for an idle moment once typing has paused.
export const KEEP_IDLE_TIMEOUT_MS = 2000;

export interface KeeperHost extends Timers {
  // Runs `run` when the browser is idle, at the latest after `timeout`.
  idle(run: () => void, timeout: number): unknown;
  cancelIdle(handle: unknown): void;
  // Calls `run` when the page is hidden or about to go away; gives the
  // function that stops listening.
  onHidden(run: () => void): () => void;
}

const browserHost: KeeperHost = {
  set: (run, ms) => setTimeout(run, ms),
  clear: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
  now: () => performance.now(),
  // Safari has no idle callbacks: a timer after the pause does.
  idle: (run, timeout) => (typeof requestIdleCallback === 'function' ? requestIdleCallback(run, { timeout }) : setTimeout(run, 0)),
  cancelIdle: (h) => (typeof cancelIdleCallback === 'function' ? cancelIdleCallback(h as number) : clearTimeout(h as ReturnType<typeof setTimeout>)),
  onHidden: (run) => {
    const hidden = (): void => {
      if (document.visibilityState === 'hidden') run();
    };
    window.addEventListener('pagehide', run);
    document.addEventListener('visibilitychange', hidden);
    return () => {
      window.removeEventListener('pagehide', run);
      document.removeEventListener('visibilitychange', hidden);
    };
  },
};

export class BufferKeeper {
  // The kept copy is older than the text.
  private stale = false;
  private readonly paused: Pause;
  private idle: unknown;
  private readonly unlisten: () => void;

  // `read` gives the text to keep, or nothing when there is no unsaved
  // text (the kept copy is then dropped).
  constructor(
    private readonly file: string,
    private readonly read: () => KeptBuffer | undefined,
    private readonly host: KeeperHost = browserHost,
  ) {
    this.paused = new Pause(host, KEEP_PAUSE_MS, () => {
      if (this.idle !== undefined) return;
      this.idle = host.idle(() => {
        this.idle = undefined;
        // Typing came back before the browser was idle: the next pause asks again.
        if (!this.paused.armed) this.flush();
      }, KEEP_IDLE_TIMEOUT_MS);
    });
    this.unlisten = host.onHidden(() => this.flush());
  }

  // The text changed.
  changed(): void {
    this.stale = true;
    this.paused.touch();
  }

  // Writes the copy now when it is older than the text.
  flush(): void {
    if (!this.stale) return;
    this.stale = false;
    this.paused.stop();
    if (this.idle !== undefined) this.host.cancelIdle(this.idle);
    this.idle = undefined;
    const b = this.read();
    if (b) keepBuffer(b);
    else dropBuffer(this.file);
  }

  // The editor closes: the copy is brought up to date and the page's
  // events are let go.
  stop(): void {
    this.flush();
    this.unlisten();
  }
}
