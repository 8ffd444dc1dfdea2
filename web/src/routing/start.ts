// How a routing worker gets ready. Its engine's first job pays for loading
// and compiling the engine (seconds on a busy machine), so a fresh worker
// loads its engine at once and, while no request has come, runs a small
// job of the same kind: the page's first request then finds it warm. A
// request that is already waiting once the engine has loaded takes the
// small job's place instead (it would only wait behind it and pay little
// less). The worker says it is ready once its first job, whichever it was,
// is done, so the page's job limit counts from a warm engine; a first job
// still running a job limit after the engine has loaded gets no longer
// than that, and the page's limit then counts from there.
import { JOB_LIMIT_MS } from './protocol';
import { realTimers, type Timers } from './timers';

// The pause between the engine's load and the small job: requests the page
// posted while the worker was loading are delivered first.
export const WARM_DELAY_MS = 20;

export class WarmStart {
  private begun = false;
  private readonly loaded: Promise<unknown>;

  constructor(
    load: () => Promise<unknown>,
    private readonly warmUp: () => Promise<unknown>,
    private readonly ready: () => void,
    private readonly timers: Timers = realTimers,
  ) {
    this.loaded = load().catch(() => undefined);
    void this.loaded.then(() =>
      timers.setTimeout(() => {
        if (!this.begun) void this.run(this.warmUp).catch(() => undefined);
      }, WARM_DELAY_MS),
    );
  }

  // Runs a job; the worker's first job also says when it is ready.
  run<T>(job: () => Promise<T>): Promise<T> {
    if (this.begun) return job();
    this.begun = true;
    const done = job();
    let said = false;
    const say = (): void => {
      if (!said) this.ready();
      said = true;
    };
    void this.loaded.then(() => this.timers.setTimeout(say, JOB_LIMIT_MS));
    void done.catch(() => undefined).then(say);
    return done;
  }
}
