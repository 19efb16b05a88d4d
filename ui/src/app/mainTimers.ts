// Job polling and the grid's scroll memory: the two timed rules of the main view, kept apart
// from React so their pacing can be checked with fake timers.
import { writeScrollPosition, type KeyValueStorage } from "./settings";

export const jobPollMs = 500;
export const scrollWriteMs = 250;

/** Calls `poll` every 500 ms until stopped, never while the last call is still open. */
export function startPolling(poll: () => Promise<unknown>, everyMs = jobPollMs): () => void {
  let open = false;
  const t = setInterval(() => {
    if (open) return;
    open = true;
    // A failed question is asked again on the next beat and the job's own events still carry its
    // end; a status line twice a second would bury every other message.
    poll().catch(() => {}).finally(() => (open = false));
  }, everyMs);
  return () => clearInterval(t);
}

/** Scroll positions per view, written at most every 250 ms; the latest one wins. */
export function scrollMemory(storage: KeyValueStorage | null, everyMs = scrollWriteMs) {
  let timer: ReturnType<typeof setTimeout> | undefined;
  let pending: [string, number] | null = null;
  return (key: string, top: number) => {
    pending = [key, top];
    if (timer) return;
    timer = setTimeout(() => {
      timer = undefined;
      if (pending) writeScrollPosition(storage, ...pending);
    }, everyMs);
  };
}
