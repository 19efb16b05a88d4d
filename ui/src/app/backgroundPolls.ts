// The main view's fixed background polls: the editor-data preparation status, the file servers'
// analysis jobs with the server-analyses switch, and the media activity report.
import { errorText, type Client } from "../api/client";
import type { EditorPreparationStatus, RemoteEditorJob } from "../api/types";
import type { MainState } from "./mainState";
import { preparationEndText } from "./progress";
import { keys, readJson, readText, writeSetting, type KeyValueStorage } from "./settings";
import { createStore, type Store } from "./store";

export const preparationPollMs = 750;
export const remoteJobsPollMs = 15000;
export const activityReportMs = 1000;
/** The core's word that a preparation run started or ended, with its status. */
export const preparationEvent = "editor-preparation-progress";
const analysisRunKey = "lumarko-analysis-run";

export interface AnalysisRun {
  id: string;
  sources: string[];
}

export interface EditorJobsState {
  preparation: EditorPreparationStatus | null;
  remoteJobs: RemoteEditorJob[];
  remoteError: string | null;
  serverAnalysesVisible: boolean;
  /** The last run seen, kept between starts. */
  rememberedRun: AnalysisRun | null;
  remoteFilter: "current" | "all";
  /**
   * A run counts as ended once a reply says not running after one that said running, or after
   * a start by the view that the polls may never have seen running.
   */
  awaitingEnd: boolean;
}

export type EditorJobsStore = Store<EditorJobsState>;

function readRun(storage: KeyValueStorage | null): AnalysisRun | null {
  const v = readJson(storage, analysisRunKey) as Partial<AnalysisRun> | undefined;
  if (!v || typeof v !== "object" || typeof v.id !== "string" || !Array.isArray(v.sources)) return null;
  return { id: v.id, sources: v.sources.filter((s): s is string => typeof s === "string") };
}

export function createEditorJobsStore(storage: KeyValueStorage | null): EditorJobsStore {
  return createStore<EditorJobsState>({
    preparation: null,
    remoteJobs: [],
    remoteError: null,
    // Anything but "false" counts as on.
    serverAnalysesVisible: readText(storage, keys.serverAnalysesVisible) !== "false",
    rememberedRun: readRun(storage),
    remoteFilter: "current",
    awaitingEnd: false,
  });
}

/** The current run of the preparation, else the remembered one. */
export function runInUse(s: EditorJobsState): AnalysisRun | null {
  const p = s.preparation;
  if (p && p.run_id) return { id: p.run_id, sources: p.sources ?? [] };
  return s.rememberedRun;
}

const openStates = new Set(["queued", "running", "failed", "offline"]);

export function shownRemoteJobs(jobs: RemoteEditorJob[], filter: "current" | "all", run: AnalysisRun | null): RemoteEditorJob[] {
  if (filter === "all" || !run) return jobs;
  const sources = new Set(run.sources);
  return jobs.filter((j) => (j.sourcePath !== null && sources.has(j.sourcePath)) || openStates.has(j.state) || !!j.error);
}

export function remoteSummary(shown: RemoteEditorJob[]): string {
  const open = shown.filter((j) => j.state === "running" || j.state === "queued").length;
  const imported = shown.filter((j) => j.imported).length;
  return `Serveranalysen · ${open} offen · ${imported} lokal und auf Server verfügbar`;
}

export function remoteJobLine(j: RemoteEditorJob): string {
  let text = j.imported ? "Lokal und auf Server verfügbar" : j.state === "queued" ? "Wartet auf dem Server" : j.stage;
  if (j.state === "running") text += ` · ${j.percent} %`;
  if (j.error) text += ` · ${j.error}`;
  return text;
}

/** Main-view work that counts as media use (the viewer, slideshow and list player join as they come). */
export function viewBusy(s: Pick<MainState, "jobs" | "work">): boolean {
  return !!(s.jobs.import?.running || s.jobs.thumbnail?.running || s.work.effect || s.work.conversion);
}

export function mediaPlaying(doc: Document): boolean {
  return [...doc.querySelectorAll("audio, video")].some((m) => !(m as HTMLMediaElement).paused && !(m as HTMLMediaElement).ended);
}

export interface PollDeps {
  client: Client;
  store: EditorJobsStore;
  storage: KeyValueStorage | null;
  showStatus: (text: string) => void;
  listen: <T>(event: string, cb: (e: { payload: T }) => void) => Promise<() => void>;
  every?: (fn: () => void, ms: number) => () => void;
}

const realEvery = (fn: () => void, ms: number) => {
  const t = setInterval(fn, ms);
  return () => clearInterval(t);
};

/** Stores the switch, sends it to the core and keeps the remote rows in step at once. */
export function setServerAnalysesVisible(deps: Pick<PollDeps, "client" | "store" | "storage" | "showStatus">, visible: boolean) {
  deps.store.set({ serverAnalysesVisible: visible });
  writeSetting(deps.storage, keys.serverAnalysesVisible, String(visible));
  return deps.client.setServerAnalysesVisible(visible).then(
    () => {},
    (e) => deps.showStatus(errorText(e)),
  );
}

/** Called with the reply of a preparation the view started. */
export function notePreparationStarted(store: EditorJobsStore, status: EditorPreparationStatus) {
  store.set({ preparation: status, awaitingEnd: true });
}

