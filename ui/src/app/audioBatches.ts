// Batches of the loudness and party-silence analyses: their start from a folder or collection, and
// their end, which the status line reports because the batch's panel goes away with it.
import type { Client } from "../api/client";
import type { JobProgress } from "../api/types";
import { countText } from "./format";
import { askJobProgress, expectJobRun } from "./jobRecords";
import type { MainStore } from "./mainState";

export type AudioBatchKind = "partySilence" | "loudness";

const labels: Record<AudioBatchKind, string> = { partySilence: "Audioblenden-Analyse", loudness: "Lautheitsanalyse" };

/** "3 von 50 Titeln", with the dative singular after "von 1". */
const ofTracks = (n: number, total: number) => `${countText(n)} von ${countText(total)} ${total === 1 ? "Titel" : "Titeln"}`;

/** The status text of an ended batch record. */
export function audioBatchEndText(kind: AudioBatchKind, r: JobProgress): string {
  const label = labels[kind];
  if (r.cancelled) return `${label} abgebrochen: ${ofTracks(r.imported, r.discovered)} analysiert – bisherige Werte bleiben gespeichert`;
  // No candidates, or a failure that stopped the batch: the core's own text says which.
  if (r.discovered === 0 || r.processed < r.discovered) return r.message;
  if (r.failed > 0) return `${label} fertig: ${ofTracks(r.imported, r.discovered)} analysiert, ${countText(r.failed)} fehlgeschlagen`;
  return `${label} fertig: ${countText(r.imported)} Titel analysiert`;
}

/**
 * Shows the end of every batch the view saw running or started itself; an ended record found at
 * the start (a batch of an earlier page) says nothing. Returns the unsubscribe function.
 */
export function watchAudioBatchEnds(store: MainStore, show: (text: string) => void): () => void {
  const kinds: AudioBatchKind[] = ["partySilence", "loudness"];
  const seen = Object.fromEntries(kinds.map((k) => [k, { ends: store.get().jobClock.ends[k], watching: false }])) as Record<
    AudioBatchKind, { ends: number; watching: boolean }>;
  const check = () => {
    const s = store.get();
    for (const k of kinds) {
      const w = seen[k];
      const rec = s.jobs[k];
      if (s.jobClock.expecting[k] || rec?.running) w.watching = true;
      if (s.jobClock.ends[k] === w.ends) continue;
      w.ends = s.jobClock.ends[k];
      if (!w.watching || !rec || rec.running) continue;
      w.watching = false;
      show(audioBatchEndText(k, rec));
    }
  };
  check();
  return store.subscribe(check);
}

/**
 * Starts a batch of the audio analyses and takes its first record: the view watches the run it
 * started to its end (the loudness job sends no events and is polled while its record runs).
 * Answers whether it still runs; a batch already over has had its end announced.
 */
export async function startAudioAnalysis(client: Client, store: MainStore, ids: number[], kind: "silence" | "loudness"): Promise<boolean> {
  const job = kind === "silence" ? "partySilence" : "loudness";
  expectJobRun(store, job);
  try {
    if (kind === "silence") {
      await client.startPartySilenceAnalysis(ids);
      await askJobProgress(store, job, client.partySilenceProgress);
    } else {
      await client.startLoudnessAnalysis(ids);
      await askJobProgress(store, job, client.loudnessProgress);
    }
    return store.get().jobs[job]?.running ?? false;
  } catch (e) {
    expectJobRun(store, job, false);
    throw e;
  }
}
