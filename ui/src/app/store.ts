// A small external store for React (useSyncExternalStore): one value, replaced as a whole.
import { useRef, useSyncExternalStore } from "react";

export interface Store<T> {
  get(): T;
  set(update: Partial<T> | ((current: T) => Partial<T>)): void;
  subscribe(listener: () => void): () => void;
}

export function createStore<T extends object>(initial: T): Store<T> {
  let value = initial;
  const listeners = new Set<() => void>();
  return {
    get: () => value,
    set(update) {
      const patch = typeof update === "function" ? update(value) : update;
      value = { ...value, ...patch };
      for (const l of listeners) l();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

/** The members of `patch` whose value differs from what `now` holds (compared as JSON). */
export function changedPart<T extends object>(now: T, patch: Partial<T>): Partial<T> {
  return Object.fromEntries(
    Object.entries(patch).filter(([k, v]) => JSON.stringify(now[k as keyof T]) !== JSON.stringify(v)),
  ) as Partial<T>;
}

/** Sets what differs from the store; an answer that repeats the store's values draws nothing. */
export function setChanged<T extends object>(store: Store<T>, patch: Partial<T>) {
  const changed = changedPart(store.get(), patch);
  if (Object.keys(changed).length > 0) store.set(changed);
}

export function useStore<T extends object>(store: Store<T>): T {
  return useSyncExternalStore(store.subscribe, store.get, store.get);
}

/** One part of the store (compared by identity): the view renders again only when it changes. */
export function useStorePart<T extends object, P>(store: Store<T>, part: (value: T) => P): P {
  const get = () => part(store.get());
  return useSyncExternalStore(store.subscribe, get, get);
}

/**
 * The store's value without the named fields, for a view that leaves them to small views of their
 * own: a change of only those fields does not render it again.
 */
export function useStoreWithout<T extends object, K extends keyof T>(store: Store<T>, left: readonly K[]): Omit<T, K> {
  const kept = useRef<{ from: T; view: Omit<T, K> } | null>(null);
  const get = () => {
    const value = store.get();
    const last = kept.current;
    if (last && (last.from === value || sameBesides(last.from, value, left))) {
      last.from = value;
      return last.view;
    }
    const view: Partial<T> = { ...value };
    for (const k of left) delete view[k];
    kept.current = { from: value, view: view as Omit<T, K> };
    return kept.current.view;
  };
  return useSyncExternalStore(store.subscribe, get, get);
}

function sameBesides<T extends object>(a: T, b: T, left: readonly (keyof T)[]): boolean {
  for (const k in b) if (a[k] !== b[k] && !left.includes(k)) return false;
  return true;
}
