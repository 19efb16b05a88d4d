// Callbacks with a fixed identity that always call the latest functions given, so memoised
// children see equal props across renders and still never run a stale closure.
import { useRef } from "react";

// eslint-disable-next-line @typescript-eslint/no-explicit-any
type AnyFunction = (...args: any[]) => any;

/** The set of keys is read once: every render must pass the same keys. */
export function useStableCallbacks<T extends { [K in keyof T]: AnyFunction }>(fns: T): T {
  const latest = useRef(fns);
  latest.current = fns;
  const stable = useRef<T | null>(null);
  if (stable.current === null) {
    const out: Record<string, AnyFunction> = {};
    for (const key of Object.keys(fns) as (keyof T & string)[]) out[key] = (...args) => latest.current[key](...args);
    stable.current = out as T;
  }
  return stable.current;
}
