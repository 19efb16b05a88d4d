// What the main view loads as it changes: the watch list, the place and time buckets, the view's
// statistics, the query behind the search field, a remembered asset, the similar-image anchor, and
// the slideshow workspace that follows the target tab and every refresh.
import { useEffect, useMemo, useRef } from "react";
import { api, errorText } from "../api/client";
import type { createAssetActions } from "../app/assetActions";
import type { MainState, MainStore } from "../app/mainState";
import { viewKey } from "../app/scope";
import { setChanged } from "../app/store";
import { watchList as watchListOf } from "../app/trees";
import { loadTimeBuckets, loadViewStats, revealInView } from "../app/viewActions";
import type { createSlideshow } from "../slideshow/slideshowShell";

const searchDelayMs = 180;
const timeBucketDelayMs = 200;

interface ViewLoadDeps {
  store: MainStore;
  state: Omit<MainState, "work" | "statusText">;
  showStatus: (text: string) => void;
  actions: ReturnType<typeof createAssetActions>;
  slideshow: ReturnType<typeof createSlideshow>;
  similarDistance: number;
}

export function useViewLoads({ store, state, showStatus, actions, slideshow, similarDistance }: ViewLoadDeps) {
  // The watch list follows the subfolder switch and the reload counter.
  const firstWatchScope = useRef(true);
  useEffect(() => {
    if (firstWatchScope.current) {
      firstWatchScope.current = false;
      return;
    }
    api.manualFolderWatchScope(state.view.includeSubfolders).then(
      (r) => setChanged(store, { watches: watchListOf(r), watchError: null }),
      (e) => store.set({ watchError: errorText(e) }),
    );
  }, [store, state.view.includeSubfolders, state.reloadCounter]);

  // The place buckets load when the places tab is shown and after every reload.
  const inPlacesTab = state.view.mode === "source" && state.view.tab === "places";
  useEffect(() => {
    if (!inPlacesTab) return;
    api.listLocationBuckets().then(
      (locationBuckets) => store.set({ locationBuckets }),
      (e) => showStatus(errorText(e)),
    );
  }, [store, inPlacesTab, state.reloadCounter, showStatus]);

  // The workspace ends when the target pane leaves its slideshow tab, and follows every refresh.
  useEffect(() => {
    if (state.targetTab !== "slideshow" && slideshow.state.get().open) slideshow.close();
  }, [slideshow, state.targetTab]);
  const firstReload = useRef(state.reloadCounter);
  useEffect(() => {
    if (state.reloadCounter !== firstReload.current) void slideshow.reload();
  }, [slideshow, state.reloadCounter]);

  // The search text becomes the query 180 ms after its last change.
  useEffect(() => {
    const t = setTimeout(() => store.set((s) => (s.view.query === s.searchInput ? {} : { view: { ...s.view, query: s.searchInput } })), searchDelayMs);
    return () => clearTimeout(t);
  }, [store, state.searchInput]);

  // View statistics follow every change of view, query, sort or reload counter; the start order asks first.
  const statsKey = `${viewKey(state.view)}|${state.reloadCounter}`;
  const firstStats = useRef(true);
  useEffect(() => {
    if (firstStats.current) {
      firstStats.current = false;
      return;
    }
    void loadViewStats(api, store, showStatus);
  }, [store, statsKey, showStatus]);

  // The time buckets reload 200 ms after the time tab is shown or the reload counter changes.
  const inTimeTab = state.view.mode === "source" && state.view.tab === "time";
  useEffect(() => {
    if (!inTimeTab) return;
    const t = setTimeout(() => void loadTimeBuckets(api, store, showStatus), timeBucketDelayMs);
    return () => clearTimeout(t);
  }, [store, inTimeTab, state.reloadCounter, showStatus]);

  // A remembered asset is looked up again whenever the listed view may have moved it.
  const selectionKey = useMemo(() => state.view.selection.join(","), [state.view.selection]);
  const revealKey = `${viewKey(state.view)}|${selectionKey}|${state.revealCounter}|${state.assetToReveal}`;
  useEffect(() => {
    if (store.get().assetToReveal !== null) void revealInView(api, store, showStatus);
  }, [store, revealKey, showStatus]);

  // The selection tab with an anchor that left the selection asks again.
  const anchor = state.similarAnchor;
  const inSelectionTab = state.view.mode === "source" && state.view.tab === "selection";
  useEffect(() => {
    if (anchor !== null && inSelectionTab && !state.view.selection.includes(anchor)) void actions.findSimilar(anchor, similarDistance, true);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [actions, anchor, inSelectionTab, state.view.selection]);
}
