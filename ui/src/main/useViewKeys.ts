// The main view's keys: one listener in the capture phase, so they work wherever the focus is;
// the decision is the plain rule of app/keys, the actions run here against the view's parts.
import { useEffect, useRef } from "react";
import { api, errorText } from "../api/client";
import type { createAssetActions } from "../app/assetActions";
import * as collectionActions from "../app/collectionActions";
import { addAssetsToCollection, type DropDeps } from "../app/dropActions";
import * as folderActions from "../app/folderActions";
import type { FolderDeps } from "../app/folderActions";
import { mediaTypeOf } from "../app/grid";
import { infoKinds } from "../app/info";
import { domFlags, keyAction, nextZoom, type KeyAction } from "../app/keys";
import type { MainState, MainStore } from "../app/mainState";
import * as relinkActions from "../app/relinkActions";
import { viewKey, viewScope } from "../app/scope";
import { keys, readNumber, writeSetting, type KeyValueStorage } from "../app/settings";
import { oppositeSort, sortFamilies, sortLabel, withFamily, type SourceTab } from "../app/sort";
import type { UndoHistory } from "../app/undo";
import { rememberForReveal, setSort } from "../app/viewActions";
import type { useImageServices } from "./useImageServices";
import type { ListPlayer } from "../player/listPlayer";
import type { createHandoff } from "../viewer/handoff";

export interface ViewKeyDeps {
  mac: boolean;
  store: MainStore;
  local: KeyValueStorage | null;
  history: UndoHistory;
  actions: ReturnType<typeof createAssetActions>;
  handoff: ReturnType<typeof createHandoff>;
  services: ReturnType<typeof useImageServices>;
  player: ListPlayer;
  folderDeps: FolderDeps;
  relinkDeps: relinkActions.RelinkDeps;
  dropDeps: DropDeps;
  showStatus: (text: string) => void;
  showTab: (tab: SourceTab) => void;
}

/** The audio file the info panel shows, the track the list keys add to or take from the collection. */
export function infoAudioId(s: Pick<MainState, "focusedItem" | "targetTab" | "view">): number | null {
  const item = s.focusedItem;
  if (s.targetTab !== "info" || !item || item.index !== s.view.focusedIndex || item.viewKey !== viewKey(s.view)) return null;
  const asset = item.asset as { id?: number; extension?: string | null; path?: string };
  return typeof asset.id === "number" && infoKinds(asset.extension ?? asset.path?.split(".").pop()).audio ? asset.id : null;
}

