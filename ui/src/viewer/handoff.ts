// The main view's side of the viewer: which asset it shows, opening, navigation, video skips,
// preloading, the viewer's catalogue changes, and the full window's opening and return.
import { errorText, type Client } from "../api/client";
import type { AssetScope } from "../api/types";
import type { AssetActions } from "../app/assetActions";
import { targetsFor } from "../app/assetActions";
import type { MainStore } from "../app/mainState";
import { viewKey, viewScope } from "../app/scope";
import { fullScopeToken, writeFullScope } from "../app/settings";
import { createStore, type Store } from "../app/store";
import type { UndoHistory } from "../app/undo";
import { currentMonitor, getAllWindows, listen, openWebviewWindow, windowCall, type Monitor } from "../shell/core";
import { fullWindowUrl } from "./fullWindowUrl";
import { aheadStore, assetMediaUrl, findVideo, isUnshownVideo, mediaKind, mpgText, setPreloadedUrls, type ViewerAsset } from "./media";
import type { DerivedAsset } from "./TransformView";

export interface ViewerOpen {
  asset: ViewerAsset;
  index: number;
}

export interface HandoffState {
  open: ViewerOpen | null;
  mode: "viewer" | "full";
  mediaStart: { assetId: number; time: number; playing: boolean } | null;
  transformRequest: number | null;
}

export interface HandoffDeps {
  client: Client;
  store: MainStore;
  actions: AssetActions;
  history: UndoHistory;
  base: () => string;
  storage: (Storage & Pick<Storage, "key" | "length">) | null;
  showStatus: (text: string) => void;
  showMessage: (text: string) => void;
  refresh: () => Promise<void>;
  /** The list player hears of every asset the viewer shows. */
  onShow?: (asset: ViewerAsset, index: number) => void;
  /** Space on an audio asset goes to the list player instead of the viewer. */
  spaceOnAudio?: (asset: ViewerAsset, index: number) => void;
}

export interface FullCloseEvent {
  index: number;
  assetId: number | null;
  mediaTime: number;
  mediaPlaying: boolean;
  externalAudio: boolean;
}

export const lastVideoText = "Dies ist das letzte Video der Liste.";
export const firstVideoText = "Dies ist das erste Video der Liste.";
export const fullWindowFailedText = "Full-Fenster konnte nicht geöffnet werden.";

/** The index the viewer shows after its asset left a list of `count`: none when it was the last one. */
export function indexAfterRemoval(index: number, count: number): number | null {
  return count > 1 ? Math.min(index, count - 2) : null;
}

/** The full window's rectangle in logical units: the work area, else the monitor, else the screen. */
export function fullWindowRect(m: Monitor | null, screen: { width: number; height: number }) {
  if (!m) return { x: 0, y: 0, width: screen.width, height: screen.height };
  const s = m.scaleFactor > 0 ? m.scaleFactor : 1;
  const area = m.workArea ?? { position: m.position, size: m.size };
  return { x: area.position.x / s, y: area.position.y / s, width: area.size.width / s, height: area.size.height / s };
}

const settleLimitMs = 2000;

/** Resolves once the viewer's picture has loaded and decoded (or failed), at the latest after 2 s. */
function shownPictureSettled(): Promise<void> {
  const img = document.querySelector<HTMLImageElement>(".viewer-image");
  if (!img || !img.getAttribute("src")) return Promise.resolve();
  return new Promise((done) => {
    const timer = setTimeout(done, settleLimitMs);
    const finish = () => {
      clearTimeout(timer);
      done();
    };
    const decoded = () => (img.decode ? void img.decode().then(finish, finish) : finish());
    if (img.complete) decoded();
    else {
      img.addEventListener("load", decoded, { once: true });
      img.addEventListener("error", finish, { once: true });
    }
  });
}

