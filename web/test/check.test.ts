// The candidate check runs once per typing pause, one at a time, and a
// newer buffer replaces one that waits.
import { describe, expect, it } from 'vitest';
import { CheckScheduler } from '../src/source/check';
import { fakeTimers } from './clock';

const flush = (): Promise<void> => new Promise((r) => setTimeout(r, 0));

describe('candidate check timing', () => {
  it('typing with short gaps gives one check, of the last text', () => {
    const { timers, advance } = fakeTimers();
    const sent: string[] = [];
    const s = new CheckScheduler<string>(async (t) => void sent.push(t), timers);
    let text = '';
    for (const c of 'part def A;') {
      text += c;
      s.typed(() => text);
      advance(200);
    }
    expect(sent).toEqual([]);
    advance(700);
    expect(sent).toEqual(['part def A;']);
  });

  it('a check running lets only the newest waiting text through after it', async () => {
    const { timers } = fakeTimers();
    const sent: string[] = [];
    let finish: () => void = () => undefined;
    const s = new CheckScheduler<string>((t) => {
      sent.push(t);
      return new Promise((r) => (finish = r));
    }, timers);
    s.request('one');
    s.request('two');
    s.request('three');
    expect(sent).toEqual(['one']);
    finish();
    await flush();
    expect(sent).toEqual(['one', 'three']);
    finish();
    await flush();
    expect(sent).toEqual(['one', 'three']);
  });

  it('stopping drops the pending pause', () => {
    const { timers, advance } = fakeTimers();
    const sent: string[] = [];
    const s = new CheckScheduler<string>(async (t) => void sent.push(t), timers);
    s.typed(() => 'x');
    s.stop();
    advance(1000);
    expect(sent).toEqual([]);
  });
});
