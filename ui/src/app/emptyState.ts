// What the workspace says when the view holds no assets: an empty catalogue only when it is one;
// otherwise the empty collection, folder or period, or the search and filters that found nothing.
import type { CollectionNode, FolderNode } from "../api/types";
import { aspectRatioNames, mediaTypeNames, type ViewState } from "./scope";

export interface EmptyState {
  heading: string;
  text: string;
  /** The button that adds the first media folder. */
  addFolder: boolean;
}

const mediaLabels: Record<(typeof mediaTypeNames)[number], string> = { video: "Video", audio: "Ton", image: "Bild" };

/** The filters the view applies, by their status-bar labels (media types first, as the bar shows them). */
export function activeFilterLabels(v: ViewState): string[] {
  const inFolders = v.mode === "source" && v.tab === "folders";
  const media = v.mode === "collection" || inFolders ? mediaTypeNames.filter((k) => v.mediaTypeMarks[k] === "filter").map((k) => mediaLabels[k]) : [];
  const aspects = inFolders && v.activeFolderPath !== null ? aspectRatioNames.filter((k) => v.aspectMarks[k] === "filter") : [];
  return [...media, ...aspects];
}

function quotedList(labels: string[]): string {
  const q = labels.map((l) => `„${l}“`);
  return q.length < 2 ? q.join("") : `${q.slice(0, -1).join(", ")} und ${q[q.length - 1]}`;
}

function hasChildFolder(folders: readonly FolderNode[], path: string): boolean {
  const prefix = path.endsWith("/") ? path : `${path}/`;
  return folders.some((f) => f.path !== path && f.path.startsWith(prefix));
}

export function emptyState(
  v: ViewState,
  nav: {
    searchInput: string; catalogueCount: number | null; nodes: readonly CollectionNode[]; folders: readonly FolderNode[];
    /** The core's refusal of the view's search, when it refused it. */
    viewError?: string | null;
  },
  primaryLabel: string,
): EmptyState {
  const filters = activeFilterLabels(v);
  const one = filters.length === 1;
  const searching = nav.searchInput !== "";
  if (!searching && (nav.catalogueCount ?? 0) === 0)
    return {
      heading: "Der Katalog ist noch leer",
      text: "Wähle einen vorhandenen Medienordner. Die Originaldateien werden nur gelesen und bleiben an ihrem Platz.",
      addFolder: true,
    };
  if (searching && nav.viewError) return { heading: "Suche nicht lesbar", text: nav.viewError, addFolder: false };
  if (searching) {
    const active = filters.length === 0 ? "" : ` ${one ? "Aktiver Filter" : "Aktive Filter"}: ${quotedList(filters)}.`;
    return { heading: "Keine Treffer", text: `Versuche einen anderen Suchbegriff.${active}`, addFolder: false };
  }
  if (filters.length > 0) {
    const where = v.mode === "collection" ? "in dieser Ansicht" : v.includeSubfolders ? "in diesem Ordner und seinen Unterordnern" : "direkt in diesem Ordner";
    return {
      heading: "Keine Treffer",
      text:
        `Kein Medium ${where} passt ${one ? "zum Filter" : "zu den Filtern"} ${quotedList(filters)}. ` +
        `${primaryLabel}-Klick auf ${one ? "den Filter" : "einen Filter"} in der Statusleiste hebt ihn auf.`,
      addFolder: false,
    };
  }
  if (v.mode === "collection") {
    if (v.mergedCollection) return { heading: "Diese Sammlungen sind leer", text: "Medien aus dem Raster auf eine Sammlung ziehen, um sie hinzuzufügen.", addFolder: false };
    if (v.activeCollectionId === null)
      return { heading: "Noch keine Medien in Sammlungen", text: "Medien aus dem Raster auf eine Sammlung ziehen, um sie hinzuzufügen.", addFolder: false };
    const hasChildren = nav.nodes.some((n) => n.parent_id === v.activeCollectionId);
    return {
      heading: "Diese Sammlung ist leer",
      text:
        hasChildren && !v.includeCollectionSubfolders
          ? "Sie enthält selbst keine Medien. Mit Untersammlungen an zeigt auch die Medien ihrer Untersammlungen."
          : "Medien aus dem Raster auf die Sammlung ziehen, um sie hinzuzufügen.",
      addFolder: false,
    };
  }
  switch (v.tab) {
    case "folders":
      if (v.activeFolderPath === "__catalog_trash__") return { heading: "Der Papierkorb ist leer", text: "Hier erscheinen Dateien, die Lumarko in den Papierkorb gelegt hat.", addFolder: false };
      if (v.activeFolderPath !== null && !v.includeSubfolders && hasChildFolder(nav.folders, v.activeFolderPath))
        return { heading: "Keine Medien direkt in diesem Ordner", text: "Mit Unterordnern an zeigt auch die Medien seiner Unterordner.", addFolder: false };
      return { heading: v.activeFolderPath === null ? "Keine Medien" : "Dieser Ordner enthält keine Medien", text: "", addFolder: false };
    case "time":
      return { heading: "Keine Medien in diesem Zeitraum", text: "", addFolder: false };
    case "places":
      return { heading: "Keine Medien an diesem Ort", text: "", addFolder: false };
    case "selection":
      return { heading: "Keine Auswahl", text: "Ausgewählte Medien erscheinen hier als eigene Sicht.", addFolder: false };
    default:
      return { heading: "Keine Treffer", text: "", addFolder: false };
  }
}
