// What the main view does when a menu asks it to act on assets: catalogue removal, recycle bin,
// renaming, name variants, similar images, copy texts, source folder, previews, editor data,
// collection removal and the current medium. Pure functions over the store and the typed client.
import { errorText, type AssetCatalogSnapshot, type Client } from "../api/client";
import type { AssetFileMove, EditorPreparationStatus } from "../api/types";
import { assetDataText, countText, type AssetRecordForText, plural } from "./format";
import type { MainStore } from "./mainState";
import { viewScope, type ViewState } from "./scope";
import { writeSetting, type KeyValueStorage } from "./settings";
import { mediaTypeOf } from "./grid";
import { thumbnailCache } from "./thumbnails";
import type { UndoHistory } from "./undo";
import { collectionReload, dayKeyOf, deepestFolderFor, writeSelection } from "./viewActions";
import { insideFolder, switchTab } from "./viewState";
import { placeKeyFromParts } from "./placeKeys";

export { placeKeyFromParts };

export interface AssetActionDeps {
  client: Client;
  store: MainStore;
  history: UndoHistory;
  local: KeyValueStorage | null;
  session: KeyValueStorage | null;
  showStatus: (text: string) => void;
  showMessage: (text: string) => void;
  /** The refresh sequence; its failure is the caller's to show. */
  refresh: () => Promise<void>;
  /** Writes a text, or a text still being loaded, to the clipboard. */
  clipboard?: (text: string | Promise<string>) => Promise<void>;
  setTimeout?: (fn: () => void, ms: number) => unknown;
  clearTimeout?: (t: unknown) => void;
  /** Assets left the collection: the list player drops them from its playlist. */
  tracksDropped?: (ids: number[]) => void;
}

/** The least an action needs of an asset. */
export interface ActionAsset {
  id: number;
  filename: string;
  path: string;
  extension?: string | null;
}

export const similarRepeatMs = 220;
export const similarLimit = 1000;
export const minSimilarDistance = 8;
export const maxSimilarDistance = 48;
export const defaultSimilarDistance = 26;

export const texts = {
  previewRefreshRunning: "Eine Vorschau-Aktualisierung läuft bereits.",
  emptyName: "Bitte einen Dateinamen eingeben.",
  notInSourceTree: "Ordner ist nicht im Source-Baum",
  noConcreteCollection: "Bitte zuerst eine konkrete Sammlung auswählen",
  notInCollection: "Auswahl ist nicht in dieser Sammlung",
  noCurrent: "Kein aktuelles Medium vorhanden.",
  currentGone: "Das aktuelle Medium ist nicht mehr im Katalog.",
  currentNoDate: "Für dieses Medium ist kein Datum verfügbar.",
  currentNoPlace: "Für dieses Medium ist kein Ort verfügbar.",
  noTagChange: "Keine Tag-Änderung erkannt",
  tagRemoveAndAdd: "Löschen + Ergänzen in einem Schritt nicht möglich",
  addressNotSaved: "Die Adresse konnte nicht gespeichert werden. Bitte erneut versuchen.",
  nothingToCopy: "Kein aktuelles Medium zum Kopieren vorhanden.",
} as const;

/** Keywords of a text: split at ",", ";" and line breaks, trimmed, repeats (in any case) dropped. */
export function keywordList(text: string): string[] {
  const seen = new Set<string>();
  const out: string[] = [];
  for (const raw of text.split(/[,;\r\n]/)) {
    const word = raw.trim();
    const low = word.toLowerCase();
    if (!word || seen.has(low)) continue;
    seen.add(low);
    out.push(word);
  }
  return out;
}

/** What changing a keyword text from `before` to `after` asks of the core, or the refusal. */
export function keywordChange(before: string, after: string):
  | { previous: string; replacement: string; label: string }
  | { refusal: string } {
  const old = keywordList(before);
  const next = keywordList(after);
  const lower = (l: string[]) => new Set(l.map((w) => w.toLowerCase()));
  const oldSet = lower(old);
  const nextSet = lower(next);
  const removed = old.filter((w) => !nextSet.has(w.toLowerCase()));
  const added = next.filter((w) => !oldSet.has(w.toLowerCase()));
  if (removed.length === 0 && added.length === 0) return { refusal: texts.noTagChange };
  if (removed.length > 0 && added.length > 0 && !(removed.length === 1 && added.length === 1))
    return { refusal: texts.tagRemoveAndAdd };
  const label = removed.length === 1 && added.length === 1 ? "Schlagwort geändert" : added.length === 0 ? "Schlagworte entfernt" : "Schlagworte ergänzt";
  return { previous: removed.join(", "), replacement: added.join(", "), label };
}


