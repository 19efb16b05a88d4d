// What a drop of grid assets does: add them to a collection, move their files into a folder
// (with the name-conflict questions), or change the own order of the collection or folder.
import { errorText, type Client } from "../api/client";
import type { AssetFileMove, AssetScope, MoveAction, ResolvedFolderMove } from "../api/types";
import { subcollectionOrderText, type DropTarget } from "./dragTargets";
import { countText, countOf } from "./format";
import type { ConfirmRequest, MainStore } from "./mainState";
import { viewScope } from "./scope";
import type { KeyValueStorage } from "./settings";
import { refreshSequence } from "./startup";
import type { UndoHistory } from "./undo";
import { collectionReload, setSort } from "./viewActions";
import { activateFolder } from "./viewState";

export interface DropDeps {
  client: Client;
  store: MainStore;
  history: UndoHistory;
  storage: KeyValueStorage | null;
  showStatus: (text: string) => void;
  showMessage: (text: string) => void;
  /** The busy overlay of a running move; null hides it. */
  setMoveOverlay?: (text: string | null) => void;
  nextFrame?: () => Promise<void>;
}

export function dropAssets(deps: DropDeps, ids: number[], target: DropTarget): Promise<void> {
  if (!target || ids.length === 0) return Promise.resolve();
  if (target.kind === "collection") return addAssetsToCollection(deps, target.collectionId, ids);
  if (target.kind === "folder") return moveAssetsIntoFolder(deps, ids, target.folderPath);
  if (target.kind === "refused") {
    deps.showStatus(target.reason);
    return Promise.resolve();
  }
  return reorderOwnOrder(deps, ids, target.assetId, target.placeAfter);
}

export const collectionScope = (id: number, includeSubfolders = true): AssetScope => ({
  collectionId: id, collectionAll: false, folderPath: null, includeSubfolders, timeKey: null, assetIds: null,
});

function collectionName(store: MainStore, id: number): string {
  return store.get().nodes.find((n) => n.id === id)?.name ?? "Sammlung";
}

export async function addAssetsToCollection(deps: DropDeps, nodeId: number, ids: number[]) {
  const { client, store, history, showStatus } = deps;
  const name = collectionName(store, nodeId);
  const inCollectionView = () => store.get().view.mode === "collection";
  const reload = () => collectionReload(client, store, inCollectionView());
  try {
    const reachable = new Set(await client.listAssetIds("", collectionScope(nodeId), "manual"));
    const added = await client.addAssetsToCollection(nodeId, ids);
    const fresh = ids.filter((id) => !reachable.has(id));
    if (fresh.length > 0)
      history.push({
        label: `${countOf(fresh.length, "Medium", "Medien")} zu „${name}“ hinzugefügt`,
        undo: async () => {
          await client.removeAssetsFromCollection(nodeId, fresh);
          await reload();
        },
        redo: async () => {
          await client.addAssetsToCollection(nodeId, fresh);
          await reload();
        },
      });
    showStatus(added > 0 ? `${countOf(added, "Medium", "Medien")} zu „${name}“ hinzugefügt` : `Die Medien sind bereits in „${name}“`);
    await reload();
  } catch (e) {
    showStatus(errorText(e));
  }
}

