// What the main view does when it starts and whenever the catalogue changed: the refresh
// sequence, the catalogue load with its retries, the start order and the job events.
import { errorText, type Client } from "../api/client";
import type { CatalogInfo, JobKind, JobProgress } from "../api/types";
import { applyJobEvent, askJobProgress, askJobSnapshots } from "./jobRecords";
import type { MainState, MainStore } from "./mainState";
import { thumbnailCache } from "./thumbnails";
import { loadViewStats } from "./viewActions";
import { createEditorJobsStore, startActivityReport, startEditorPolls, viewBusy, type EditorJobsStore } from "./backgroundPolls";
import type { KeyValueStorage } from "./settings";
import { changedPart, setChanged } from "./store";
import { warmTreeOrder, watchList } from "./trees";

export interface StartDeps {
  client: Client;
  store: MainStore;
  listen: <T>(event: string, cb: (e: { payload: T }) => void) => Promise<() => void>;
  showStatus: (text: string) => void;
  showMessage: (text: string) => void;
  sleep?: (ms: number) => Promise<void>;
  every?: (fn: () => void, ms: number) => () => void;
  /** Local storage: the server-analyses switch and the remembered analysis run. */
  settings?: KeyValueStorage | null;
  editorJobs?: EditorJobsStore;
  busy?: () => boolean;
  /** True once the view that started the load is gone; no further attempt is made. */
  stopped?: () => boolean;
  /** The effect presets' load from the core, which keeps its own failure text. */
  loadEffectPresets?: () => Promise<void>;
  /** Counts the FFmpeg folder choices. */
  ffmpegChoices?: () => number;
}

const whenIdle = (fn: () => void) =>
  typeof requestIdleCallback === "function" ? requestIdleCallback(() => fn()) : setTimeout(fn, 0);

const realSleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));
const realEvery = (fn: () => void, ms: number) => {
  const t = setInterval(fn, ms);
  return () => clearInterval(t);
};

/** The catalogue's name: the saved file's name without its SQLite ending, else the info's name. */
export function catalogNameOf(info: Pick<CatalogInfo, "name" | "saved_path">): string {
  const path = info.saved_path;
  if (path) {
    const last = path.split("/").filter(Boolean).pop() ?? "";
    const stem = last.replace(/\.sqlite3?$/i, "").trim();
    if (stem) return stem;
  }
  return info.name;
}

/**
 * The stored failure text of each asset with a recorded thumbnail failure; the cleanup reply's
 * i-th error line ("<path>\n<error>") belongs to its i-th id.
 */
export function previewFailureTexts(cleanup: { assetIds?: number[]; errors?: string[] } | null | undefined): Record<number, string> {
  const ids = cleanup?.assetIds ?? [];
  const lines = cleanup?.errors ?? [];
  const out: Record<number, string> = {};
  ids.forEach((id, i) => {
    const line = lines.length === ids.length ? lines[i] ?? "" : "";
    const cut = line.indexOf("\n");
    out[id] = cut >= 0 ? line.slice(cut + 1) : line;
  });
  return out;
}

type Navigation = Pick<MainState, "nodes" | "folders" | "collectionAssetCount">;

/**
 * The trees' part of a store update: only what differs from what the store holds, so an
 * unchanged tree keeps its objects and is not drawn again.
 */
export function navigationChange(now: Navigation, next: Navigation): Partial<Navigation> {
  return changedPart(now, next);
}

export async function refreshSequence(client: Client, store: MainStore, showMessage: (t: string) => void) {
  const [info, stats, cleanup] = await Promise.all([
    client.catalogInfo(),
    client.catalogStats(),
    client.catalogCleanup("failures"),
  ]);
  store.set((s) => ({
    catalogName: catalogNameOf(info),
    savedPath: info.saved_path ?? null,
    stats,
    previewFailures: cleanup?.assetIds?.length ?? 0,
    previewFailureTexts: previewFailureTexts(cleanup),
    ...(stats?.navigation
      ? navigationChange(s, {
          nodes: stats.navigation.nodes,
          folders: stats.navigation.folders,
          collectionAssetCount: stats.navigation.collection_asset_count,
        })
      : {}),
    reloadCounter: s.reloadCounter + 1,
  }));
  client.catalogNavigation().then(
    (nav) =>
      store.set((s) => navigationChange(s, { nodes: nav.nodes, folders: nav.folders, collectionAssetCount: nav.collection_asset_count })),
    (e) => showMessage(`Ordner und Sammlungen konnten nicht geladen werden: ${errorText(e)}`),
  );
  client.listManualLocations().then(
    (places) => setChanged(store, { savedPlaces: places }),
    () => {},
  );
}

export const catalogLoadAttempts = 4;
export const audioReloadMs = 120;
export const catalogLoadRetryMs = 400;

/** One attempt and up to three retries; after the last failure the error is shown. */
export async function loadCatalogAtStart(deps: StartDeps): Promise<boolean> {
  const { client, store, showMessage } = deps;
  const sleep = deps.sleep ?? realSleep;
  let last: unknown;
  for (let attempt = 1; attempt <= catalogLoadAttempts; attempt++) {
    if (deps.stopped?.()) return false;
    try {
      await refreshSequence(client, store, showMessage);
      await client.startThumbnailBackfill();
      await askJobProgress(store, "thumbnail", client.thumbnailProgress);
      await client.startMetadataBackfill();
      await askJobProgress(store, "import", client.importProgress);
      return true;
    } catch (e) {
      last = e;
      if (attempt < catalogLoadAttempts) await sleep(catalogLoadRetryMs);
    }
  }
  showMessage(`Katalog konnte nicht geladen werden: ${errorText(last)}`);
  return false;
}

