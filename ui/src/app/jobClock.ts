// The view's bookkeeping beside the job records, in its own module so that the main state can
// hold it without importing the rules that read the state.
import type { JobKind } from "../api/types";

/** Bookkeeping beside the records: how many ends each job has shown, and starts made by the view. */
export interface JobClock {
  ends: Record<JobKind, number>;
  /** The view has just started a run, so the next running record belongs to it. */
  expecting: Record<JobKind, boolean>;
}

export const jobKinds: JobKind[] = ["import", "thumbnail", "analysis", "location", "partySilence", "loudness"];

export function initialJobClock(): JobClock {
  const ends = {} as Record<JobKind, number>;
  const expecting = {} as Record<JobKind, boolean>;
  for (const k of jobKinds) {
    ends[k] = 0;
    expecting[k] = false;
  }
  return { ends, expecting };
}
