// How a routing worker gets ready. Its engine's first job pays for loading
// and compiling the engine (seconds on a busy machine), so a fresh worker
// loads its engine at once and, while no request has come, runs a small
// job of the same kind: the page's first request then finds it warm. A
// request that is already waiting once the engine has loaded takes the
// small job's place instead (it would only wait behind it and pay little
// less). The worker says it is ready once its first job, whichever it was,
// is done, so the page's job limit counts from a warm engine.
import type { Timers } from './client';

// The pause between the engine's load and the small job: requests the page
// posted while the worker was loading are delivered first.
export const WARM_DELAY_MS = 20;

export class WarmStart {
  private begun = false;

  constructor(
    load: () => Promise<unknown>,
    private readonly warmUp: () => Promise<unknown>,
    private readonly ready: () => void,
    timers: Timers = { setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms), clearTimeout: (h) => globalThis.clearTimeout(h as ReturnType<typeof setTimeout>) },
  ) {
    void load()
      .catch(() => undefined)
      .then(() =>
        timers.setTimeout(() => {
          if (!this.begun) void this.run(this.warmUp).catch(() => undefined);
        }, WARM_DELAY_MS),
      );
  }

  // Runs a job; the worker's first job also says it is ready when it ends.
  run<T>(job: () => Promise<T>): Promise<T> {
    if (this.begun) return job();
    this.begun = true;
    const done = job();
    void done.catch(() => undefined).then(() => this.ready());
    return done;
  }
}
