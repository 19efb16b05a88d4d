// The view the main window shows: the asset scope sent to the list commands, the view key and
// the workspace title, all derived from the view state.
import type { AssetScope, CollectionNode, FolderNode } from "../api/types";
import type { SourceTab } from "./sort";

export type Mark = "none" | "mark" | "filter";
export const mediaTypeNames = ["video", "audio", "image"] as const;
export const aspectRatioNames = ["3:2", "4:3", "16:9"] as const;

export interface ViewState {
  mode: "source" | "collection";
  tab: SourceTab;
  activeFolderPath: string | null;
  activeTimeKey: string | null;
  activeLocationKey: string | null;
  activeCollectionId: number | null;
  includeSubfolders: boolean;
  includeCollectionSubfolders: boolean;
  query: string;
  sort: string;
  selection: number[];
  searchResults: number[] | null;
  searchResultsTitle: string;
  mergedCollection: number[] | null;
  /** The collections whose union the merged list is; read only while that list is set. */
  mergedCollectionIds: number[];
  mediaTypeMarks: Record<(typeof mediaTypeNames)[number], Mark>;
  aspectMarks: Record<(typeof aspectRatioNames)[number], Mark>;
  anchor: number | null;
  focusedIndex: number | null;
  currentAsset: number | null;
}

export function initialViewState(): ViewState {
  return {
    mode: "source",
    tab: "folders",
    activeFolderPath: null,
    activeTimeKey: null,
    activeLocationKey: null,
    activeCollectionId: null,
    includeSubfolders: true,
    includeCollectionSubfolders: true,
    query: "",
    sort: "captured_desc",
    selection: [],
    searchResults: null,
    searchResultsTitle: "Fehlende Dateien",
    mergedCollection: null,
    mergedCollectionIds: [],
    mediaTypeMarks: { video: "none", audio: "none", image: "none" },
    aspectMarks: { "3:2": "none", "4:3": "none", "16:9": "none" },
    anchor: null,
    focusedIndex: null,
    currentAsset: null,
  };
}

function filtered<K extends string>(marks: Record<K, Mark>): K[] {
  return (Object.keys(marks) as K[]).filter((k) => marks[k] === "filter");
}

export type ViewScope = Required<AssetScope> & { aspectRatios: string[]; mediaTypes: string[] };

export function viewScope(v: ViewState): ViewScope {
  const collection = v.mode === "collection";
  const foldersWithActive = !collection && v.tab === "folders" && v.activeFolderPath !== null;
  const aspects = foldersWithActive ? filtered(v.aspectMarks) : [];
  let assetIds: number[] | null = null;
  if (collection) assetIds = v.mergedCollection;
  else if (v.tab === "search") assetIds = v.searchResults;
  // The hit order of a similar search lives in the selection's order, so that sort keeps it.
  else if (v.tab === "selection") assetIds = v.sort.startsWith("selection_order") ? [...v.selection] : [...v.selection].sort((a, b) => a - b);
  return {
    collectionId: collection && !v.mergedCollection ? v.activeCollectionId : null,
    collectionAll: collection && v.activeCollectionId === null && !v.mergedCollection,
    folderPath: !collection && v.tab === "folders" ? v.activeFolderPath : null,
    includeSubfolders: collection ? v.includeCollectionSubfolders : v.includeSubfolders,
    timeKey: !collection && v.tab === "time" ? v.activeTimeKey : null,
    locationKey: !collection && v.tab === "places" ? v.activeLocationKey : null,
    assetIds,
    aspectRatios: aspects,
    mediaTypes: collection || v.tab === "folders" ? filtered(v.mediaTypeMarks).sort() : [],
  };
}

export function viewKey(v: ViewState): string {
  const s = viewScope(v);
  const sub = s.includeSubfolders ? "sub" : "direct";
  const tail = [v.sort, v.query, (s.assetIds ?? []).join(","), s.aspectRatios.join(","), s.mediaTypes.join(",")].join(":");
  if (v.mode === "collection") return `collection:${v.activeCollectionId ?? "all"}:${sub}:${tail}`;
  const item =
    v.tab === "folders" ? v.activeFolderPath ?? "all"
    : v.tab === "time" ? v.activeTimeKey ?? "all"
    : v.tab === "places" ? v.activeLocationKey ?? "all"
    : v.tab;
  return `source:${v.tab}:${item}:${sub}${tail ? `:${tail}` : ""}`;
}

function baseName(path: string): string {
  return path.split("/").filter(Boolean).pop() ?? path;
}

const monthNames = ["January", "February", "March", "April", "May", "June", "July", "August", "September", "October", "November", "December"];

/**
 * A time key written as its tree node is labelled, for when the buckets are not read yet (a
 * reveal picks the day first): "05.03.2024" for a day, "March 2024" for a month, the year as it is.
 */
export function timeKeyLabel(key: string): string {
  const day = /^(\d{4})-(\d{2})-(\d{2})$/.exec(key);
  if (day) return `${day[3]}.${day[2]}.${day[1]}`;
  const month = /^(\d{4})-(\d{2})$/.exec(key);
  const name = month ? monthNames[Number(month[2]) - 1] : undefined;
  return month && name ? `${name} ${month[1]}` : key;
}

export function workspaceTitle(
  v: ViewState,
  nav: { nodes: CollectionNode[]; folders: FolderNode[] },
  labels: { time?: (key: string) => string | null; place?: (key: string) => string | null } = {},
): string {
  if (v.mode === "collection") {
    if (v.mergedCollection) {
      const names = v.mergedCollectionIds.map((id) => nav.nodes.find((n) => n.id === id)?.name).filter((n): n is string => n !== undefined);
      if (names.length > 0) return names.join(" + ");
    }
    if (v.activeCollectionId === null) return "Alle Sammlungen";
    return nav.nodes.find((n) => n.id === v.activeCollectionId)?.name ?? "Sammlung";
  }
  switch (v.tab) {
    case "search":
      return v.searchResults ? v.searchResultsTitle : "Suche";
    case "folders":
      if (v.activeFolderPath === null) return "Alle Ordner";
      {
        const folder = nav.folders.find((f) => f.path === v.activeFolderPath);
        return folder ? folder.name || baseName(folder.path) : v.activeFolderPath;
      }
    case "time":
      return v.activeTimeKey === null ? "Alle Zeiten" : labels.time?.(v.activeTimeKey) ?? timeKeyLabel(v.activeTimeKey);
    case "places":
      return v.activeLocationKey === null ? "Alle Orte" : labels.place?.(v.activeLocationKey) ?? v.activeLocationKey;
    default:
      return "Auswahl";
  }
}
