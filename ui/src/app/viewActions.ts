// Operations of the main view on its state: sort, pane widths, view statistics and the selection.
import { assetWallClock, countOf } from "./format";
import { errorText, type Client } from "../api/client";
import type { MainStore } from "./mainState";
import { setChanged } from "./store";
import { viewKey, viewScope } from "./scope";
import { keys, packSelection, writeSetting, type KeyValueStorage } from "./settings";
import { effectiveSort, writeSort } from "./sort";
import type { UndoHistory } from "./undo";
import { selectionClick, selectsSingle, switchTab, type SelectMode } from "./viewState";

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

// Statistics requests of one store, numbered in the order they left. A reply is stored unless the
// view changed meanwhile or a later request's reply is already stored: a reply asked for before a
// reload still shows the view's count until the reload's own reply replaces it.
const statsOrder = new WeakMap<MainStore, { sent: number; stored: number }>();

/** Asks for the view's statistics; a reply for a view that has changed meanwhile is dropped. */
export async function loadViewStats(client: Client, store: MainStore, showStatus: (t: string) => void) {
  const { view } = store.get();
  const key = viewKey(view);
  const order = statsOrder.get(store) ?? { sent: 0, stored: 0 };
  statsOrder.set(store, order);
  const n = ++order.sent;
  const current = () => {
    if (viewKey(store.get().view) !== key || order.stored > n) return false;
    order.stored = n;
    return true;
  };
  try {
    const stats = await client.assetStats(view.query, viewScope(view));
    if (!current()) return;
    // A reload that counts what was counted before draws nothing again.
    setChanged(store, { viewStats: stats, totalCount: stats.asset_count, countedView: key, viewError: null });
  } catch (e) {
    if (!current()) return;
    // A view that cannot be counted (an invalid search) lists nothing; the old count would lie.
    store.set({ viewStats: null, totalCount: 0, countedView: key, viewError: errorText(e) });
    showStatus(errorText(e));
  }
}

export function writeSelection(session: KeyValueStorage | null, ids: number[]) {
  writeSetting(session, keys.selectedAssets, JSON.stringify(packSelection(ids)));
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
      status(`Auswahl wiederhergestellt: ${countOf(before.length, "Medium", "Medien")}`);
    },
    redo: () => {
      apply(next);
      status(`Auswahl wiederhergestellt: ${countOf(next.length, "Medium", "Medien")}`);
    },
  });
}

/**
 * A selection click of the grid: a range from the anchor lists the ids between anchor and index
 * first; the change is kept in the session and recorded for undo. A click whose view changed
 * while the range was listed is dropped.
 */
export async function clickSelection(
  client: Client,
  store: MainStore,
  session: KeyValueStorage | null,
  history: UndoHistory,
  click: { id: number; index: number; mode: SelectMode },
  showStatus: (t: string) => void,
) {
  const { view } = store.get();
  let span: number[] = [];
  if (click.mode === "range" && view.anchor !== null && !selectsSingle(view)) {
    const from = Math.min(view.anchor, click.index);
    const key = viewKey(view);
    try {
      const items = await client.listAssets(from, Math.abs(view.anchor - click.index) + 1, view.query, viewScope(view), view.sort);
      span = (items as { id: number }[]).map((a) => a.id);
    } catch (e) {
      showStatus(errorText(e));
      return;
    }
    if (viewKey(store.get().view) !== key) return;
  }
  const next = selectionClick(store.get().view, click.id, click.index, click.mode, span);
  store.set((s) => ({ similarAnchor: null, view: { ...next, selection: s.view.selection } }));
  changeSelection(store, session, history, next.selection, "Auswahl geändert", showStatus);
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
      countedView: key,
      viewError: null,
      revealCounter: s.revealCounter + 1,
    }));
  } catch (e) {
    showStatus(errorText(e));
  }
}

/** The deepest source folder that contains the file's folder. */
export function deepestFolderFor(filePath: string, folders: { path: string }[]): string | null {
  const parent = filePath.slice(0, Math.max(0, filePath.lastIndexOf("/"))) || "/";
  let best: string | null = null;
  for (const { path } of folders) {
    const inside = parent === path || parent.startsWith(path.endsWith("/") ? path : `${path}/`);
    if (inside && (best === null || path.length > best.length)) best = path;
  }
  return best;
}