export function applyPreparationStatus(store: EditorJobsStore, storage: KeyValueStorage | null, s: EditorPreparationStatus, showStatus: (t: string) => void) {
  if (!s.running && store.get().awaitingEnd) showStatus(preparationEndText(s));
  const now = store.get();
  // A poll that brings the same status changes nothing: the views reading the store stay as they are.
  const patch: Partial<EditorJobsState> = {};
  if (JSON.stringify(now.preparation) !== JSON.stringify(s)) patch.preparation = s;
  if (now.awaitingEnd !== s.running) patch.awaitingEnd = s.running;
  const remembered = now.rememberedRun;
  if (s.run_id && s.run_id !== remembered?.id) {
    const run = { id: s.run_id, sources: s.sources ?? [] };
    writeSetting(storage, analysisRunKey, JSON.stringify(run));
    Object.assign(patch, { rememberedRun: run, remoteFilter: "current" });
  }
  if (Object.keys(patch).length > 0) store.set(patch);
}

/** One open request at a time: a call while one is open does nothing. */
export function single<T>(fn: () => Promise<T>): () => Promise<T | undefined> {
  let open = false;
  return async () => {
    if (open) return undefined;
    open = true;
    try {
      return await fn();
    } finally {
      open = false;
    }
  };
}

/**
 * Runs `start` while the store's preparation says running and ends what it returned once a status
 * says not running; the preparation's own replies, the view's starts and the core's events all
 * pass through the store.
 */
function whilePreparing(store: EditorJobsStore, start: () => () => void): () => void {
  let stop: (() => void) | null = null;
  const follow = () => {
    const running = store.get().preparation?.running ?? false;
    if (running && !stop) stop = start();
    else if (!running && stop) {
      stop();
      stop = null;
    }
  };
  follow();
  const unsubscribe = store.subscribe(follow);
  return () => {
    unsubscribe();
    stop?.();
    stop = null;
  };
}

/**
 * Sends the switch, asks for the preparation once and then only while it runs (its start and end
 * also come as events), and starts the server-job poll; returns what stops them.
 */
export async function startEditorPolls(deps: PollDeps): Promise<() => void> {
  const { client, store, storage, showStatus } = deps;
  const every = deps.every ?? realEvery;
  // Sent first; its answer (a menu check) is nothing the polls or the rest of the start wait for.
  void setServerAnalysesVisible(deps, store.get().serverAnalysesVisible);
  const pollPreparation = () =>
    void client.editorPreparationStatus().then((s) => applyPreparationStatus(store, storage, s, showStatus), () => {});
  const askRemote = single(() =>
    client.remoteEditorJobs().then(
      (jobs) => {
        const list = Array.isArray(jobs) ? jobs : [];
        const now = store.get();
        if (now.remoteError !== null || JSON.stringify(now.remoteJobs) !== JSON.stringify(list)) store.set({ remoteJobs: list, remoteError: null });
      },
      (e) => store.set({ remoteError: errorText(e) }),
    ),
  );
  const pollRemote = () => void askRemote();
  pollPreparation();
  pollRemote();
  const stops = [whilePreparing(store, () => every(pollPreparation, preparationPollMs)), every(pollRemote, remoteJobsPollMs)];
  stops.push(await deps.listen<EditorPreparationStatus>(preparationEvent, (e) => applyPreparationStatus(store, storage, e.payload, showStatus)));
  stops.push(await deps.listen("toggle-server-analyses", () => void setServerAnalysesVisible(deps, !store.get().serverAnalysesVisible)));
  return () => stops.forEach((s) => s());
}

/** Cancels one server job and reloads the list. */
export async function cancelRemoteJob(deps: Pick<PollDeps, "client" | "store" | "showStatus">, job: RemoteEditorJob) {
  try {
    await deps.client.cancelRemoteEditorJob(job.serverId, job.key);
    const jobs = await deps.client.remoteEditorJobs();
    deps.store.set({ remoteJobs: Array.isArray(jobs) ? jobs : [], remoteError: null });
  } catch (e) {
    deps.showStatus(errorText(e));
  }
}

/**
 * While a preparation runs, reports every second, and on each play or pause in the page, whether
 * media are in use; with none running nothing is sent, as there is nothing to yield.
 */
export function startActivityReport(
  client: Client,
  busy: () => boolean,
  preparation: EditorJobsStore,
  every: PollDeps["every"] = realEvery,
  doc: Document = document,
): () => void {
  // A lost report is followed by the next one within a second; the status line stays for the user's own actions.
  const report = () => void client.editorPreparationActivity(busy() || mediaPlaying(doc)).catch(() => {});
  const stop = whilePreparing(preparation, () => {
    report();
    const stopBeat = every(report, activityReportMs);
    doc.addEventListener("play", report, true);
    doc.addEventListener("pause", report, true);
    return () => {
      stopBeat();
      doc.removeEventListener("play", report, true);
      doc.removeEventListener("pause", report, true);
    };
  });
  return () => {
    const reporting = preparation.get().preparation?.running ?? false;
    stop();
    // A busy report that this fails to clear ages out in the core within seconds.
    if (reporting) void client.editorPreparationActivity(false).catch(() => {});
  };
}