export async function reorderOwnOrder(deps: DropDeps, ids: number[], targetAssetId: number, placeAfter: boolean) {
  const { client, store, history, storage, showStatus, showMessage } = deps;
  const refresh = () => refreshSequence(client, store, showMessage);
  const v = store.get().view;
  try {
    if (v.mode === "source" && v.tab === "folders" && v.activeFolderPath !== null) {
      const folder = v.activeFolderPath;
      const sub = v.includeSubfolders;
      const before = await client.listFolderAssetOrder(folder, sub);
      const initial = v.sort !== "manual" ? await client.listAssetIds(v.query, viewScope(v), v.sort) : null;
      await client.reorderFolderAssets(folder, ids, targetAssetId, placeAfter, sub, initial);
      setSort(store, storage, "manual");
      const after = await client.listFolderAssetOrder(folder, sub);
      history.push({
        label: "Eigene Reihenfolge geändert",
        undo: async () => {
          await client.setFolderAssetOrder(folder, before);
          await refresh();
        },
        redo: async () => {
          await client.setFolderAssetOrder(folder, after);
          await refresh();
        },
      });
      store.set((s) => ({ view: { ...s.view, selection: [...ids], currentAsset: ids[0] }, assetToReveal: ids[0] }));
      showStatus("Eigene Reihenfolge gespeichert");
      await refresh();
      return;
    }
    if (v.mode === "collection" && v.activeCollectionId !== null && !v.mergedCollection) {
      const nodeId = v.activeCollectionId;
      // The own order is the collection's own members, without its subcollections; the view stays
      // as the user set it and shows the subcollections' members after them.
      const before = await client.listCollectionAssetOrder(nodeId);
      const own = new Set(before);
      if (!own.has(targetAssetId) || ids.some((id) => !own.has(id))) {
        showStatus(subcollectionOrderText);
        return;
      }
      if (v.sort !== "manual") {
        const shown = await client.listAssetIds(v.query, { ...viewScope(v), ...collectionScope(nodeId, false) }, v.sort);
        await client.setCollectionAssetOrder(nodeId, shown);
        setSort(store, storage, "manual");
      }
      await client.reorderAssets(nodeId, ids, targetAssetId, placeAfter);
      const after = await client.listCollectionAssetOrder(nodeId);
      history.push({
        label: "Reihenfolge geändert",
        undo: async () => {
          await client.setCollectionAssetOrder(nodeId, before);
          await refresh();
        },
        redo: async () => {
          await client.setCollectionAssetOrder(nodeId, after);
          await refresh();
        },
      });
      showStatus("Reihenfolge gespeichert");
      await refresh();
    }
  } catch (e) {
    showMessage(errorText(e));
  }
}

export const moveOverlayDelayMs = 500;
let moveRunning = false;

/** Asks how to resolve a name conflict; null ends the move. */
function askConflict(deps: DropDeps, i: number, n: number, r: ResolvedFolderMove, applyToAll: (all: boolean) => void): Promise<MoveAction | null> {
  return new Promise((resolve) => {
    const request: ConfirmRequest = {
      title: "Datei im Ziel bereits vorhanden",
      message:
        `Datei ${countText(i)} von ${countText(n)}\n\nQuelle: ${r.source}\n\nZiel: ${r.destination}\n\n` +
        "Überspringen lässt die Quelle liegen. Beide behalten ergänzt eine freie Nummer am Dateinamen. Ersetzen überschreibt die bisherige Zieldatei endgültig und kann nicht rückgängig gemacht werden. Abbrechen beendet den restlichen Vorgang; bereits verschobene Dateien bleiben am Ziel.",
      cancelLabel: "Vorgang abbrechen",
      onCancel: () => answer(null),
      alternateLabel: "Überspringen",
      onAlternate: () => answer("skip"),
      extraLabel: "Ersetzen",
      onExtra: () => answer("replace"),
      confirmLabel: "Beide behalten",
      onConfirm: () => answer("keep_both"),
      onApplyToAll: applyToAll,
    };
    // Another question replacing this one ends the move as a cancel would.
    const unsubscribe = deps.store.subscribe(() => {
      const open = deps.store.get().confirm;
      if (open !== request && open !== null) answer(null);
    });
    const answer = (choice: MoveAction | null) => {
      unsubscribe();
      resolve(choice);
    };
    deps.store.set({ confirm: request });
  });
}

/** Moves the files of catalogued assets into a source folder, one after another. */
export function moveAssetsIntoFolder(deps: DropDeps, assetIds: number[], folder: string) {
  return moveIntoFolder(deps, [...new Set(assetIds)], folder);
}

/**
 * Files dropped from the file manager: after a confirmation they are moved into the source
 * folder and taken into the catalogue.
 */
export function moveExternalFilesIntoFolder(deps: DropDeps, paths: string[], folder: string, folderLabel: string) {
  if (moveRunning) return;
  const items = [...new Set(paths)];
  if (items.length === 0) return;
  const n = items.length;
  deps.store.set({
    confirm: {
      title: "Dateien in Ordner verschieben",
      message: `${countOf(n, "Datei wird", "Dateien werden")} im Dateimanager nach „${folderLabel}“ verschoben und anschließend in den Katalog aufgenommen. Bei gleichnamigen Zieldateien wählen Sie Überspringen, Ersetzen oder Beide behalten.`,
      confirmLabel: "Verschieben und importieren",
      danger: true,
      onConfirm: () => void moveIntoFolder(deps, items, folder),
    },
  });
}

