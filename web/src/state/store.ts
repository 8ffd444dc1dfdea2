// A tiny observable value: the page's state lives in a few of these, each a
// plain object replaced on change, so a view re-renders by subscribing.
import { useEffect, useState } from 'preact/hooks';

export interface Store<T> {
  get(): T;
  set(patch: Partial<T>): void;
  subscribe(listener: (value: T) => void): () => void;
}

export function createStore<T extends object>(initial: T): Store<T> {
  let value = initial;
  const listeners = new Set<(value: T) => void>();
  return {
    get: () => value,
    set(patch) {
      value = { ...value, ...patch };
      for (const l of [...listeners]) l(value);
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

// Whether a change from `before` to `after` touches any of `keys` (any
// change at all without keys).
export function touches<T extends object>(before: T, after: T, keys?: readonly (keyof T)[]): boolean {
  if (!keys) return before !== after;
  return keys.some((k) => !Object.is(before[k], after[k]));
}

// The store's value, drawn again when it changes, or with `keys` only when
// one of those changes: a view that reads one field of a busy store is not
// drawn again for every other (a large diagram's view costs tens of
// milliseconds each time).
export function useStore<T extends object>(store: Store<T>, keys?: readonly (keyof T)[]): T {
  const [value, setValue] = useState(store.get());
  useEffect(() => {
    let shown = store.get();
    setValue(shown);
    return store.subscribe((next) => {
      if (!touches(shown, next, keys)) return;
      shown = next;
      setValue(next);
    });
  }, [store]);
  return value;
}
