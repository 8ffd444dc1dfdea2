// Unsaved text is copied into the tab once typing pauses and the browser
// is idle, never while the user types, and at once when the page is hidden
// or goes away: the last keystrokes survive a reload.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { BufferKeeper, KEEP_IDLE_TIMEOUT_MS, KEEP_PAUSE_MS, type KeeperHost } from '../src/source/keep';
import { keptBuffer } from '../src/source/store';
import { fakeTimers } from './clock';

function memoryStorage(): Storage {
  const m = new Map<string, string>();
  return {
    get length() {
      return m.size;
    },
    key: (i) => [...m.keys()][i] ?? null,
    getItem: (k) => m.get(k) ?? null,
    setItem: (k, v) => void m.set(k, String(v)),
    removeItem: (k) => void m.delete(k),
    clear: () => m.clear(),
  };
}

const FILE = '/m/parts.sysml';

// A keeper over a fake clock: `idleNow` lets the browser be idle,
// `hide` hides the page; `text` is what the editor holds (none: saved).
function setUp() {
  const clock = fakeTimers();
  let idle: { run: () => void; id: number }[] = [];
  let hidden: (() => void)[] = [];
  let next = 0;
  const host: KeeperHost = {
    ...clock.timers,
    idle: (run, timeout) => {
      const id = ++next;
      idle.push({ run, id });
      // Past the timeout the browser runs it, idle or not.
      clock.timers.set(() => {
        if (idle.some((i) => i.id === id)) {
          idle = idle.filter((i) => i.id !== id);
          run();
        }
      }, timeout);
      return id;
    },
    cancelIdle: (id) => void (idle = idle.filter((i) => i.id !== id)),
    onHidden: (run) => {
      hidden.push(run);
      return () => void (hidden = hidden.filter((h) => h !== run));
    },
  };
  const state = { text: undefined as string | undefined, reads: 0 };
  const keeper = new BufferKeeper(FILE, () => {
    state.reads++;
    return state.text === undefined ? undefined : { file: FILE, relative: 'parts.sysml', text: state.text, sha256: 'base' };
  }, host);
  const type = (t: string): void => {
    state.text = t;
    keeper.changed();
  };
  const idleNow = (): void => {
    const now = idle;
    idle = [];
    for (const i of now) i.run();
  };
  const hide = (): void => {
    for (const h of [...hidden]) h();
  };
  return { keeper, state, type, advance: clock.advance, idleNow, hide, listening: () => hidden.length };
}

describe('keeping unsaved text in the tab', () => {
  beforeEach(() => vi.stubGlobal('sessionStorage', memoryStorage()));
  afterEach(() => vi.unstubAllGlobals());

  it('copies nothing while the user types, then the last text once, when idle after a pause', () => {
    const k = setUp();
    let text = '';
    for (const c of 'attribute span = 450;') {
      k.type((text += c));
      k.advance(40);
      k.idleNow();
    }
    expect(k.state.reads).toBe(0);
    expect(keptBuffer(FILE)).toBeUndefined();
    k.advance(KEEP_PAUSE_MS);
    expect(k.state.reads).toBe(0);
    k.idleNow();
    expect(k.state.reads).toBe(1);
    expect(keptBuffer(FILE)?.text).toBe('attribute span = 450;');
  });

  it('a browser never idle gets the copy at the idle timeout', () => {
    const k = setUp();
    k.type('part def A;');
    k.advance(KEEP_PAUSE_MS + KEEP_IDLE_TIMEOUT_MS);
    expect(keptBuffer(FILE)?.text).toBe('part def A;');
  });

  it('typing again before the idle moment waits for the next pause', () => {
    const k = setUp();
    k.type('a');
    k.advance(KEEP_PAUSE_MS);
    k.type('ab');
    k.idleNow();
    expect(k.state.reads).toBe(0);
    k.advance(KEEP_PAUSE_MS);
    k.idleNow();
    expect(keptBuffer(FILE)?.text).toBe('ab');
  });

  it.each([
    ['the page is hidden', (k: ReturnType<typeof setUp>) => k.hide()],
    ['the editor closes', (k: ReturnType<typeof setUp>) => k.keeper.stop()],
  ])('%s: the text typed just before is kept at once', (_, leave) => {
    const k = setUp();
    k.type('part def A;');
    k.advance(10);
    k.type('part def AB;');
    leave(k);
    expect(keptBuffer(FILE)?.text).toBe('part def AB;');
    // Nothing is left to copy later.
    k.advance(KEEP_PAUSE_MS + KEEP_IDLE_TIMEOUT_MS);
    k.idleNow();
    expect(k.state.reads).toBe(1);
  });

  it('hiding the page with the copy up to date copies nothing', () => {
    const k = setUp();
    k.type('x');
    k.advance(KEEP_PAUSE_MS);
    k.idleNow();
    k.hide();
    expect(k.state.reads).toBe(1);
  });

  it('text saved since drops the kept copy', () => {
    const k = setUp();
    k.type('x');
    k.hide();
    expect(keptBuffer(FILE)?.text).toBe('x');
    k.state.text = undefined;
    k.keeper.changed();
    k.hide();
    expect(keptBuffer(FILE)).toBeUndefined();
  });

  it('a closed editor stops listening to the page', () => {
    const k = setUp();
    k.keeper.stop();
    expect(k.listening()).toBe(0);
  });
});