export function createHandoff(d: HandoffDeps) {
  const state: Store<HandoffState> = createStore<HandoffState>({ open: null, mode: "viewer", mediaStart: null, transformRequest: null });
  let navigation = 0;
  let preloaded: HTMLImageElement[] = [];
  let preloads = 0;
  // The preloaded neighbours' records by index, valid while the view, its length and the
  // catalogue's reload count are what they were when listed.
  let neighbours: { stamp: string; byIndex: Map<number, ViewerAsset> } | null = null;
  const listStamp = () => `${viewKey(view())}|${count()}|${d.store.get().reloadCounter}`;
  const view = () => d.store.get().view;
  const list = (offset: number, limit: number) => {
    const v = view();
    return d.client.listAssets(offset, limit, v.query, viewScope(v), v.sort) as Promise<ViewerAsset[]>;
  };
  const count = () => d.store.get().totalCount;

  function show(asset: ViewerAsset, index: number, extra: Partial<HandoffState> = {}) {
    if (isUnshownVideo(asset)) {
      d.showMessage(mpgText);
      return false;
    }
    d.store.set((s) => ({ view: { ...s.view, currentAsset: asset.id, focusedIndex: index } }));
    d.onShow?.(asset, index);
    state.set({ open: { asset, index }, ...extra });
    return true;
  }

  /** Opens an asset from the grid; Space on an image opens the full window when that was the last way of viewing. */
  function openAsset(asset: ViewerAsset, index: number, bySpace = false) {
    if (bySpace && d.spaceOnAudio && mediaKind(asset) === "audio") return d.spaceOnAudio(asset, index);
    if (bySpace && state.get().mode === "full" && mediaKind(asset) === "image" && !isUnshownVideo(asset)) {
      d.store.set((s) => ({ view: { ...s.view, currentAsset: asset.id, focusedIndex: index } }));
      void openFullWindow(asset, index, null, true);
      return;
    }
    show(asset, index, { mode: "viewer", mediaStart: null });
  }

  /** Space or Enter without a viewer: the focused asset, else the first. */
  async function openFocused(bySpace: boolean) {
    const index = view().focusedIndex ?? 0;
    if (count() === 0) return;
    try {
      const [asset] = await list(index, 1);
      if (asset) openAsset(asset, index, bySpace);
    } catch (e) {
      d.showStatus(errorText(e));
    }
  }

  async function navigate(index: number, ignoreCount = false) {
    const before = state.get().open;
    if (!before || index < 0 || (!ignoreCount && index >= count())) return;
    const ticket = ++navigation;
    try {
      const [asset] = await list(index, 1);
      if (ticket !== navigation || state.get().open !== before) return;
      if (!asset) return close();
      show(asset, index, { mediaStart: null });
    } catch (e) {
      d.showStatus(errorText(e));
    }
  }

  /**
   * The viewer's own step to an index: a preloaded neighbour shows at once, so its picture (already
   * loaded and decoded) needs no listing first; the listing still answers and replaces it when the
   * list changed meanwhile.
   */
  async function step(index: number) {
    const open = state.get().open;
    const known = open && neighbours?.stamp === listStamp() ? neighbours.byIndex.get(index) : undefined;
    if (!open || !known || index < 0 || index >= count()) return navigate(index);
    const ticket = ++navigation;
    show(known, index, { mediaStart: null });
    const shown = state.get().open;
    try {
      const [asset] = await list(index, 1);
      if (ticket !== navigation || state.get().open !== shown) return;
      if (!asset) return close();
      if (asset.id === known.id && asset.path === known.path && asset.modified_at === known.modified_at) state.set({ open: { asset, index } });
      else show(asset, index, { mediaStart: null });
    } catch (e) {
      d.showStatus(errorText(e));
    }
  }

  function close() {
    const open = state.get().open;
    navigation++;
    state.set({ open: null, transformRequest: null, mediaStart: null });
    if (open) d.store.set((s) => ({ view: { ...s.view, focusedIndex: open.index } }));
    requestAnimationFrame(() => document.querySelector<HTMLElement>(".grid-viewport")?.focus({ preventScroll: true }));
  }

  async function skipVideo(direction: -1 | 1) {
    const open = state.get().open;
    if (!open) return;
    try {
      const found = await findVideo(open.index, direction, count(), list);
      if (found === null) return d.showStatus(direction > 0 ? lastVideoText : firstVideoText);
      if (state.get().open?.asset.id === open.asset.id) await navigate(found);
    } catch (e) {
      d.showStatus(errorText(e));
    }
  }

  /**
   * One neighbour made ready: loaded, then drawn by the viewer behind its picture (a decode at the
   * shown size, which a step then finds done), then decoded at full size. In this order the small
   * decode comes from the file and no drawn frame waits for the full one.
   */
  async function readyAhead(img: HTMLImageElement, url: string, ticket: number) {
    const loaded = new Promise<boolean>((done) => {
      img.addEventListener("load", () => done(true), { once: true });
      img.addEventListener("error", () => done(false), { once: true });
    });
    img.src = url;
    if (!(await loaded) || ticket !== preloads) return;
    aheadStore.set((s) => ({ urls: [...s.urls, url] }));
    await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
    if (ticket !== preloads) return;
    // Decoding ahead only saves time later; a picture that fails here reports its error when it is shown.
    await img.decode?.().catch(() => {});
  }

  /** A video ended: in the player's list mode the next video of the list opens and plays. */
  async function playNextVideo(asset: ViewerAsset, listMode: boolean) {
    const open = state.get().open;
    if (!listMode || open?.asset.id !== asset.id) return;
    try {
      const found = await findVideo(open.index, 1, count(), list);
      if (found !== null && state.get().open?.asset.id === asset.id) await navigate(found);
    } catch (e) {
      d.showStatus(errorText(e));
    }
  }

  /** Neighbouring pictures loaded and decoded ahead; kept referenced until the next change. */
  async function preload() {
    const open = state.get().open;
    const ticket = ++preloads;
    if (!open) {
      neighbours = null;
      preloaded = [];
      setPreloadedUrls(d.base(), []);
      return;
    }
    try {
      const stamp = listStamp();
      const offset = Math.max(0, open.index - 1);
      const items = await list(offset, 4);
      if (ticket !== preloads) return;
      const base = d.base();
      const ahead = items
        .map((asset, i) => ({ asset, index: offset + i }))
        .filter(({ asset: a }) => a.id !== open.asset.id && mediaKind(a) === "image")
        .map((x) => ({ ...x, url: assetMediaUrl(base, x.asset), img: new Image() }));
      preloaded = ahead.map((x) => x.img);
      setPreloadedUrls(base, ahead);
      neighbours = { stamp, byIndex: new Map(ahead.map((x) => [x.index, x.asset])) };
      // The shown picture first: decoding the neighbours beside it would slow it down.
      await shownPictureSettled();
      if (ticket !== preloads) return;
      for (const { img, url } of ahead) void readyAhead(img, url, ticket);
    } catch {
      if (ticket !== preloads) return;
      neighbours = null;
      preloaded = [];
      setPreloadedUrls(d.base(), []);
    }
  }

  async function removeAsset(asset: ViewerAsset, fromCollection: boolean) {
    const open = state.get().open;
    if (!open) return;
    const next = indexAfterRemoval(open.index, count());
    if (fromCollection) await d.actions.removeFromCollection([asset.id]);
    else await d.actions.removeFromCatalog([asset.id]);
    if (next === null) close();
    else await navigate(next, true);
  }

  function ratingChanged(id: number, before: number, after: number) {
    const apply = async (value: number) => {
      await d.client.setRating(id, value);
      d.store.set((s) => ({ reloadCounter: s.reloadCounter + 1 }));
    };
    d.store.set((s) => ({ reloadCounter: s.reloadCounter + 1 }));
    d.history.push({ label: `Bewertung geändert: ${before} → ${after}`, undo: () => apply(before), redo: () => apply(after) });
  }

  /** A saved transform: the view reloads, the new asset is revealed and shown when it is listed. */
  async function cropSaved(result: DerivedAsset) {
    try {
      await d.refresh();
      const v = view();
      const ids = await d.client.listAssetIds(v.query, viewScope(v), v.sort);
      const index = ids.indexOf(result.asset_id);
      d.store.set((s) => ({ view: { ...s.view, selection: [result.asset_id], anchor: index >= 0 ? index : null, currentAsset: result.asset_id } }));
      if (index < 0) return;
      const [asset] = await list(index, 1);
      if (asset && state.get().open) show(asset, index);
    } catch (e) {
      d.showStatus(errorText(e));
    }
  }

  /** The transform view of the current asset (menu, M+Shift+A, the grid's entry). */
  async function requestTransform(asset?: ViewerAsset, index?: number) {
    const open = state.get().open;
    if (open) return state.set({ transformRequest: open.asset.id });
    try {
      let i = index ?? view().focusedIndex ?? 0;
      let a = asset;
      if (!a) {
        if (count() === 0) return;
        [a] = await list(i, 1);
        if (!a) return;
      } else i = index ?? 0;
      show(a, i, { mode: "viewer", transformRequest: a.id, mediaStart: null });
    } catch (e) {
      d.showStatus(errorText(e));
    }
  }

  async function openFullWindow(asset: ViewerAsset, index: number, time: number | null, playing: boolean, externalAudio = false) {
    try {
      // Without the window list no old full window is closed; the new one replaces it under the same label.
      if ((await getAllWindows().catch(() => [] as string[])).includes("full")) await windowCall("full", "close");
    } catch {
      // A window that is already gone needs no closing.
    }
    let monitor: Monitor | null = null;
    try {
      monitor = await currentMonitor();
    } catch {
      monitor = null;
    }
    const rect = fullWindowRect(monitor, window.screen ?? { width: window.innerWidth, height: window.innerHeight });
    const v = view();
    const scope: AssetScope = viewScope(v);
    const token = fullScopeToken();
    const fixed = Array.isArray(scope.assetIds);
    if (fixed) writeFullScope(d.storage, token, scope.assetIds!);
    const concrete = v.mode === "collection" && v.activeCollectionId !== null && v.mergedCollection === null;
    const url = fullWindowUrl({
      index, assetId: asset.id, count: count(), query: v.query, scope, sortOrder: v.sort, theme: "blue",
      removeCollectionId: concrete ? v.activeCollectionId : null, mediaTime: time ?? 0, mediaPlaying: playing, externalAudio,
      scopeToken: fixed ? token : "",
    });
    state.set({ mode: "full" });
    openWebviewWindow("full", {
      url, x: rect.x, y: rect.y, width: rect.width, height: rect.height, decorations: false, resizable: false, alwaysOnTop: false,
      skipTaskbar: true, focus: false, visible: false, backgroundThrottling: false, title: "Lumarko full",
    }).onceError((e) => {
      console.error(fullWindowFailedText, e);
      // Focus back to the main window is a courtesy; the user can click it.
      void windowCall("main", "set_focus").catch(() => {});
    });
  }

  async function fullWindowClosed(e: FullCloseEvent) {
    state.set({ mode: "viewer" });
    if (e.externalAudio) return;
    const n = count();
    const fallback = Math.max(0, Math.min(e.index, n - 1));
    if (e.assetId === null) {
      if (state.get().open) return navigate(fallback);
      // Without the asset at that place the viewer stays closed, as when the view is empty.
      const [a] = await list(fallback, 1).catch(() => [] as ViewerAsset[]);
      if (a) show(a, fallback);
      return;
    }
    try {
      const asset = (await d.client.assetData(e.assetId)) as ViewerAsset | null;
      if (!asset) {
        const [a] = await list(fallback, 1);
        if (a) show(a, fallback);
        return;
      }
      const v = view();
      const ids = await d.client.listAssetIds(v.query, viewScope(v), v.sort);
      const at = ids.indexOf(asset.id);
      show(asset, at >= 0 ? at : fallback, { mediaStart: { assetId: asset.id, time: Math.max(0, e.mediaTime), playing: e.mediaPlaying } });
    } catch (err) {
      d.showStatus(errorText(err));
    }
  }

  /** Turns the asset (and the selection it belongs to); the shown asset takes its new record, so its size is the turned one. */
  async function rotate(asset: ViewerAsset, direction: "left" | "right") {
    await d.actions.rotate(targetsFor(view(), asset.id), direction);
    const open = state.get().open;
    if (!open || open.asset.id !== asset.id) return;
    try {
      const fresh = (await d.client.assetData(asset.id)) as ViewerAsset | null;
      const now = state.get().open;
      if (fresh && now && now.asset.id === asset.id) state.set({ open: { asset: fresh, index: now.index } });
    } catch (e) {
      d.showStatus(errorText(e));
    }
  }

  /** Actions the full window leaves to this window. */
  async function fullWindowAction(assetId: number, action: string) {
    let asset: ViewerAsset | null;
    try {
      asset = (await d.client.assetData(assetId)) as ViewerAsset | null;
    } catch (e) {
      return d.showStatus(errorText(e));
    }
    if (!asset) return;
    if (action.startsWith("effect:")) return;
    // Focus to the main window is a courtesy; the action below runs either way.
    void windowCall("main", "set_focus").catch(() => {});
    const a = d.actions;
    const copy = { "copy-stem": "name", "copy-filename": "filename", "copy-path": "path", "copy-all": "data" } as const;
    if (action === "show-source-folder") return void a.showInSourceFolder(asset);
    if (action in copy) return void a.copyText(asset, copy[action as keyof typeof copy]);
    if (action === "find-name-variants") return a.searchNameVariants(asset);
    if (action === "find-similar") return void a.findSimilar(asset.id, 26);
    if (action === "crop") {
      state.set({ mode: "viewer" });
      const v = view();
      // Without the view's list the crop opens at the focused place.
      const ids = await d.client.listAssetIds(v.query, viewScope(v), v.sort).catch(() => [] as number[]);
      const at = ids.indexOf(asset.id);
      show(asset, at >= 0 ? at : v.focusedIndex ?? 0, { transformRequest: asset.id });
    }
  }

  /** The full window's events; yields the unsubscribe function. */
  async function listenToFullWindow(): Promise<() => void> {
    const stops = await Promise.all([
      listen<FullCloseEvent>("full-window-close", ({ payload }) => payload && void fullWindowClosed(payload)),
      listen("full-window-close-grid", () => {
        state.set({ mode: "viewer" });
        close();
        // As above: focus back to the main window is a courtesy.
        void windowCall("main", "set_focus").catch(() => {});
      }),
      listen<{ assetId: number; action: string }>("full-window-action", ({ payload }) =>
        payload && typeof payload.assetId === "number" && void fullWindowAction(payload.assetId, String(payload.action))),
    ]);
    return () => stops.forEach((s) => s());
  }

  return {
    state, openAsset, openFocused, navigate, step, close, skipVideo, playNextVideo, preload, removeAsset, ratingChanged, cropSaved, requestTransform,
    openFullWindow, fullWindowClosed, fullWindowAction, listenToFullWindow,
    rotate,
    get preloaded() {
      return preloaded;
    },
  };
}

export type Handoff = ReturnType<typeof createHandoff>;