const progressEvents: [string, JobKind][] = [
  ["import-progress", "import"],
  ["thumbnail-progress", "thumbnail"],
  ["analysis-progress", "analysis"],
  ["location-progress", "location"],
  ["party-silence-progress", "partySilence"],
];

/**
 * Runs `run` at once when none is open; calls while one is open make one more run after it. The
 * end of a pass comes with more than one event, and each refresh reloads every view. A run shows
 * its own failures.
 */
export function oneAtATime(run: () => Promise<unknown>): () => void {
  let open = false;
  let again = false;
  const start = () => {
    open = true;
    const ended = () => {
      open = false;
      if (!again) return;
      again = false;
      start();
    };
    run().then(ended, ended);
  };
  return () => {
    if (open) again = true;
    else start();
  };
}

/** Reacts to the core's events; returns the unsubscribe function. */
export async function subscribeMainEvents(deps: StartDeps): Promise<() => void> {
  const { client, store, showStatus } = deps;
  const refresh = oneAtATime(() => refreshSequence(client, store, deps.showMessage).catch((e) => showStatus(errorText(e))));
  const bumpReload = () => store.set((s) => ({ reloadCounter: s.reloadCounter + 1 }));
  let audioTimer: ReturnType<typeof setTimeout> | null = null;
  const handles = await Promise.all([
    ...progressEvents.map(([event, kind]) =>
      deps.listen<JobProgress>(event, ({ payload }) => {
        // An older copy that arrives after the end changes nothing.
        if (!applyJobEvent(store, kind, payload) || payload.running) return;
        if (kind === "import" || kind === "location") refresh();
        if (kind === "thumbnail") {
          refresh();
          if (!payload.cancelled) client.startAnalysisBackfill().catch((e) => showStatus(errorText(e)));
        }
      }),
    ),
    deps.listen("catalog-changed", () => {
      thumbnailCache.forgetAll();
      refresh();
    }),
    deps.listen("search-metadata-changed", bumpReload),
    deps.listen("audio-analysis-updated", () => {
      // A burst of analysis results reloads once per 120 ms.
      if (audioTimer !== null) return;
      audioTimer = setTimeout(() => {
        audioTimer = null;
        bumpReload();
      }, audioReloadMs);
    }),
    deps.listen("folder-watch-state-changed", () =>
      void client.manualFolderWatches().then((r) => store.set({ watches: watchList(r) }), (e) => showStatus(errorText(e))),
    ),
    deps.listen<{ previews?: boolean }>("folder-watch-updated", ({ payload }) => {
      store.set({ watchError: null });
      thumbnailCache.forgetAll();
      if (payload?.previews) client.startThumbnailBackfill().catch((e) => showStatus(errorText(e)));
      refresh();
    }),
    deps.listen<{ message?: string }>("folder-watch-error", ({ payload }) => store.set({ watchError: payload?.message ?? "" })),
  ]);
  return () => handles.forEach((h) => h());
}

/** The start order of the main view; returns what stops its timers and subscriptions. */
export async function startMainView(deps: StartDeps): Promise<() => void> {
  const { client, store, showStatus } = deps;
  const every = deps.every ?? realEvery;
  let stopped = false;
  const stops: (() => void)[] = [() => (stopped = true)];
  const status = (e: unknown) => showStatus(errorText(e));

  stops.push(await subscribeMainEvents(deps));
  // The tool check runs external programs; the rest of the start order does not wait for it. A
  // folder chosen before the answer (here or through the notice) makes the late answer void.
  const toolsBefore = store.get().missingTools;
  const chosen = deps.ffmpegChoices?.() ?? 0;
  void client.missingMediaComponents().then(
    (missing) =>
      missing.length > 0 && store.get().missingTools === toolsBefore && (deps.ffmpegChoices?.() ?? 0) === chosen &&
      store.set({ missingTools: missing }),
    status,
  );
  // Nothing later in the start needs the presets: they load beside it, and are awaited at its end.
  const presets = deps.loadEffectPresets ? deps.loadEffectPresets() : client.loadUserEffectPresets().then(() => {}, status);
  // Awaited at the end of the start, where a failure has already gone to the status line; this only
  // keeps the load from counting as unhandled until then.
  presets.catch(() => {});
  const editorJobs = deps.editorJobs ?? createEditorJobsStore(null);
  stops.push(await startEditorPolls({ client, store: editorJobs, storage: deps.settings ?? null, showStatus, listen: deps.listen, every }));

  const snapshots: [JobKind, () => Promise<JobProgress>][] = [
    ["import", client.importProgress],
    ["thumbnail", client.thumbnailProgress],
    ["analysis", client.analysisProgress],
    ["location", client.locationAddressProgress],
    ["partySilence", client.partySilenceProgress],
    ["loudness", client.loudnessProgress],
  ];
  void loadCatalogAtStart({ ...deps, stopped: () => stopped || !!deps.stopped?.() });
  void askJobSnapshots(store, snapshots);
  const stats = loadViewStats(client, store, showStatus);
  // The folder trees' order needs its collator; it is built when the page first has time, or by
  // the trees' first drawing if that comes sooner, so the start's answers do not wait for it.
  whenIdle(warmTreeOrder);
  await stats;
  await client.manualFolderWatchScope(store.get().view.includeSubfolders).then((r) => setChanged(store, { watches: watchList(r) }), status);
  await client.catalogBackupStatus().catch(status);
  try {
    await presets;
  } catch (e) {
    stops.forEach((s) => s());
    throw e;
  }
  // Media use of this page lets the editor-data preparation yield.
  stops.push(startActivityReport(client, deps.busy ?? (() => viewBusy(store.get())), editorJobs, every));
  return () => stops.forEach((s) => s());
}
