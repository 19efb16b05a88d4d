// Changes of the main view's state: activating a folder, bucket, place, collection or tab, the
// selection clicks, and writing the view state to storage.
import type { Mark, ViewState } from "./scope";
import { keys, writeSetting, type KeyValueStorage } from "./settings";
import { effectiveSort, readSort, type SourceTab } from "./sort";

export const trashFolder = "__catalog_trash__";

const sourceSort = (s: KeyValueStorage | null, tab: SourceTab) => effectiveSort(readSort(s, { kind: "source" }), tab);

const cleared = { selection: [] as number[], anchor: null, focusedIndex: null };

/** Activates a folder, or with null no folder ("Alle Ordner"). */
export function activateFolder(v: ViewState, path: string | null, s: KeyValueStorage | null, keepSelection = false): ViewState {
  const same = v.mode === "source" && v.tab === "folders" && v.activeFolderPath === path;
  return {
    ...v,
    ...(keepSelection || same ? {} : cleared),
    mode: "source",
    tab: "folders",
    activeFolderPath: path,
    searchResults: null,
    sort: sourceSort(s, "folders"),
  };
}

export function activateTimeBucket(v: ViewState, key: string): ViewState {
  const same = v.mode === "source" && v.tab === "time" && v.activeTimeKey === key;
  return {
    ...v,
    ...(same ? {} : { selection: [], anchor: null }),
    mode: "source",
    tab: "time",
    activeTimeKey: key,
    searchResults: null,
    sort: "captured_asc",
  };
}

export function activatePlace(v: ViewState, key: string | null, s: KeyValueStorage | null): ViewState {
  return { ...v, mode: "source", tab: "places", activeLocationKey: key, searchResults: null, sort: sourceSort(s, "places") };
}

export function activateCollection(v: ViewState, id: number | null, s: KeyValueStorage | null): ViewState {
  return {
    ...v,
    mode: "collection",
    activeCollectionId: id,
    mergedCollection: null,
    searchResults: null,
    sort: effectiveSort(readSort(s, { kind: "collection", id }), null),
  };
}

/** Tab switches that need no asset lookup; the time tab always sorts by capture time. */
export function switchTab(v: ViewState, tab: SourceTab, s: KeyValueStorage | null): ViewState {
  const base = { ...v, mode: "source" as const, tab, searchResults: null };
  if (tab === "time") return { ...base, sort: "captured_asc" };
  return { ...base, sort: sourceSort(s, tab) };
}

/** Whether a path is the folder itself or lies below it. */
export function insideFolder(path: string, folder: string): boolean {
  return path === folder || path.startsWith(folder.endsWith("/") ? folder : `${folder}/`);
}

/** After a folder was added: the view that shows it, or null when the current view lists it already. */
export function viewForAddedFolder(v: ViewState, path: string, s: KeyValueStorage | null): ViewState | null {
  if (v.mode === "source" && v.tab === "folders") {
    const active = v.activeFolderPath;
    if (active === null || path === active || (v.includeSubfolders && insideFolder(path, active))) return null;
  }
  return activateFolder(v, path, s);
}

export type SelectMode = "toggle" | "add" | "range";

/** Views in which a selection click selects exactly the clicked asset. */
export function selectsSingle(v: ViewState): boolean {
  return v.mode === "source" && (v.tab === "places" || (v.tab === "search" && !v.searchResults));
}

/**
 * A selection click on the asset `id` at `index`. For "range" with an anchor, `span` holds the ids
 * from the smaller to the larger of anchor and index (the caller lists them).
 */
export function selectionClick(v: ViewState, id: number, index: number, mode: SelectMode, span: number[] = []): ViewState {
  const base = { ...v, currentAsset: id, focusedIndex: index };
  if (selectsSingle(v)) return { ...base, selection: [id], anchor: index };
  if (mode === "range" && v.anchor !== null) {
    const set = new Set(v.selection);
    const added = span.filter((x) => !set.has(x));
    return { ...base, selection: [...v.selection, ...added] };
  }
  const has = v.selection.includes(id);
  if (mode === "toggle" && has) return { ...base, selection: v.selection.filter((x) => x !== id), anchor: index };
  return { ...base, selection: has ? v.selection : [...v.selection, id], anchor: index };
}

/** Writes the parts of the view state that are kept between starts, when they changed. */
export function persistViewState(s: KeyValueStorage | null, before: ViewState | null, after: ViewState) {
  const parts: [string, (v: ViewState) => string][] = [
    [keys.activeFolder, (v) => v.activeFolderPath ?? ""],
    [keys.activeTime, (v) => v.activeTimeKey ?? ""],
    [keys.activeLocation, (v) => v.activeLocationKey ?? ""],
    [keys.activeCollection, (v) => (v.activeCollectionId === null ? "" : String(v.activeCollectionId))],
    [keys.includeSubfolders, (v) => String(v.includeSubfolders)],
    [keys.includeCollectionSubfolders, (v) => String(v.includeCollectionSubfolders)],
  ];
  for (const [key, value] of parts) if (!before || value(before) !== value(after)) writeSetting(s, key, value(after));
}

/**
 * A click on a media-type or aspect button: plain clicks mark, filter clicks filter; filters
 * apply only where the view can narrow by them. Answers null when nothing changes.
 */
export function toggleMark(v: ViewState, group: "media" | "aspect", key: string, filter: boolean): ViewState | null {
  const marks = group === "media" ? v.mediaTypeMarks : v.aspectMarks;
  const current = (marks as Record<string, Mark>)[key];
  if (current === undefined) return null;
  if (filter) {
    const allowed = group === "media" ? v.mode === "collection" || v.tab === "folders" : v.mode === "source" && v.tab === "folders" && v.activeFolderPath !== null;
    if (!allowed) return null;
  }
  const next: Mark = filter ? (current === "filter" ? "none" : "filter") : current === "mark" ? "none" : "mark";
  const updated = { ...marks, [key]: next };
  return group === "media" ? { ...v, mediaTypeMarks: updated as ViewState["mediaTypeMarks"] } : { ...v, aspectMarks: updated as ViewState["aspectMarks"] };
}
