// The main view's state that the start-up, the refresh sequence and the job events change.
import type { AssetStats, CatalogStats, CollectionNode, ExcludedFolderEntry, FolderNode, JobKind, JobProgress, RelocationPlan } from "../api/types";
import { initialJobClock, type JobClock } from "./jobClock";
import { readPalette, type Palette } from "./palette";
import type { PreferenceTab } from "./preferences";
import { initialViewState, type ViewState } from "./scope";
import { readCollapsed, readPaneWidths, readSelection, readViewSettings, type KeyValueStorage } from "./settings";
import { convertStoredPlaceKey, type FolderWatch } from "./trees";
import { effectiveSort, readSort } from "./sort";
import { createStore, type Store } from "./store";
import type { LastChoice } from "./viewFollow";

export interface ConfirmRequest {
  title: string;
  message: string;
  confirmLabel: string;
  danger?: boolean;
  cancelLabel?: string;
  onCancel?: () => void;
  alternateLabel?: string;
  onAlternate?: () => void;
  extraLabel?: string;
  onExtra?: () => void;
  onApplyToAll?: (all: boolean) => void;
  onConfirm: () => void;
}

export interface PromptRequest {
  title: string;
  message: string;
  value: string;
  confirmLabel: string;
  onConfirm: (text: string) => void;
}

/** Progress of the view's own long work; each part is null while idle. */
export interface ViewWork {
  relinkSearch: string | null;
  missingSearch: { processed: number; total: number; missing: number; unavailable: number } | null;
  effect: { name: string; processed: number; total: number; filename: string } | null;
  /** `share`: how far the running file is, 0 to 1, as FFmpeg reports it. */
  conversion: { label: string; processed: number; total: number; filename: string; share?: number } | null;
  previewRefresh: { processed: number; total: number; failed: number } | null;
  /** Files waiting behind the running effect or conversion. */
  queuedFiles: number;
  effectCancelRequested: boolean;
  conversionCancelRequested: boolean;
  /** The viewer's cut editor exports regions. */
  mediaExport: boolean;
}

export const idleViewWork: ViewWork = {
  relinkSearch: null,
  missingSearch: null,
  effect: null,
  conversion: null,
  previewRefresh: null,
  queuedFiles: 0,
  effectCancelRequested: false,
  conversionCancelRequested: false,
  mediaExport: false,
};

export interface MainState {
  catalogName: string;
  savedPath: string | null;
  stats: CatalogStats | null;
  previewFailures: number;
  /** Assets with a recorded thumbnail failure and its text; their cards say so. */
  previewFailureTexts: Record<number, string>;
  nodes: CollectionNode[];
  folders: FolderNode[];
  collectionAssetCount: number;
  savedPlaces: string[];
  reloadCounter: number;
  statusText: string;
  message: string | null;
  missingTools: string[];
  jobs: Record<JobKind, JobProgress | null>;
  jobClock: JobClock;
  view: ViewState;
  totalCount: number;
  viewStats: AssetStats | null;
  /** The view key the total count was answered for; until then an empty view is not called empty. */
  countedView: string | null;
  /** Why the counted view could not be read (a search the core refused), else null. */
  viewError: string | null;
  searchVisible: boolean;
  searchInput: string;
  display: "grid" | "list";
  listLabel: "filename" | "tags";
  zoom: number;
  storedWidths: { source: number | null; target: number | null };
  sourceFontSize: number;
  targetFontSize: number;
  palette: Palette;
  watchError: string | null;
  confirm: ConfirmRequest | null;
  prompt: PromptRequest | null;
  timeBuckets: unknown[];
  assetToReveal: number | null;
  revealCounter: number;
  presentationRevision: number;
  /** Whether the selection or the focused asset was chosen last: an effect shortcut acts on that one. */
  lastChoice: LastChoice;
  work: ViewWork;
  /** The asset a similar-image search is anchored at, or null. */
  similarAnchor: number | null;
  /** Tree rows shown collapsed (stored) and folders hidden for this session. */
  collapsedFolders: string[];
  folderDefaultDone: boolean;
  hiddenFolders: string[];
  collapsedTimeKeys: string[];
  collapsedLocationKeys: string[];
  locationBuckets: unknown[];
  watches: FolderWatch[];
  /** Folders found unavailable when they were activated. */
  missingFolders: string[];
  folderRevealCounter: number;
  targetTab: "collections" | "info" | "slideshow";
  /** Files from the file manager are over the grid and would land in the active folder. */
  externalDrop: boolean;
  /** The excluded-folders dialog of a folder, while open. */
  excluded: { folder: FolderNode; entries: ExcludedFolder[] } | null;
  /** The text of a busy overlay of short blocking work (rotation), or null. */
  busyText: string | null;
  /** The panorama sources the grid highlights, or null. */
  panoramaHighlight: number[] | null;
  /** The comparison with a backup, while its dialog is open. */
  comparison: unknown;
  /** The relocated-files plan while its dialog is open, and whether a search or apply runs. */
  relinkPlan: RelocationPlan | null;
  relinkBusy: boolean;
  /** Dialogs opened by the menu: uninstall and Sonolink pairing. */
  uninstallOpen: boolean;
  sonolinkPairOpen: boolean;
  /** The preferences dialog; it reopens on the tab shown last. */
  preferencesOpen: boolean;
  preferencesTab: PreferenceTab;
  /** A whole-catalogue clean-up search runs; the report of the last preview-failure search. */
  cleanupRunning: boolean;
  cleanupErrors: string[];
  /** Assets a missing-files search found gone; the grid marks them. */
  knownMissing: number[];
  /** The grid's record of the asset it focused, so the info tab needs no lookup of its own. */
  focusedItem: { index: number; viewKey: string; reload: number; asset: unknown } | null;
}