async function moveIntoFolder(deps: DropDeps, items: (number | string)[], folder: string) {
  if (moveRunning) return;
  moveRunning = true;
  const { client, store, history, storage, showStatus, showMessage } = deps;
  const overlay = deps.setMoveOverlay ?? (() => {});
  const nextFrame = deps.nextFrame ?? (() => new Promise<void>((r) => requestAnimationFrame(() => r())));
  const refresh = () => refreshSequence(client, store, showMessage);
  const n = items.length;
  const external = items.some((x) => typeof x === "string");
  let remembered: MoveAction | null = null;
  let applyToAll = false;
  const moves: AssetFileMove[] = [];
  let skipped = 0;
  let replaced = false;
  let cancelled = false;
  let failure: string | null = null;
  let overlayTimer: ReturnType<typeof setTimeout> | undefined;
  const showOverlay = (text: string) => {
    clearTimeout(overlayTimer);
    overlayTimer = setTimeout(() => overlay(text), moveOverlayDelayMs);
  };
  const hideOverlay = () => {
    clearTimeout(overlayTimer);
    overlay(null);
  };
  try {
    for (let i = 1; i <= n && !cancelled && failure === null; i++) {
      const item = items[i - 1];
      const id = typeof item === "number" ? item : null;
      const path = typeof item === "string" ? item : null;
      showStatus(`Verschieben: ${countText(i)} von ${countText(n)}`);
      const busy = `Verschieben: Datei ${countText(i)} von ${countText(n)}`;
      showOverlay(busy);
      try {
        let r = await client.moveFileToFolderResolved(id, path, folder, "ask");
        if (r.conflict) {
          hideOverlay();
          let choice: MoveAction | null = remembered;
          if (choice === null) {
            applyToAll = false;
            choice = await askConflict(deps, i, n, r, (all) => (applyToAll = all));
            if (choice !== null && applyToAll) remembered = choice;
          }
          if (choice === null) {
            cancelled = true;
            break;
          }
          showOverlay(busy);
          r = await client.moveFileToFolderResolved(id, path, folder, choice);
        }
        if (r.moved) {
          moves.push(r.moved);
          if (r.replaced) replaced = true;
          store.set((s) => ({ view: { ...s.view, selection: s.view.selection.filter((x) => x !== id) }, reloadCounter: s.reloadCounter + 1 }));
          await nextFrame();
        } else skipped++;
      } catch (e) {
        failure = errorText(e);
      } finally {
        hideOverlay();
      }
    }
    if (replaced) history.clear();
    else if (moves.length > 0 && !external) {
      const reversed = moves.map((m) => ({ asset_id: m.asset_id, old_path: m.new_path, new_path: m.old_path }));
      history.push({
        label: `${countOf(moves.length, "Datei", "Dateien")} verschoben`,
        undo: async () => {
          await client.moveAssetFiles(reversed);
          await refresh();
        },
        redo: async () => {
          await client.moveAssetFiles(moves);
          await refresh();
        },
      });
    }
    if (moves.length > 0) {
      const moved = moves.map((m) => m.asset_id);
      store.set((s) => ({ view: { ...activateFolder(s.view, folder, storage, true), selection: moved } }));
      await refresh().catch((e) => showStatus(errorText(e)));
      if (external) await client.startThumbnailBackfill().catch((e) => showStatus(errorText(e)));
    }
    let summary = `${countText(moves.length)} verschoben · ${countText(skipped)} übersprungen`;
    if (cancelled) summary += " · abgebrochen";
    if (failure !== null) summary += " · mit Fehler beendet";
    if (replaced) summary += " · Ersetzen nicht rückgängig möglich";
    showStatus(summary);
    if (failure !== null) showMessage(`${failure}\n\n${summary}\nBereits verschobene Dateien bleiben am Ziel.`);
  } finally {
    hideOverlay();
    moveRunning = false;
  }
}
