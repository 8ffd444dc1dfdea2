// Time that moves only when the test says so, for the code that waits for
// pauses in typing.
import type { Timers } from '../src/source/check';

export function fakeTimers() {
  let now = 0;
  const due: { at: number; run: () => void; id: number }[] = [];
  let next = 0;
  const timers: Timers = {
    set: (run, ms) => {
      due.push({ at: now + ms, run, id: ++next });
      return next;
    },
    clear: (id) => {
      const i = due.findIndex((d) => d.id === id);
      if (i >= 0) due.splice(i, 1);
    },
    now: () => now,
  };
  const advance = (ms: number): void => {
    const end = now + ms;
    for (;;) {
      const ready = due.filter((d) => d.at <= end).sort((a, b) => a.at - b.at || a.id - b.id)[0];
      if (!ready) break;
      now = Math.max(now, ready.at);
      due.splice(due.indexOf(ready), 1);
      ready.run();
    }
    now = end;
  };
  return { timers, advance };
}