/** The file name without its extension: the part before the last "." unless that is the first character. */
export function nameWithoutExtension(filename: string): string {
  const dot = filename.lastIndexOf(".");
  return dot > 0 ? filename.slice(0, dot) : filename;
}

/** The extension with its dot, or "" when the name has none. */
export function extensionWithDot(filename: string): string {
  const dot = filename.lastIndexOf(".");
  return dot > 0 ? filename.slice(dot) : "";
}

/**
 * The new file name of a rename: the typed stem and the file's own extension; a typed name that
 * already ends with that extension (in any letter case) is taken as it was typed.
 */
export function renamedFileName(typed: string, filename: string): string {
  const name = typed.trim();
  const ext = extensionWithDot(filename);
  if (ext !== "" && name.length > ext.length && name.toLowerCase().endsWith(ext.toLowerCase())) return name;
  return name + ext;
}

const variantPrefix = /^(?:resized|resize|scaled|export|copy|kopie|bearbeitet|edited)(?=[\s_-]|$)[\s_-]*/i;

/** The search text of a name-variant search: the stem without a leading "kopie_", "edited-" … */
export function nameVariantText(filename: string): string {
  return nameWithoutExtension(filename).replace(variantPrefix, "");
}

/** Rounds and clamps a typed threshold; null when it is no number. */
export function clampSimilarDistance(raw: string | number): number | null {
  const n = typeof raw === "number" ? raw : Number(String(raw).trim() === "" ? NaN : raw);
  if (!Number.isFinite(n)) return null;
  return Math.max(minSimilarDistance, Math.min(maxSimilarDistance, Math.round(n)));
}

/**
 * The threshold a typed text stands for once the field is left or Enter is pressed, moved by
 * `step` for the arrow keys; text that is no number keeps the current threshold.
 */
export function committedSimilarDistance(text: string, current: number, step = 0): number {
  const typed = clampSimilarDistance(text);
  return clampSimilarDistance((typed === null ? current : Number(String(text).trim())) + step) ?? current;
}

/** Views in which more than one asset can be selected. */
export function isMultiSelectionView(v: ViewState): boolean {
  if (v.mode === "collection") return true;
  if (v.tab === "search") return v.searchResults !== null;
  return v.tab === "folders" || v.tab === "time" || v.tab === "selection";
}

/** The assets an action on A works on: the selection when A is selected in a multi-selection view, else A. */
export function targetsFor(v: ViewState, id: number): number[] {
  return isMultiSelectionView(v) && v.selection.includes(id) ? [...v.selection] : [id];
}

/** The place key the place tree uses for an asset, or null. */
export function placeKeyOf(a: { location_name?: string | null; location_address?: string | null }): string | null {
  const name = (a.location_name ?? "").trim();
  const address = a.location_address ?? "";
  if (name) return placeKeyFromParts(name.split(",").reverse());
  if (address.includes("›")) return placeKeyFromParts(address.split("›"));
  if (address.includes(",")) return placeKeyFromParts([address.slice(address.lastIndexOf(",") + 1)]);
  return placeKeyFromParts([address]);
}

interface AssetRecord extends AssetRecordForText {
  id: number;
  filename: string;
  path: string;
  location_name?: string | null;
  location_address?: string | null;
}

export type CopyKind = "name" | "filename" | "path" | "data";

/**
 * The web view allows clipboard writes only while the click that asked for them is current, so
 * a text that is still loading goes in as a pending clipboard item instead of being awaited.
 */
export async function writeClipboard(text: string | Promise<string>): Promise<void> {
  if (typeof text === "string") return navigator.clipboard.writeText(text);
  if (typeof ClipboardItem !== "undefined" && navigator.clipboard.write) {
    const blob = text.then((t) => new Blob([t], { type: "text/plain" }));
    return navigator.clipboard.write([new ClipboardItem({ "text/plain": blob })]);
  }
  return navigator.clipboard.writeText(await text);
}

