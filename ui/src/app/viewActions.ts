// Operations of the main view on its state: sort, pane widths, view statistics and the selection.
import { errorText, type Client } from "../api/client";
import type { MainStore } from "./mainState";
import { viewKey, viewScope } from "./scope";
import { keys, writeSetting, type KeyValueStorage } from "./settings";
import { effectiveSort, writeSort } from "./sort";
import type { UndoHistory } from "./undo";

export function setSort(store: MainStore, storage: KeyValueStorage | null, key: string) {
  const { view } = store.get();
  const sort = effectiveSort(key, view.mode === "source" ? view.tab : null);
  writeSort(storage, view.mode === "source" ? { kind: "source" } : { kind: "collection", id: view.activeCollectionId }, sort);
  store.set({ view: { ...view, sort } });
}

export function setStoredWidth(store: MainStore, storage: KeyValueStorage | null, side: "source" | "target", width: number | null) {
  writeSetting(storage, side === "source" ? keys.sourceWidth : keys.targetWidth, width === null ? null : String(width));
  store.set((s) => ({ storedWidths: { ...s.storedWidths, [side]: width } }));
}

/** Asks for the view's statistics; a reply for a view that has changed meanwhile is dropped. */
export async function loadViewStats(client: Client, store: MainStore, showStatus: (t: string) => void) {
  const { view } = store.get();
  const key = viewKey(view);
  const reload = store.get().reloadCounter;
  try {
    const stats = await client.assetStats(view.query, viewScope(view));
    const now = store.get();
    if (viewKey(now.view) !== key || now.reloadCounter !== reload) return;
    store.set({ viewStats: stats, totalCount: stats.count });
  } catch (e) {
    showStatus(errorText(e));
  }
}

export function writeSelection(session: KeyValueStorage | null, ids: number[]) {
  writeSetting(session, keys.selectedAssets, JSON.stringify(ids));
}

/** Replaces the selection and records it for undo; an unchanged set records nothing. */
export function changeSelection(
  store: MainStore,
  session: KeyValueStorage | null,
  history: UndoHistory,
  next: number[],
  label = "Auswahl geändert",
  status: (t: string) => void = () => {},
) {
  const before = store.get().view.selection;
  const same = before.length === next.length && new Set([...before, ...next]).size === before.length;
  if (same) return;
  const apply = (ids: number[]) => {
    store.set((s) => ({ view: { ...s.view, selection: ids } }));
    writeSelection(session, ids);
  };
  apply(next);
  history.push({
    label,
    undo: () => {
      apply(before);
      status(`Auswahl wiederhergestellt: ${before.length} Medien`);
    },
    redo: () => {
      apply(next);
      status(`Auswahl wiederhergestellt: ${next.length} Medien`);
    },
  });
}

/** After collection changes that leave the folders alone. */
export async function collectionReload(client: Client, store: MainStore, bumpReload = false) {
  const [nodes, count] = await Promise.all([
    client.listCollections(),
    client.countAssets("", { collectionAll: true, includeSubfolders: true }),
  ]);
  store.set((s) => ({
    nodes,
    collectionAssetCount: count,
    reloadCounter: bumpReload ? s.reloadCounter + 1 : s.reloadCounter,
  }));
}

export async function loadTimeBuckets(client: Client, store: MainStore, showStatus: (t: string) => void) {
  try {
    store.set({ timeBuckets: await client.listTimeBuckets() });
  } catch (e) {
    showStatus(`Zeitbaum konnte nicht geladen werden: ${errorText(e)}`);
  }
}

/** Remembers the current asset so the grid scrolls back to it after the coming change. */
export function rememberForReveal(store: MainStore) {
  const id = store.get().view.currentAsset;
  if (id !== null) store.set({ assetToReveal: id });
}

/**
 * Finds the asset to reveal (else the first selected one) in the view's id list and focuses it;
 * the asset to reveal is used up by the attempt.
 */
export async function revealInView(client: Client, store: MainStore, showStatus: (t: string) => void) {
  const { view, assetToReveal } = store.get();
  if (assetToReveal === null) return;
  store.set({ assetToReveal: null });
  const key = viewKey(view);
  try {
    const ids = await client.listAssetIds(view.query, viewScope(view), view.sort);
    if (viewKey(store.get().view) !== key) return;
    let index = ids.indexOf(assetToReveal);
    if (index < 0) {
      const selected = new Set(view.selection);
      index = ids.findIndex((id) => selected.has(id));
    }
    store.set((s) => ({
      view: { ...s.view, focusedIndex: index < 0 ? null : index, anchor: index < 0 ? s.view.anchor : index },
      totalCount: ids.length,
      revealCounter: s.revealCounter + 1,
    }));
  } catch (e) {
    showStatus(errorText(e));
  }
}
