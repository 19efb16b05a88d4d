// Actions on the files and their catalogue entries: removal from the catalogue or a collection,
// the recycle bin, renaming, and copying names, data or the file itself.
import { errorText, type AssetCatalogSnapshot } from "../api/client";
import type { AssetFileMove } from "../api/types";
import { texts, type ActionAsset, type ActionContext, type AssetRecord } from "./actionContext";
import { assetDataText, countOf, countText, plural, type AssetRecordForText } from "./format";
import { mediaTypeOf } from "./grid";
import { viewScope } from "./scope";
import { thumbnailCache } from "./thumbnails";
import { collectionReload } from "./viewActions";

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
/** The question before the recycle bin, in one number throughout. */
export function trashQuestion(n: number): { title: string; message: string; confirmLabel: string } {
  const many = n !== 1;
  return {
    title: `${countOf(n, "Datei", "Dateien")} in Papierkorb legen?`,
    message: many
      ? "Die ausgewählten Dateien werden von der Platte entfernt. Lokal bleiben sie mit ihren Katalogdaten unter „Papierkorb“ " +
        "sichtbar und können im Dateimanager-Papierkorb wiederhergestellt werden; auf Netzwerkvolumes ist das Löschen endgültig. " +
        "Nicht mehr vorhandene Dateien werden nur aus dem Katalog entfernt."
      : "Die ausgewählte Datei wird von der Platte entfernt. Lokal bleibt sie mit ihren Katalogdaten unter „Papierkorb“ " +
        "sichtbar und kann im Dateimanager-Papierkorb wiederhergestellt werden; auf Netzwerkvolumes ist das Löschen endgültig. " +
        "Ist die Datei nicht mehr vorhanden, wird sie nur aus dem Katalog entfernt.",
    confirmLabel: many ? "Dateien entfernen" : "Datei entfernen",
  };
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
/** Changes to files and entries; catalogue removal, renaming and collection removal can be undone. */
export function createFileActions(c: ActionContext) {
  const { d, client, store, history, status, clipboard, refreshQuietly, setSelection } = c;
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
    store.set({ confirm: { ...trashQuestion(distinct.length), danger: true, onConfirm: () => void trash(distinct) } });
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

  return { removeFromCatalog, confirmTrash, restoreTrashed, rename, renameTo, copyText, copyFile, removeFromCollection };
}
