// Which progress record of a catalogue job the view keeps. Records reach the page out of order:
// the core may announce an older copy after the run's end, and a reply asked before the end
// event may arrive after it. The newer state wins, not the later arrival.
import type { JobKind, JobProgress } from "../api/types";
import type { MainState, MainStore } from "./mainState";

export { initialJobClock, jobKinds, type JobClock } from "./jobClock";

/**
 * A running record after an ended one of the same run is an older copy. A run is known by its
 * folder: the same root and no further on than the end.
 */
export function olderThanEnd(ended: JobProgress, next: JobProgress): boolean {
  return (
    !ended.running && next.running && next.root !== null && next.root === ended.root &&
    next.discovered <= ended.discovered && next.processed <= ended.processed
  );
}

export interface Arrival {
  /** The view started a run of this job and has seen no record since. */
  expectingRun: boolean;
  /** A reply whose request went out before the job's latest end arrived. */
  askedBeforeEnd: boolean;
}

/** Whether `next` replaces `current`. Ends are always taken: a run only ever ends once. */
export function takesOver(current: JobProgress | null, next: JobProgress, arrival: Arrival): boolean {
  if (!next.running || current === null || arrival.expectingRun) return true;
  if (arrival.askedBeforeEnd) return false;
  return !olderThanEnd(current, next);
}

/** The state's change when `next` arrives, or null when the view keeps what it has. */
function arrived(s: MainState, kind: JobKind, next: JobProgress | null, endsWhenAsked: number | null): Partial<MainState> | null {
  if (next === null) return null;
  const arrival = {
    expectingRun: s.jobClock.expecting[kind],
    askedBeforeEnd: endsWhenAsked !== null && s.jobClock.ends[kind] !== endsWhenAsked,
  };
  if (!takesOver(s.jobs[kind], next, arrival)) return null;
  return {
    jobs: { ...s.jobs, [kind]: next },
    jobClock: {
      ends: next.running ? s.jobClock.ends : { ...s.jobClock.ends, [kind]: s.jobClock.ends[kind] + 1 },
      expecting: { ...s.jobClock.expecting, [kind]: false },
    },
  };
}

function apply(store: MainStore, kind: JobKind, next: JobProgress | null, endsWhenAsked: number | null): boolean {
  const change = arrived(store.get(), kind, next, endsWhenAsked);
  if (change === null) return false;
  store.set(change);
  return true;
}

/** A progress event of the core; answers whether the view took it. */
export function applyJobEvent(store: MainStore, kind: JobKind, next: JobProgress | null): boolean {
  return apply(store, kind, next, null);
}

/** Asks for a job's record (snapshot or poll) and keeps the reply unless an end overtook it. */
export async function askJobProgress(store: MainStore, kind: JobKind, ask: () => Promise<JobProgress>): Promise<boolean> {
  const endsWhenAsked = store.get().jobClock.ends[kind];
  return apply(store, kind, await ask(), endsWhenAsked);
}

/**
 * Asks for several records at once and keeps their replies in one change of the store: the
 * start's snapshots arrive side by side, and each would draw the view on its own. A failed ask
 * is left out.
 */
export async function askJobSnapshots(store: MainStore, asks: [JobKind, () => Promise<JobProgress>][]): Promise<void> {
  const asked = asks.map(([kind, ask]) => ({ kind, ends: store.get().jobClock.ends[kind], reply: new Promise<JobProgress>((r) => r(ask())) }));
  const replies = await Promise.allSettled(asked.map((a) => a.reply));
  const before = store.get();
  let state = before;
  replies.forEach((r, i) => {
    const part = r.status === "fulfilled" ? arrived(state, asked[i].kind, r.value, asked[i].ends) : null;
    if (part !== null) state = { ...state, ...part };
  });
  if (state !== before) store.set({ jobs: state.jobs, jobClock: state.jobClock });
}

/** Marks that the view starts a run, or that the start failed (`on` false). */
export function expectJobRun(store: MainStore, kind: JobKind, on = true) {
  store.set((s) => ({ jobClock: { ...s.jobClock, expecting: { ...s.jobClock.expecting, [kind]: on } } }));
}