export function createAssetActions(d: AssetActionDeps) {
  const { client, store, history } = d;
  const later = d.setTimeout ?? ((fn: () => void, ms: number) => setTimeout(fn, ms));
  const cancel = d.clearTimeout ?? ((t: unknown) => clearTimeout(t as ReturnType<typeof setTimeout>));
  const clipboard = d.clipboard ?? writeClipboard;
  const status = d.showStatus;
  const refreshQuietly = async () => {
    try {
      await d.refresh();
    } catch (e) {
      status(errorText(e));
    }
  };
  const setView = (patch: Partial<ViewState>) => store.set((s) => ({ view: { ...s.view, ...patch } }));
  // The session copy is written after the frame: a large selection takes long to store, and
  // leaving the page writes the latest one anyway.
  let selectionWrite: ReturnType<typeof setTimeout> | undefined;
  const setSelection = (ids: number[], extra: Partial<ViewState> = {}) => {
    setView({ selection: ids, ...extra });
    clearTimeout(selectionWrite);
    selectionWrite = setTimeout(() => writeSelection(d.session, ids), 0);
  };

  let previewStop = false;
  let similarTimer: unknown = null;

  /** Inverts the selection within the view's assets; focus and anchor go to the first asset. */
  async function invertSelection() {
    const { view } = store.get();
    try {
      const listed = await client.listAssetIds(view.query, viewScope(view), "");
      const inView = new Set(listed);
      const before = view.selection;
      const selected = new Set(before);
      const next = [...before.filter((id) => !inView.has(id)), ...listed.filter((id) => !selected.has(id))];
      const focus = listed.length > 0 ? 0 : null;
      const apply = (ids: number[]) => setSelection(ids, { focusedIndex: focus, anchor: focus });
      store.set({ similarAnchor: null });
      apply(next);
      history.push({
        label: "Auswahl umgekehrt",
        undo: () => {
          apply(before);
          status(`Auswahl wiederhergestellt: ${countText(before.length)} ${plural(before.length, "Medium", "Medien")}`);
        },
        redo: () => {
          apply(next);
          status(`Auswahl wiederhergestellt: ${countText(next.length)} ${plural(next.length, "Medium", "Medien")}`);
        },
      });
    } catch (e) {
      status(errorText(e));
    }
  }

  /** The targets of an action meant for no asset: the selection, else the focused asset. */
  async function currentTargets(): Promise<number[]> {
    const { view } = store.get();
    if (isMultiSelectionView(view) && view.selection.length > 0) return [...view.selection];
    if (view.focusedIndex === null) return [];
    const items = await client.listAssets(view.focusedIndex, 1, view.query, viewScope(view), view.sort);
    return items[0] ? [items[0].id] : [];
  }

  /** Selects every asset of the view; focus and anchor go to the first one. */
  async function selectAll() {
    const { view } = store.get();
    try {
      const listed = await client.listAssetIds(view.query, viewScope(view), "");
      const before = view.selection;
      const focus = listed.length > 0 ? 0 : null;
      const apply = (ids: number[]) => setSelection(ids, { focusedIndex: focus, anchor: focus });
      store.set({ similarAnchor: null });
      apply(listed);
      history.push({
        label: "Sichtbare Medien ausgewählt",
        undo: () => apply(before),
        redo: () => apply(listed),
      });
    } catch (e) {
      status(errorText(e));
    }
  }

  /** Clears the selection, its anchor and the similar-search anchor. */
  function clearSelection() {
    const { view } = store.get();
    const before = view.selection;
    const anchor = view.anchor;
    store.set({ similarAnchor: null });
    setSelection([], { anchor: null });
    history.push({
      label: "Auswahl gelöscht",
      undo: () => setSelection(before, { anchor }),
      redo: () => setSelection([], { anchor: null }),
    });
  }

  async function removeFromCatalog(ids: number[]) {
    const distinct = [...new Set(ids)];
    if (distinct.length === 0) return;
    const n = distinct.length;
    status(`${countText(n)} ${plural(n, "Datei wird", "Dateien werden")} aus dem Katalog entfernt …`);
    let snapshots: AssetCatalogSnapshot[];
    try {
      snapshots = await client.removeAssetsFromCatalog(distinct);
    } catch (e) {
      status(errorText(e));
      return;
    }
    setSelection([]);
    const missing = n - snapshots.length;
    const suffix =
      missing > 0 ? ` · ${countText(missing)} ${plural(missing, "Eintrag war", "Einträge waren")} bereits nicht mehr im Katalog` : "";
    if (snapshots.length > 0) {
      const removed = snapshots.length;
      history.push({
        label: `${countText(removed)} ${plural(removed, "Datei", "Dateien")} aus Katalog entfernt${suffix}`,
        undo: async () => {
          await client.restoreAssetsToCatalog(snapshots);
          await d.refresh();
        },
        redo: async () => {
          await client.removeAssetsFromCatalog(snapshots.map((s) => s.id));
          await d.refresh();
        },
      });
    } else {
      status(`Auswahl bereinigt${suffix}`);
    }
    await refreshQuietly();
  }

  /** Asks first (marked dangerous), then moves the files to the recycle bin. */
  function confirmTrash(ids: number[]) {
    const distinct = [...new Set(ids)];
    if (distinct.length === 0) return;
    const n = distinct.length;
    const many = n !== 1;
    store.set({
      confirm: {
        title: `${countText(n)} ${many ? "Dateien" : "Datei"} in Papierkorb legen?`,
        message:
          `Die ausgewählte${many ? "n" : ""} ${many ? "Dateien werden" : "Datei wird"} von der Platte entfernt. ` +
          "Lokal bleiben sie mit ihren Katalogdaten unter „Papierkorb“ sichtbar und können im Dateimanager-Papierkorb " +
          "wiederhergestellt werden; auf Netzwerkvolumes ist das Löschen endgültig. " +
          "Nicht mehr vorhandene Dateien werden nur aus dem Katalog entfernt.",
        confirmLabel: many ? "Dateien entfernen" : "Datei entfernen",
        danger: true,
        onConfirm: () => void trash(distinct),
      },
    });
  }

  async function trash(ids: number[]) {
    let moved: number;
    try {
      moved = await client.trashAssets(ids);
    } catch (e) {
      await refreshQuietly();
      status(errorText(e));
      return;
    }
    const gone = new Set(ids);
    setSelection(
      store.get().view.selection.filter((id) => !gone.has(id)),
      { anchor: null, focusedIndex: null },
    );
    status(`${countText(moved)} ${plural(moved, "Datei", "Dateien")} entfernt`);
    await refreshQuietly();
  }

  async function restoreTrashed(id: number) {
    try {
      await client.restoreTrashedAssets([id]);
    } catch (e) {
      status(errorText(e));
      return;
    }
    setSelection([]);
    status("Datei zurückgelegt");
    await refreshQuietly();
  }

  /** Opens the rename prompt; the extension stays as it was. */
  function rename(asset: ActionAsset) {
    store.set({
      prompt: {
        title: "Medium umbenennen",
        message: "Neuer Dateiname (die Dateiendung bleibt erhalten):",
        value: nameWithoutExtension(asset.filename),
        confirmLabel: "Umbenennen",
        onConfirm: (text) => void renameTo(asset, text),
      },
    });
  }

  async function renameTo(asset: ActionAsset, text: string) {
    const name = text.trim();
    if (!name) {
      d.showMessage(texts.emptyName);
      return;
    }
    const newName = renamedFileName(name, asset.filename);
    let move: AssetFileMove;
    try {
      move = await client.renameAssetFile(asset.id, newName);
    } catch (e) {
      d.showMessage(errorText(e));
      return;
    }
    const back: AssetFileMove = { asset_id: move.asset_id, old_path: move.new_path, new_path: move.old_path };
    history.push({
      label: `Medium umbenannt: „${asset.filename}“ → „${newName}“`,
      undo: async () => {
        await client.moveAssetFiles([back]);
        thumbnailCache.forget(asset.id);
        await d.refresh();
      },
      redo: async () => {
        await client.moveAssetFiles([move]);
        thumbnailCache.forget(asset.id);
        await d.refresh();
      },
    });
    thumbnailCache.forget(asset.id);
    store.set((s) => ({ reloadCounter: s.reloadCounter + 1 }));
    status(`Medium umbenannt: ${newName}`);
    await refreshQuietly();
  }

  function searchNameVariants(asset: ActionAsset) {
    const text = nameVariantText(asset.filename);
    store.set((s) => ({ searchInput: text, view: { ...switchTab(s.view, "search", d.local), query: text } }));
    status(`Namensvarianten suchen: ${text}`);
  }

  /** Anchors the similar search at the asset and runs it; a repeat leaves the focus alone. */
  async function findSimilar(id: number, threshold: number, repeat = false) {
    store.set({ similarAnchor: id });
    let hits;
    try {
      hits = await client.findSimilarAssets(id, threshold, similarLimit);
    } catch (e) {
      status(errorText(e));
      return;
    }
    // A newer search or a cleared anchor wins.
    if (store.get().similarAnchor !== id) return;
    const others = [...new Set(hits.map((h) => h.asset.id))].filter((x) => x !== id);
    if (others.length === 0) {
      status(`Keine ähnlichen Bilder gefunden (Schwelle ${threshold})`);
      return;
    }
    const ids = [id, ...others];
    store.set((s) => ({
      searchInput: "",
      view: {
        ...switchTab(s.view, "selection", d.local),
        query: "",
        sort: "selection_order",
        selection: ids,
        ...(repeat ? {} : { focusedIndex: 0, anchor: 0, currentAsset: id }),
      },
    }));
    writeSelection(d.session, ids);
    status(`${countText(ids.length)} ähnliche Bilder gefunden (Schwelle ${threshold})`);
  }

  /** The status bar's threshold changed: an anchored search runs again 220 ms later. */
  function similarThresholdChanged(threshold: number) {
    if (similarTimer !== null) cancel(similarTimer);
    similarTimer = later(() => {
      similarTimer = null;
      const anchor = store.get().similarAnchor;
      if (anchor !== null) void findSimilar(anchor, threshold, true);
    }, similarRepeatMs);
  }

  async function copyText(asset: ActionAsset, kind: CopyKind) {
    try {
      if (kind === "data") {
        // The write starts inside the click; the text follows once the record is loaded.
        const text = client.assetData(asset.id).then((r) => assetDataText((r as AssetRecord | null) ?? (asset as AssetRecordForText)));
        await clipboard(text);
        status("Mediendaten kopiert");
        return;
      }
      const text = kind === "name" ? nameWithoutExtension(asset.filename) : kind === "filename" ? asset.filename : asset.path;
      await clipboard(text);
      status(kind === "name" ? "Name kopiert" : kind === "filename" ? "Dateiname kopiert" : "Pfad kopiert");
    } catch (e) {
      status(errorText(e));
    }
  }

  /** Shows the asset selected in the deepest source folder that holds it. */
  async function showInSourceFolder(asset: { id: number; path: string }) {
    const folder = deepestFolderFor(asset.path, store.get().folders);
    if (folder === null) {
      status(texts.notInSourceTree);
      return;
    }
    store.set((s) => ({
      similarAnchor: null,
      searchInput: "",
      view: {
        ...s.view,
        mode: "source",
        tab: "folders",
        activeFolderPath: folder,
        activeTimeKey: null,
        activeCollectionId: null,
        mergedCollection: null,
        searchResults: null,
        query: "",
        sort: s.view.sort.startsWith("selection_order") ? "captured_desc" : s.view.sort,
        selection: [asset.id],
        currentAsset: asset.id,
      },
      // The folder tree opens down to the folder and centres its row.
      collapsedFolders: s.collapsedFolders.filter((p) => !insideFolder(folder, p)),
      folderRevealCounter: s.folderRevealCounter + 1,
    }));
    writeSetting(d.local, "lumarko-collapsed-folder-paths", JSON.stringify(store.get().collapsedFolders));
    writeSelection(d.session, [asset.id]);
    const view = store.get().view;
    try {
      const ids = await client.listAssetIds("", viewScope(view), view.sort);
      const index = ids.indexOf(asset.id);
      if (index >= 0)
        store.set((s) => ({ view: { ...s.view, focusedIndex: index, anchor: index }, revealCounter: s.revealCounter + 1 }));
    } catch (e) {
      status(errorText(e));
      return;
    }
    const node = store.get().folders.find((f) => f.path === folder);
    status(`Im Source-Ordner ausgewählt: ${node?.name || folder.split("/").filter(Boolean).pop() || folder}`);
  }

  /**
   * Renews the previews one after another until stopped; answers the number refreshed or
   * throws the text the caller shows.
   */
  async function refreshPreviews(ids: number[]): Promise<number> {
    if (store.get().work.previewRefresh !== null) throw texts.previewRefreshRunning;
    const n = ids.length;
    let processed = 0;
    let failed = 0;
    let cause: string | null = null;
    previewStop = false;
    const show = () => store.set((s) => ({ work: { ...s.work, previewRefresh: { processed, total: n, failed } } }));
    show();
    try {
      for (const id of ids) {
        if (previewStop) break;
        try {
          await client.refreshAssetPreview(id);
          thumbnailCache.forget(id);
          store.set((s) => ({ reloadCounter: s.reloadCounter + 1 }));
        } catch (e) {
          failed++;
          if (cause === null) {
            // The record only names the file in the message; without it the message names the ID.
            const record = (await client.assetData(id).catch(() => null)) as { filename?: string } | null;
            cause = record?.filename ? `${record.filename}: ${errorText(e)}` : `ID ${id}: ${errorText(e)}`;
          }
        }
        processed++;
        show();
      }
    } finally {
      store.set((s) => ({ work: { ...s.work, previewRefresh: null } }));
    }
    if (previewStop && processed < n) throw `Vorschau-Aktualisierung gestoppt: ${countText(processed)} von ${countText(n)} bearbeitet.`;
    if (failed > 0) throw `${countText(failed)} von ${countText(n)} Vorschauen fehlgeschlagen. Erste Ursache: ${cause}`;
    return n;
  }

  /** "Stoppen" of the preview-refresh panel: the current file finishes, no further one starts. */
  function stopPreviewRefresh() {
    previewStop = true;
  }

  /** Hands the assets to the editor-data preparation; answers its status reply, null on failure. */
  async function prepareEditorData(ids: number[]): Promise<EditorPreparationStatus | null> {
    try {
      return await client.prepareEditorData(ids);
    } catch (e) {
      status(errorText(e));
      return null;
    }
  }

  async function removeFromCollection(ids: number[]) {
    const { view } = store.get();
    const nodeId = view.mode === "collection" && view.mergedCollection === null ? view.activeCollectionId : null;
    if (nodeId === null) {
      status(texts.noConcreteCollection);
      return;
    }
    try {
      const order = await client.listCollectionAssetOrder(nodeId);
      const inOrder = new Set(order);
      const removed = [...new Set(ids)].filter((id) => inOrder.has(id));
      if (removed.length === 0) {
        status(texts.notInCollection);
        return;
      }
      await client.removeAssetsFromCollection(nodeId, removed);
      d.tracksDropped?.(removed);
      const n = removed.length;
      history.push({
        label: `${countText(n)} ${plural(n, "Medium", "Medien")} aus Sammlung entfernt`,
        undo: async () => {
          await client.addAssetsToCollection(nodeId, removed);
          await client.setCollectionAssetOrder(nodeId, order);
          await collectionReload(client, store, true);
        },
        redo: async () => {
          await client.removeAssetsFromCollection(nodeId, removed);
          await collectionReload(client, store, true);
        },
      });
      setSelection([]);
      await collectionReload(client, store, true);
    } catch (e) {
      status(errorText(e));
    }
  }

  /** "Aktuell": finds the current medium in the grid, or brings the view to it. */
  async function showCurrentMedium() {
    const { view } = store.get();
    try {
      let id = view.currentAsset;
      if (id === null && view.focusedIndex !== null) {
        const items = await client.listAssets(view.focusedIndex, 1, view.query, viewScope(view), view.sort);
        id = items[0]?.id ?? null;
      }
      if (id === null) {
        status(texts.noCurrent);
        return;
      }
      const listed = await client.listAssetIds(view.query, viewScope(view), view.sort);
      const index = listed.indexOf(id);
      if (index >= 0) {
        store.set((s) => ({
          view: { ...s.view, currentAsset: id, focusedIndex: index, anchor: index },
          revealCounter: s.revealCounter + 1,
        }));
        status("Aktuelles Medium im Raster markiert.");
        return;
      }
      const asset: AssetRecord | null = await client.assetData(id);
      if (!asset) {
        status(texts.currentGone);
        return;
      }
      store.set((s) => ({ assetToReveal: asset.id, searchInput: "", view: { ...s.view, query: "", selection: [asset.id] } }));
      writeSelection(d.session, [asset.id]);
      if (view.mode === "source" && view.tab === "time") {
        const day = dayKeyOf(asset);
        if (!day) {
          status(texts.currentNoDate);
          return;
        }
        setView({ activeTimeKey: day, sort: "captured_asc" });
        status("Aktuelles Medium im Zeitraster angezeigt.");
        return;
      }
      if (view.mode === "source" && view.tab === "places") {
        const place = placeKeyOf(asset);
        if (!place) {
          status(texts.currentNoPlace);
          return;
        }
        setView({ activeLocationKey: place });
        status("Aktuelles Medium im Ortsraster angezeigt.");
        return;
      }
      await showInSourceFolder(asset);
    } catch (e) {
      status(errorText(e));
    }
  }

  /** The selection when not empty, else the asset, else nothing. */
  const metadataTargets = (id: number | null) => {
    const sel = store.get().view.selection;
    return sel.length > 0 ? [...sel] : id === null ? [] : [id];
  };
  const bumpReload = () => store.set((s) => ({ reloadCounter: s.reloadCounter + 1 }));
  const media = (n: number) => `${countText(n)} ${plural(n, "Medium", "Medien")}`;

  /** Rates the current asset, or the whole selection when it is selected among others. */
  async function setRating(rating: number) {
    const { view } = store.get();
    const id = view.currentAsset;
    if (id === null) return;
    const ids = view.selection.includes(id) && view.selection.length > 1 ? [...view.selection] : [id];
    try {
      const records = (await Promise.all(ids.map((x) => client.assetData(x)))) as ({ id: number; rating?: number | null; is_device_item?: boolean } | null)[];
      const changed = records.filter((r): r is { id: number; rating?: number | null } => !!r && !r.is_device_item && (r.rating ?? 0) !== rating);
      if (changed.length === 0) return;
      const old = changed.map((r) => ({ id: r.id, rating: r.rating ?? 0 }));
      const apply = async (values: { id: number; rating: number }[]) => {
        for (const v of values) await client.setRating(v.id, v.rating);
        bumpReload();
      };
      await apply(old.map((o) => ({ id: o.id, rating })));
      history.push({
        label: old.length === 1 ? `Bewertung geändert: ${old[0].rating} → ${rating}` : `Bewertung für ${countText(old.length)} Dateien geändert`,
        undo: () => apply(old),
        redo: () => apply(old.map((o) => ({ id: o.id, rating }))),
      });
    } catch (e) {
      status(errorText(e));
    }
  }

  /** Turns the targets a quarter left or right, one after another under a busy overlay. */
  async function rotate(ids: number[], direction: "left" | "right") {
    if (ids.length === 0) return;
    const n = ids.length;
    store.set({ busyText: n === 1 ? "Bild wird gedreht" : `${countText(n)} Bilder werden gedreht` });
    try {
      for (const id of ids) {
        await client.rotateAsset(id, direction);
        thumbnailCache.forget(id);
      }
    } catch (e) {
      status(errorText(e));
      return;
    } finally {
      store.set({ busyText: null });
      bumpReload();
    }
    status(`${countText(n)} ${plural(n, "Bild", "Bilder")} gedreht`);
  }

  async function keywordUndo(ids: number[], label: string, change: () => Promise<unknown>) {
    try {
      const snapshots = await client.assetKeywordSnapshots(ids);
      await change();
      bumpReload();
      history.push({
        label,
        undo: async () => {
          await client.restoreAssetKeywordSnapshots(snapshots);
          bumpReload();
        },
        redo: async () => {
          await change();
          bumpReload();
        },
      });
      status(`${label}: ${media(ids.length)}`);
    } catch (e) {
      status(errorText(e));
    }
  }

  /** Sets or appends keywords on the metadata targets of the asset. */
  async function setKeywords(id: number | null, keywords: string, append: boolean) {
    const ids = metadataTargets(id);
    if (ids.length === 0) return;
    await keywordUndo(ids, append ? "Schlagworte ergänzt" : "Schlagworte ersetzt", () => client.setAssetKeywords(ids, keywords, append));
  }

  /** Applies the edit of a keyword text as one replacement, removal or addition. */
  async function changeKeywords(id: number | null, before: string, after: string) {
    const ids = metadataTargets(id);
    if (ids.length === 0) return;
    const change = keywordChange(before, after);
    if ("refusal" in change) {
      status(change.refusal);
      return;
    }
    await keywordUndo(ids, change.label, () => client.modifyAssetKeywords(ids, change.previous, change.replacement));
  }

  const reloadPlaces = async () => {
    const [places, buckets] = await Promise.all([client.listManualLocations(), client.listLocationBuckets()]);
    store.set({ savedPlaces: places, locationBuckets: buckets });
  };

  /** Writes an address; rejects with the shown text so the info panel can keep its field. */
  async function setAddress(id: number | null, address: string, given?: number[]) {
    const { view } = store.get();
    const ids = given ?? (id !== null && !view.selection.includes(id) ? [id] : metadataTargets(id));
    if (ids.length === 0) return;
    try {
      await client.setAssetLocationAddresses(ids, address);
      if (id !== null && ids.includes(id)) {
        const record = await client.assetData(id);
        if ((record?.location_address ?? "").trim() !== address.trim()) throw texts.addressNotSaved;
      }
      bumpReload();
      await reloadPlaces();
      status(`${address.trim() ? "Adresse gespeichert" : "Adresse entfernt"}: ${media(ids.length)}`);
    } catch (e) {
      status(errorText(e));
      throw e;
    }
  }

  async function preparePlace(name: string) {
    const n = name.trim();
    if (!n) return;
    try {
      await client.createManualLocation(n);
      await reloadPlaces();
      status(`Ort vorbereitet: ${n}`);
    } catch (e) {
      status(errorText(e));
    }
  }

  async function renamePlace(previous: string, replacement: string) {
    const n = replacement.trim();
    if (!n || n === previous) return;
    try {
      await client.renameManualLocation(previous, n);
      await reloadPlaces();
    } catch (e) {
      status(errorText(e));
    }
  }

  async function setManualDate(id: number | null, date: string) {
    const ids = metadataTargets(id);
    if (ids.length === 0) return;
    try {
      await client.setAssetManualDate(ids, date);
      bumpReload();
      status(`Datum gespeichert: ${media(ids.length)}`);
    } catch (e) {
      status(errorText(e));
    }
  }

  async function setAudioTag(ids: number[], field: string, value: string) {
    if (ids.length === 0) return;
    try {
      await client.setAudioMetadata(ids, field, value);
      bumpReload();
      status(`Audio-Tag gespeichert: ${countText(ids.length)} Titel`);
    } catch (e) {
      status(errorText(e));
    }
  }

  /** Copies the file of the focused asset to the clipboard. */
  async function copyFile() {
    const { view } = store.get();
    try {
      let asset: { id: number; extension?: string | null } | null = null;
      if (view.focusedIndex !== null)
        asset = (await client.listAssets(view.focusedIndex, 1, view.query, viewScope(view), view.sort))[0] ?? null;
      if (!asset) {
        status(texts.nothingToCopy);
        return;
      }
      await client.copyAssetFile(asset.id);
      status(mediaTypeOf(asset.extension) === "audio" ? "Audio kopiert" : "Medium kopiert");
    } catch (e) {
      status(errorText(e));
    }
  }

  let panoramaRequest = 0;
  /** Highlights the panorama sources of the asset, or clears a highlight already shown. */
  async function togglePanoramaSources(id: number | null) {
    const request = ++panoramaRequest;
    if (store.get().panoramaHighlight !== null || id === null) {
      store.set({ panoramaHighlight: null });
      return;
    }
    try {
      const ids = await client.panoramaSourceAssetIds(id);
      if (request === panoramaRequest) store.set({ panoramaHighlight: ids });
    } catch (e) {
      if (request !== panoramaRequest) return;
      store.set({ panoramaHighlight: null });
      status(errorText(e));
    }
  }

  return {
    setRating,
    rotate,
    setKeywords,
    changeKeywords,
    setAddress,
    preparePlace,
    renamePlace,
    setManualDate,
    setAudioTag,
    copyFile,
    togglePanoramaSources,
    invertSelection,
    selectAll,
    clearSelection,
    currentTargets,
    removeFromCatalog,
    confirmTrash,
    restoreTrashed,
    rename,
    renameTo,
    searchNameVariants,
    findSimilar,
    similarThresholdChanged,
    copyText,
    showInSourceFolder,
    refreshPreviews,
    stopPreviewRefresh,
    prepareEditorData,
    removeFromCollection,
    showCurrentMedium,
  };
}

export type AssetActions = ReturnType<typeof createAssetActions>;