export function useViewKeys(d: ViewKeyDeps) {
  const { mac, store, local, history, actions, handoff, services, player, folderDeps, relinkDeps, dropDeps, showStatus, showTab } = d;
  const keyRef = useRef<(e: KeyboardEvent) => void>(() => {});
  keyRef.current = (e: KeyboardEvent) => {
    if (e.defaultPrevented) return;
    const s = store.get();
    const decision = keyAction(e, {
      mac, relocatedOpen: s.relinkPlan !== null, relocatedBusy: s.relinkBusy, messageOpen: s.message !== null, confirmOpen: s.confirm !== null,
      promptOpen: s.prompt !== null, preferencesOpen: s.preferencesOpen, viewerOpen: handoff.state.get().open !== null,
      slideshowOpen: services.slideshow.state.get().open !== null && s.targetTab === "slideshow",
      effectShortcuts: services.presets.get().flatMap((x) => (x.shortcut ? [x.shortcut] : [])),
      display: s.display, tab: s.view.mode === "source" ? s.view.tab : null, listTrack: infoAudioId(s) !== null,
      viewerVideo: (() => {
        const o = handoff.state.get().open;
        return o !== null && mediaTypeOf(o.asset.extension) === "video";
      })(),
      trackLoaded: player.state.get().currentId !== null,
      ...domFlags(e.target),
    });
    if (!decision) return;
    if (decision.prevent) e.preventDefault();
    if (decision.stop) e.stopPropagation();
    runKey(decision.action);
  };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => keyRef.current(e);
    document.addEventListener("keydown", onKey, true);
    return () => document.removeEventListener("keydown", onKey, true);
  }, []);
  const withTargets = (fn: (ids: number[]) => void) =>
    void actions.currentTargets().then((ids) => ids.length > 0 && fn(ids), (err) => showStatus(errorText(err)));
  const runKey = (a: KeyAction) => {
    const s = store.get();
    const setDisplay = (display: "grid" | "list") => {
      if (display === s.display) return;
      rememberForReveal(store);
      writeSetting(local, keys.gridDisplay, display);
      store.set({ display });
    };
    const sortTo = (key: string) => {
      rememberForReveal(store);
      setSort(store, local, key);
      showStatus(`Sortierung: ${sortLabel(store.get().view.sort)}`);
    };
    switch (a.kind) {
      case "closeMessage": return store.set({ message: null });
      case "closeRelocated": return relinkActions.closeRelocated(relinkDeps);
      case "confirmDialog": {
        const c = s.confirm;
        store.set({ confirm: null });
        return c?.onConfirm();
      }
      case "toggleSearch": return store.set((x) => ({ searchVisible: !x.searchVisible }));
      case "showCurrent": return void actions.showCurrentMedium();
      case "copyFile": return void actions.copyFile();
      case "panoramaSources": return void actions.togglePanoramaSources(s.view.currentAsset);
      case "sortFamily": {
        const label = a.family === "name" ? "Dateiname" : a.family === "captured" ? "Aufnahmezeit" : "Eigene Reihenfolge";
        const family = sortFamilies.find((f) => f.label === label)!;
        return sortTo(withFamily(family, s.view.sort));
      }
      case "reverseSort": return sortTo(oppositeSort(s.view.sort));
      case "refreshFolder": {
        const f = s.view.mode === "source" && s.view.tab === "folders" ? s.folders.find((x) => x.path === s.view.activeFolderPath) : undefined;
        return void (f && folderActions.refreshFolder(folderDeps, f));
      }
      case "rating": return void actions.setRating(a.rating);
      case "listFocus": {
        if (s.totalCount === 0) return;
        const next = Math.max(0, Math.min(s.totalCount - 1, (s.view.focusedIndex ?? 0) + a.delta));
        return store.set((x) => ({ view: { ...x.view, focusedIndex: next }, revealCounter: x.revealCounter + 1 }));
      }
      case "collectionTrack": {
        const id = infoAudioId(s);
        if (id === null) return;
        if (!a.add) return void actions.removeFromCollection([id]);
        const target = s.view.activeCollectionId;
        if (target === null) return showStatus("Bitte zuerst eine Sammlung als Ziel auswählen.");
        return void addAssetsToCollection(dropDeps, target, [id]);
      }
      case "zoom": {
        const zoom = nextZoom(s.zoom, a.step);
        writeSetting(local, keys.gridZoom, String(zoom));
        return store.set({ zoom });
      }
      case "targetCollections": return store.set({ targetTab: "collections" });
      case "targetInfo": return store.set({ targetTab: "info" });
      case "sourceTab": return showTab(a.tab);
      case "display": return setDisplay(a.display);
      case "listLabel":
        writeSetting(local, keys.audioListLabel, a.label);
        return store.set({ listLabel: a.label });
      case "undo": return void history.undo();
      case "redo": return void history.redo();
      case "rotate": return withTargets((ids) => void actions.rotate(ids, a.direction));
      case "remove":
        return withTargets((ids) => void (s.view.mode === "collection" ? actions.removeFromCollection(ids) : actions.removeFromCatalog(ids)));
      case "trash": return withTargets((ids) => actions.confirmTrash(ids));
      case "clearSelection": return actions.clearSelection();
      case "invertSelection": return void actions.invertSelection();
      case "selectAll": return void actions.selectAll();
      case "openViewer": return void handoff.openFocused(true);
      case "transform": return void handoff.requestTransform();
      case "trackSeek": return player.seekBy(a.direction * (readNumber(local, keys.mediaSeekSeconds, 1, 3600) ?? 15));
      case "trackStep": return void player.step(a.direction);
      case "slideshowUndo": return void window.dispatchEvent(new Event("slideshow-undo"));
      case "openSlideshow": return void services.slideshow.open(collectionActions.activeCollectionOf(store) ?? s.view.activeCollectionId);
      case "closeSlideshow":
        services.slideshow.close();
        store.set({ targetTab: "collections" });
        return showTab(a.tab);
      case "effectShortcut": {
        const preset = services.presets.get().find((x) => x.shortcut === a.digit);
        if (!preset) return;
        const revision = s.presentationRevision;
        const open = handoff.state.get().open;
        const target = async () => {
          if (open) return open.asset.id;
          // A card clicked after the selection was made is what the user chose: a copy that an earlier
          // run left selected is not taken behind the user's back.
          if (s.lastChoice === "focus" && s.view.currentAsset !== null && s.view.focusedIndex !== null) return s.view.currentAsset;
          if (s.view.selection.length > 0) return s.view.selection[0];
          if (s.totalCount === 0) return null;
          const [x] = (await api.listAssets(s.view.focusedIndex ?? 0, 1, s.view.query, viewScope(s.view), s.view.sort)) as { id: number }[];
          return x?.id ?? null;
        };
        return void target().then(
          (id) => (id === null ? showStatus("Kein katalogisiertes Bild oder Video für diesen Effekt vorhanden.") : services.effects.runPreset(id, preset, open !== null, revision)),
          (e) => showStatus(errorText(e)),
        );
      }
      default: return;
    }
  };
}
