// When the candidate check runs: after typing pauses, one check at a time;
// a buffer that changes while a check runs waits, and a newer one replaces
// it, so a long typing session costs one check per pause.
export interface Timers {
  set(run: () => void, ms: number): unknown;
  clear(handle: unknown): void;
  now(): number;
}

export const CHECK_PAUSE_MS = 700;

const realTimers: Timers = {
  set: (run, ms) => setTimeout(run, ms),
  clear: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
  now: () => performance.now(),
};

// Calls `done` once typing has paused for `ms`. A keystroke costs a clock
// read: the timer is armed once per pause and moves itself on while typing
// goes on.
export class Pause {
  private timer: unknown;
  private last = 0;

  constructor(
    private readonly timers: Timers,
    private readonly ms: number,
    private readonly done: () => void,
  ) {}

  // Typing goes on: the pause starts again.
  touch(): void {
    this.last = this.timers.now();
    if (this.timer === undefined) this.wait(this.ms);
  }

  // A pause is being waited for.
  get armed(): boolean {
    return this.timer !== undefined;
  }

  stop(): void {
    if (this.timer !== undefined) this.timers.clear(this.timer);
    this.timer = undefined;
  }

  private wait(ms: number): void {
    this.timer = this.timers.set(() => {
      const rest = this.last + this.ms - this.timers.now();
      if (rest > 0) return this.wait(rest);
      this.timer = undefined;
      this.done();
    }, ms);
  }
}

export class CheckScheduler<T> {
  private readonly paused: Pause;
  private read: (() => T) | undefined;
  private running = false;
  private waiting: { value: T } | undefined;

  constructor(
    private readonly check: (value: T) => Promise<void>,
    timers: Timers = realTimers,
    pause = CHECK_PAUSE_MS,
  ) {
    this.paused = new Pause(timers, pause, () => {
      const read = this.read!;
      this.read = undefined;
      this.request(read());
    });
  }

  // The buffer changed; `read` gives its text when the pause is over.
  typed(read: () => T): void {
    this.read = read;
    this.paused.touch();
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
    this.paused.stop();
    this.read = undefined;
    this.waiting = undefined;
  }
}
