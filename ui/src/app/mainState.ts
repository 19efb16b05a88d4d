// The main view's state that the start-up, the refresh sequence and the job events change.
import type { CatalogStats, CollectionNode, FolderNode, JobKind, JobProgress } from "../api/types";
import { createStore, type Store } from "./store";

export interface MainState {
  catalogName: string;
  savedPath: string | null;
  stats: CatalogStats | null;
  previewFailures: number;
  nodes: CollectionNode[];
  folders: FolderNode[];
  collectionAssetCount: number;
  savedPlaces: string[];
  reloadCounter: number;
  statusText: string;
  message: string | null;
  missingTools: string[];
  jobs: Record<JobKind, JobProgress | null>;
}

export function initialMainState(): MainState {
  return {
    catalogName: "Hauptkatalog",
    savedPath: null,
    stats: null,
    previewFailures: 0,
    nodes: [],
    folders: [],
    collectionAssetCount: 0,
    savedPlaces: [],
    reloadCounter: 0,
    statusText: "",
    message: null,
    missingTools: [],
    jobs: { import: null, thumbnail: null, analysis: null, location: null, partySilence: null, loudness: null },
  };
}

export type MainStore = Store<MainState>;

export function createMainStore(): MainStore {
  return createStore(initialMainState());
}

export const statusClearMs = 4000;

/** Shows a status text that clears itself 4 s after it was last set. */
export function statusLine(store: MainStore, timers: Pick<typeof globalThis, "setTimeout" | "clearTimeout"> = globalThis) {
  let timer: ReturnType<typeof setTimeout> | undefined;
  return (text: string) => {
    if (timer !== undefined) timers.clearTimeout(timer);
    store.set({ statusText: text });
    timer = timers.setTimeout(() => store.set({ statusText: "" }), statusClearMs);
  };
}

export function setJob(store: MainStore, kind: JobKind, progress: JobProgress | null) {
  store.set((s) => ({ jobs: { ...s.jobs, [kind]: progress } }));
}
