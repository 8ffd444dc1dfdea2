// When the candidate check runs: after typing pauses, one check at a time;
// a buffer that changes while a check runs waits, and a newer one replaces
// it, so a long typing session costs one check per pause.
export interface Timers {
  set(run: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

export const CHECK_PAUSE_MS = 700;

const realTimers: Timers = {
  set: (run, ms) => setTimeout(run, ms),
  clear: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

export class CheckScheduler<T> {
  private timer: unknown;
  private running = false;
  private waiting: { value: T } | undefined;

  constructor(
    private readonly check: (value: T) => Promise<void>,
    private readonly timers: Timers = realTimers,
    private readonly pause = CHECK_PAUSE_MS,
  ) {}

  // The buffer changed; `read` gives its text when the pause is over.
  typed(read: () => T): void {
    if (this.timer !== undefined) this.timers.clear(this.timer);
    this.timer = this.timers.set(() => {
      this.timer = undefined;
      this.request(read());
    }, this.pause);
  }

  // Checks now, or as soon as the running check ends.
  request(value: T): void {
    if (this.running) {
      this.waiting = { value };
      return;
    }
    this.running = true;
    void this.check(value).finally(() => {
      this.running = false;
      const next = this.waiting;
      this.waiting = undefined;
      if (next) this.request(next.value);
    });
  }

  stop(): void {
    if (this.timer !== undefined) this.timers.clear(this.timer);
    this.timer = undefined;
    this.waiting = undefined;
  }
}