export type ExcludedFolder = ExcludedFolderEntry;

export function initialMainState(local: KeyValueStorage | null = null, session: KeyValueStorage | null = null): MainState {
  const settings = readViewSettings(local);
  const collapsed = readCollapsed(local);
  const view: ViewState = {
    ...initialViewState(),
    activeFolderPath: settings.activeFolderPath,
    activeTimeKey: settings.activeTimeKey,
    activeLocationKey: settings.activeLocationKey,
    activeCollectionId: settings.activeCollectionId,
    includeSubfolders: settings.includeSubfolders,
    includeCollectionSubfolders: settings.includeCollectionSubfolders,
    // The main view starts in the source view's folders tab with its sort.
    sort: effectiveSort(readSort(local, { kind: "source" }), "folders"),
    selection: readSelection(session),
  };
  return {
    catalogName: "Hauptkatalog",
    savedPath: null,
    stats: null,
    previewFailures: 0,
    previewFailureTexts: {},
    nodes: [],
    folders: [],
    collectionAssetCount: 0,
    savedPlaces: [],
    reloadCounter: 0,
    statusText: "",
    message: null,
    missingTools: [],
    jobs: { import: null, thumbnail: null, analysis: null, location: null, partySilence: null, loudness: null },
    jobClock: initialJobClock(),
    view,
    totalCount: 0,
    viewStats: null,
    countedView: null,
    viewError: null,
    searchVisible: false,
    searchInput: "",
    display: settings.display,
    listLabel: settings.listLabel,
    zoom: settings.zoom,
    storedWidths: readPaneWidths(local),
    sourceFontSize: settings.sourceFontSize,
    targetFontSize: settings.targetFontSize,
    palette: readPalette(local),
    watchError: null,
    confirm: null,
    prompt: null,
    timeBuckets: [],
    assetToReveal: null,
    revealCounter: 0,
    presentationRevision: 0,
    lastChoice: "selection",
    work: idleViewWork,
    similarAnchor: null,
    collapsedFolders: collapsed.folders,
    folderDefaultDone: collapsed.folderDefaultDone,
    hiddenFolders: [],
    collapsedTimeKeys: collapsed.timeKeys,
    collapsedLocationKeys: [...new Set(collapsed.locationKeys.map(convertStoredPlaceKey).filter((k): k is string => k !== null))],
    locationBuckets: [],
    watches: [],
    missingFolders: [],
    folderRevealCounter: 0,
    targetTab: "collections",
    externalDrop: false,
    excluded: null,
    busyText: null,
    panoramaHighlight: null,
    comparison: null,
    relinkPlan: null,
    relinkBusy: false,
    uninstallOpen: false,
    sonolinkPairOpen: false,
    preferencesOpen: false,
    preferencesTab: "colors",
    cleanupRunning: false,
    cleanupErrors: [],
    knownMissing: [],
    focusedItem: null,
  };
}

export type MainStore = Store<MainState>;

/**
 * Fields that change with every file of long work: the progress stack, the AI status lines and
 * the status line read them from the store themselves, so the main view leaves them out.
 */
export const ownViewFields = ["work", "statusText"] as const satisfies readonly (keyof MainState)[];

export function createMainStore(local: KeyValueStorage | null = null, session: KeyValueStorage | null = null): MainStore {
  return createStore(initialMainState(local, session));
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