/** The day of an asset's wall clock (the time tree's day), as year-month-day. */
export function dayKeyOf(asset: { captured_at?: number | null; modified_at?: number | null }): string | null {
  const d = assetWallClock(asset);
  if (d === null || Number.isNaN(d.getTime())) return null;
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${d.getUTCFullYear()}-${pad(d.getUTCMonth() + 1)}-${pad(d.getUTCDate())}`;
}

interface CarriedAsset {
  id: number;
  path: string;
  captured_at?: number | null;
  modified_at?: number | null;
  is_trashed?: boolean;
}

/** The asset a switch to the folders or time tab carries over: focused, current, else first selected. */
async function carriedAsset(client: Client, store: MainStore, listedIds: () => Promise<number[]>): Promise<CarriedAsset | null> {
  const { view } = store.get();
  let id: number | null = null;
  if (view.focusedIndex !== null) id = (await listedIds())[view.focusedIndex] ?? null;
  id ??= view.currentAsset ?? view.selection[0] ?? null;
  if (id === null) return null;
  return client.assetData(id);
}

/** Switches to the folders tab, showing the folder of the carried asset when there is one. */
export async function switchToFolders(client: Client, store: MainStore, storage: KeyValueStorage | null, showStatus: (t: string) => void) {
  const { view, folders } = store.get();
  try {
    const asset = await carriedAsset(client, store, () => client.listAssetIds(view.query, viewScope(view), view.sort));
    const folder = asset ? deepestFolderFor(asset.path, folders) : null;
    store.set((s) => ({
      view: switchTab({ ...s.view, activeFolderPath: folder ?? s.view.activeFolderPath }, "folders", storage),
      assetToReveal: folder && asset ? asset.id : s.assetToReveal,
    }));
  } catch (e) {
    showStatus(errorText(e));
    store.set((s) => ({ view: switchTab(s.view, "folders", storage) }));
  }
}

/** Switches to the time tab on the carried asset's day, keeping the selected ids of that day. */
export async function switchToTime(client: Client, store: MainStore, storage: KeyValueStorage | null, showStatus: (t: string) => void) {
  const { view } = store.get();
  if (view.mode === "source" && view.tab === "time") return;
  try {
    const fromCollectionOrFolders = view.mode === "collection" || view.tab === "folders";
    if (fromCollectionOrFolders) {
      const asset = await carriedAsset(client, store, () => client.listAssetIds(view.query, viewScope(view), view.sort));
      const day = asset && !asset.is_trashed ? dayKeyOf(asset) : null;
      if (day && asset) {
        const inDay = new Set(await client.listAssetIds("", { timeKey: day }, "captured_asc"));
        store.set((s) => ({
          view: { ...switchTab(s.view, "time", storage), activeTimeKey: day, selection: s.view.selection.filter((x) => inDay.has(x)) },
          assetToReveal: asset.id,
        }));
        return;
      }
    } else {
      rememberForReveal(store);
      const single = view.selection.length === 1 ? await client.assetData(view.selection[0]) : null;
      const day = single ? dayKeyOf(single) : null;
      store.set((s) => ({ view: { ...switchTab(s.view, "time", storage), selection: [], activeTimeKey: day ?? s.view.activeTimeKey } }));
      return;
    }
  } catch (e) {
    showStatus(errorText(e));
  }
  store.set((s) => ({ view: switchTab(s.view, "time", storage) }));
}

/** Two or more collections at once: the union of their orders, first seen first. */
export async function activateCollections(client: Client, store: MainStore, ids: number[], showStatus: (t: string) => void) {
  if (ids.length < 2) {
    store.set((s) => ({ view: { ...s.view, mergedCollection: null } }));
    return;
  }
  try {
    const orders = await Promise.all(ids.map((id) => client.listCollectionAssetOrder(id)));
    const merged = [...new Set(orders.flat())];
    store.set((s) => ({
      view: {
        ...s.view, mode: "collection", mergedCollection: merged, mergedCollectionIds: ids, selection: [], focusedIndex: null, anchor: null, searchResults: null,
      },
    }));
  } catch (e) {
    showStatus(errorText(e));
  }
}
