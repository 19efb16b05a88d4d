// The main view: the three-pane frame around the workspace, its start order and shared dialogs.
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type CSSProperties } from "react";
import { api, errorText } from "../api/client";
import * as folderActions from "../app/folderActions";
import { addFolder, type FolderDeps } from "../app/folderActions";
import * as collectionActions from "../app/collectionActions";
import { collapsedForTimeKey, folderName, watchList as watchListOf, type LocationBucket, type TimeBucket } from "../app/trees";
import { paneWidths, clampPaneWidth } from "../app/layout";
import { createMainStore, ownViewFields, statusLine, type MainState } from "../app/mainState";
import { askJobProgress } from "../app/jobRecords";
import { paletteProperties } from "../app/palette";
import { viewKey, workspaceTitle } from "../app/scope";
import { keys, readViewSettings, safeStorage, writeSetting } from "../app/settings";
import { refreshSequence, startMainView } from "../app/startup";
import { createAssetActions, targetsFor } from "../app/assetActions";
import { UndoHistory } from "../app/undo";
import { setChanged, useStore, useStoreWithout } from "../app/store";
import {
  activateCollections, clickSelection, loadTimeBuckets, loadViewStats, rememberForReveal, revealInView, setSort, setStoredWidth, switchToFolders, switchToTime,
  writeSelection,
} from "../app/viewActions";
import { activatePlace, activateTimeBucket, persistViewState, switchTab, toggleMark, trashFolder } from "../app/viewState";
import { runningPanels } from "../app/progress";
import { openWithReturns, readAutoBackupMinutes, readNumber, readOpenWithApps, readScrollPositions, writeScrollPosition } from "../app/settings";
import { mediaTypeNames, aspectRatioNames, viewScope } from "../app/scope";
import type { JobKind } from "../api/types";
import { AssetGrid } from "./AssetGrid";
import type { GridMenuActions } from "./GridContextMenu";
import { StoreProgressStack } from "./ProgressStack";
import { StatusBar } from "./StatusBar";
import { getCurrentWindow, listen, onDragDropEvent } from "../shell/core";
import { catalogueSwitchBlocker, createCatalogueFlows, type CatalogueFlows } from "../app/catalogueFlows";
import { ConfirmDialog, MessageDialog, PromptDialog } from "./Dialogs";
import { cancelRemoteJob, createEditorJobsStore, notePreparationStarted } from "../app/backgroundPolls";
import { dragBadgeOffset, dragBadgeText, resolveDropTarget, viewKeepsOwnOrder, type DropTarget } from "../app/dragTargets";
import { addAssetsToCollection, dropAssets, moveExternalFilesIntoFolder, type DropDeps } from "../app/dropActions";
import type { WorkAction } from "../app/progress";
import { PaneDivider } from "./PaneDivider";
import { SourceSidebar, type FolderHandlers, type SourceSidebarProps } from "./SourceSidebar";
import { CollectionSidebar, type CollectionHandlers, type TargetTab } from "./CollectionSidebar";
import { useStableCallbacks } from "./stableCallbacks";
import { ExcludedFoldersDialog } from "./ExcludedFoldersDialog";
import { InfoTab } from "./InfoTab";
import { PreferencesDialog } from "./PreferencesDialog";
import { createCleanupActions } from "../app/cleanupActions";
import { Toolbar } from "./Toolbar";
import { domFlags, keyAction, nextZoom, type KeyAction } from "../app/keys";
import { oppositeSort, sortFamilies, sortLabel, withFamily, type SourceTab } from "../app/sort";
import { ViewerHost } from "../viewer/ViewerHost";
import { createHandoff } from "../viewer/handoff";
import { useMediaBase } from "./mediaBase";
import { ListPlayer, type Track } from "../player/listPlayer";
import { PlayerToolbarButtons, SharedAudioControls } from "../player/PlayerControls";
import { durationFromText } from "../player/party";
import { mediaTypeOf, type GridAsset } from "../app/grid";
import { emitTo } from "../shell/core";
import { menuPresets, useImageServices } from "../ai/useImageServices";
import { AiDialog, AiStatusLines, MapOverlay, TopazDialogs } from "../ai/AiDialogs";
import { ApiKeysTab } from "../ai/ApiKeysTab";
import { EffectsTab } from "../effects/EffectsTab";
import { SlideshowWorkspace } from "../slideshow/SlideshowWorkspace";
import { SlideshowOptions } from "../slideshow/SlideshowOptions";
import { SlideshowPlayerHost } from "../slideshow/SlideshowPlayer";
import { showAssets } from "../slideshow/slideshowRules";
import type { ViewerAsset } from "../viewer/media";
import * as relinkActions from "../app/relinkActions";
import { infoKinds } from "../app/info";
import { uninstallBlocked, uninstallRunningText, viewWorkRunning, type CatalogBackupComparison } from "../app/dialogRules";
import { runJobMenuItem } from "../app/remoteJobMenu";
import { RelinkDialog } from "../dialogs/RelinkDialog";
import { ComparisonDialog } from "../dialogs/ComparisonDialog";
import { MissingProgramsDialog } from "../dialogs/MissingProgramsDialog";
import { SonolinkPairDialog } from "../dialogs/SonolinkPairDialog";
import { UninstallDialog } from "../dialogs/UninstallDialog";
import "../dialogs/dialogs.css";

type SourceHandlers = Pick<
  SourceSidebarProps,
  "onTab" | "onToggleSearch" | "onToggleSubfolders" | "onActivateTime" | "onToggleTime" | "onActivatePlace" | "onTogglePlace"
>;

const searchDelayMs = 180;
const mac = navigator.userAgent.includes("Macintosh");
const timeBucketDelayMs = 200;

function sessionStore() {
  try {
    return window.sessionStorage;
  } catch {
    return null;
  }
}

const jobPollMs = 500;
const scrollWriteMs = 250;

/** Calls `poll` every 500 ms while `active`, never twice at the same time; failures are ignored. */
function usePoll(active: boolean, poll: () => Promise<unknown>) {
  const latest = useRef(poll);
  latest.current = poll;
  useEffect(() => {
    if (!active) return;
    let open = false;
    const t = setInterval(() => {
      if (open) return;
      open = true;
      latest.current().catch(() => {}).finally(() => (open = false));
    }, jobPollMs);
    return () => clearInterval(t);
  }, [active]);
}

function useWindowWidth() {
  const [w, setW] = useState(window.innerWidth);
  useEffect(() => {
    const onResize = () => setW(window.innerWidth);
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, []);
  return w;
}

export function MainView() {
  const local = useMemo(safeStorage, []);
  const session = useMemo(sessionStore, []);
  const store = useMemo(() => {
    // The selection once lived in local storage; it belongs to the session now.
    writeSetting(local, keys.selectedAssets, null);
    return createMainStore(local, session);
  }, [local, session]);
  const state = useStoreWithout(store, ownViewFields);
  const editorJobs = useMemo(() => createEditorJobsStore(local), [local]);
  const jobsState = useStore(editorJobs);
  const showStatus = useMemo(() => statusLine(store), [store]);
  const history = useMemo(() => new UndoHistory(showStatus), [showStatus]);
  const showMessage = useMemo(
    () => (text: string) => {
      showStatus(text);
      store.set({ message: text });
    },
    [store, showStatus],
  );
  const playerRef = useRef<ListPlayer | null>(null);
  const actions = useMemo(
    () =>
      createAssetActions({
        client: api, store, history, local, session, showStatus, showMessage,
        refresh: () => refreshSequence(api, store, showMessage),
        tracksDropped: (ids) => playerRef.current?.dropTracks(ids),
      }),
    [store, history, local, session, showStatus, showMessage],
  );
  const mediaBase = useMediaBase();
  const mediaBaseRef = useRef(mediaBase);
  mediaBaseRef.current = mediaBase;
  const player = useMemo(
    () =>
      new ListPlayer({
        client: api, storage: local, base: () => mediaBaseRef.current, status: showStatus,
        listView: () => {
          const s = store.get();
          return api.listAssets(0, s.totalCount, s.view.query, viewScope(s.view), s.view.sort) as Promise<Track[]>;
        },
        select: (t, index, reveal) =>
          store.set((s) => ({
            view: { ...s.view, currentAsset: t.id, focusedIndex: index ?? s.view.focusedIndex },
            revealCounter: reveal ? s.revealCounter + 1 : s.revealCounter,
          })),
        reloadView: () => store.set((s) => ({ reloadCounter: s.reloadCounter + 1 })),
        sendState: (payload) => void emitTo("full", "full-window-audio-state", payload).catch(() => {}),
      }),
    [store, local, showStatus],
  );
  playerRef.current = player;
  const playerState = useStore(player.state);
  useEffect(() => {
    let stop: (() => void) | null = null;
    let gone = false;
    void listen<{ action: string; value?: number }>("full-window-audio-action", ({ payload }) => {
      if (payload?.action === "toggle") player.toggle();
      else if (payload?.action === "seek") player.seekBy(Number(payload.value));
      else if (payload?.action === "set-time") player.setTime(Number(payload.value));
    }).then((s) => (gone ? s() : (stop = s)));
    return () => {
      gone = true;
      stop?.();
      player.stop();
    };
  }, [player]);
  const handoff = useMemo(
    () =>
      createHandoff({
        client: api, store, actions, history, base: () => mediaBase, storage: local as Storage | null, showStatus, showMessage,
        refresh: () => refreshSequence(api, store, showMessage),
        onShow: (asset) => player.shown(asset),
        spaceOnAudio: (asset, index) => player.toggleOrStart(asset, index),
      }),
    [store, actions, history, mediaBase, local, showStatus, showMessage, player],
  );
  const viewer = useStore(handoff.state);
  const services = useImageServices({
    store, local, session, showStatus, showMessage,
    refresh: () => refreshSequence(api, store, showMessage),
    viewerAssetId: () => handoff.state.get().open?.asset.id ?? null,
    showInViewer: (record, index) => handoff.openAsset(record as ViewerAsset, index),
  });
  const slide = useStore(services.slideshow.state);
  // The workspace's marked cards stand in for the selection count while it is open.
  const [slideMarks, setSlideMarks] = useState(0);
  const aiState = useStore(services.ai);
  const presetState = useStore(services.presets.store);
  const cleanup = useMemo(
    () =>
      createCleanupActions({
        client: api, store, session, showStatus, showMessage, listen,
        closePreferences: () => store.set({ preferencesOpen: false }),
      }),
    [store, session, showStatus, showMessage],
  );
  useEffect(() => {
    let stop: (() => void) | null = null;
    let gone = false;
    void listen("open-preferences", () => store.set({ preferencesOpen: true })).then((s) => (gone ? s() : (stop = s)));
    return () => {
      gone = true;
      stop?.();
    };
  }, [store]);
  const startedRef = useRef(false);
  const flowsRef = useRef<CatalogueFlows>(null as unknown as CatalogueFlows);
  const [similarDistance, setSimilarDistance] = useState(() => readViewSettings(local).similarDistance);

  // Before the first paint: the start's commands are under way while the page is laid out.
  useLayoutEffect(() => {
    let stop: (() => void) | null = null;
    let gone = false;
    startMainView({
      client: api, store, listen, showStatus, showMessage, settings: local, editorJobs, loadEffectPresets: services.presets.load,
      ffmpegChoices: () => flowsRef.current?.ffmpegChoices() ?? 0,
    }).then(
      (s) => {
        if (gone) return s();
        stop = s;
        // The automatic backup check begins once the start order has run.
        startedRef.current = true;
        void flowsRef.current.checkBackups();
      },
      (e) => showStatus(errorText(e)),
    );
    // The view state is written whenever one of its kept parts changes.
    let before = store.get().view;
    const unsubscribe = store.subscribe(() => {
      const after = store.get().view;
      if (after === before) return;
      const previous = before;
      before = after;
      persistViewState(local, previous, after);
      const keyChanged = viewKey(previous) !== viewKey(after);
      if (keyChanged || previous.selection !== after.selection)
        store.set((s) => ({ presentationRevision: s.presentationRevision + 1 }));
      // A new query, scope or sort starts without focus or anchor.
      if (keyChanged && (after.focusedIndex !== null || after.anchor !== null))
        store.set((s) => ({ view: { ...s.view, focusedIndex: null, anchor: null } }));
    });
    const keepSelection = () => writeSelection(session, store.get().view.selection);
    window.addEventListener("pagehide", keepSelection);
    const onVisibility = () => document.visibilityState === "hidden" && keepSelection();
    document.addEventListener("visibilitychange", onVisibility);
    return () => {
      gone = true;
      stop?.();
      unsubscribe();
      window.removeEventListener("pagehide", keepSelection);
      document.removeEventListener("visibilitychange", onVisibility);
    };
  }, [store, local, session, showStatus, showMessage, editorJobs, services]);

  // Assets dragged in the grid: the target under the pointer on every move and at the drop.
  const [drag, setDrag] = useState<{ ids: number[]; x: number; y: number; target: DropTarget } | null>(null);
  const [moveOverlay, setMoveOverlay] = useState<string | null>(null);
  const movingRef = useRef(false);
  movingRef.current = moveOverlay !== null;
  const targetAt = (ids: number[], x: number, y: number) =>
    resolveDropTarget(document.elementFromPoint(x, y), x, ids, viewKeepsOwnOrder(store.get().view));
  const dropDeps: DropDeps = { client: api, store, history, storage: local, showStatus, showMessage, setMoveOverlay };
  const dropDepsRef = useRef(dropDeps);
  dropDepsRef.current = dropDeps;
  // Every key press is swallowed while a move shows its busy overlay.
  useEffect(() => {
    if (moveOverlay === null) return;
    const swallow = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopImmediatePropagation();
    };
    window.addEventListener("keydown", swallow, true);
    return () => window.removeEventListener("keydown", swallow, true);
  }, [moveOverlay]);
  const onWorkAction = (action: WorkAction) => {
    const fail = (e: unknown) => showStatus(errorText(e));
    if (action === "preparationPause") void api.editorPreparationControl("pause").catch(fail);
    else if (action === "preparationResume") void api.editorPreparationControl("resume").catch(fail);
    else if (action === "preparationCancel") void api.editorPreparationControl("cancel").catch(fail);
    else if (action === "relinkCancel") void api.cancelRelinkSearch().catch(fail);
    else if (action === "missingCancel") void cleanup.requestMissingCancel().catch(fail);
    else if (action === "effectCancel") services.effects.cancelEffects();
    else if (action === "previewStop") actions.stopPreviewRefresh();
    else services.effects.cancelConversion();
  };

  const folderDeps: FolderDeps = { client: api, store, history, storage: local, showStatus, showMessage };
  const relinkDeps: relinkActions.RelinkDeps = {
    client: api, store, history, showStatus, showMessage,
    switching: () => flowsRef.current.flags.switching,
    refresh: () => refreshSequence(api, store, showMessage),
    activateFolder: (path) => void folderActions.activateSourceFolder(folderDeps, path),
  };
  const showTab = (tab: SourceTab) => {
    if (tab === "folders") void switchToFolders(api, store, local, showStatus).then(() => store.set((s) => ({ folderRevealCounter: s.folderRevealCounter + 1 })));
    else if (tab === "time") void switchToTime(api, store, local, showStatus);
    else {
      rememberForReveal(store);
      store.set((s) => ({ view: switchTab(s.view, tab, local) }));
    }
  };

  // The catalogue flows of the menu, the auto-save timer and the question on closing.
  const flows = useMemo(
    () =>
      createCatalogueFlows({
        client: api, store, history, session, showStatus, showMessage, mac,
        refresh: () => refreshSequence(api, store, showMessage),
        switchBlocker: () => catalogueSwitchBlocker(store.get(), folderActions.folderWatchSwitching()),
        movingFiles: () => movingRef.current,
        closeWindow: () => getCurrentWindow().close(),
        onViewReset: () => player.stop(),
      }),
    [store, history, session, showStatus, showMessage, player],
  );
  flowsRef.current = flows;
  useEffect(() => {
    const handlers: [string, () => void][] = [
      ["save-catalog", () => void flows.save()],
      ["save-catalog-as", () => void flows.saveAs()],
      ["new-catalog", () => flows.newCatalog()],
      ["add-catalog", () => void flows.add()],
      ["replace-catalog", () => void flows.replace()],
      ["open-catalog-backup", () => void flows.openBackup()],
      ["compare-catalog-backup", () => void flows.compare()],
      ["reveal-catalog", () => void flows.reveal()],
      ["select-ffmpeg-folder", () => void flows.selectFfmpegFolder()],
    ];
    let stops: (() => void)[] = [];
    let gone = false;
    // Without the hook the shell closes the window at once.
    const hook = getCurrentWindow().onCloseRequested(() => void flows.closeRequested()).catch((e) => {
      console.warn("Schließen ohne Rückfrage:", e);
      return () => {};
    });
    void Promise.all([...handlers.map(([event, fn]) => listen(event, fn)), hook]).then(
      (s) => (gone ? s.forEach((x) => x()) : (stops = s)),
    );
    const add = () => void flows.add();
    const replace = () => void flows.replace();
    window.addEventListener("lumarko:add-catalog", add);
    window.addEventListener("lumarko:replace-catalog", replace);
    return () => {
      gone = true;
      stops.forEach((x) => x());
      window.removeEventListener("lumarko:add-catalog", add);
      window.removeEventListener("lumarko:replace-catalog", replace);
    };
  }, [flows]);
  // The backup check follows reloads and closed dialogs, not the mount itself.
  const dialogOpen = state.confirm !== null || state.prompt !== null;
  useEffect(() => {
    if (startedRef.current && !dialogOpen) void flows.checkBackups();
  }, [flows, state.reloadCounter, dialogOpen]);
  const autoSaveMinutes = readAutoBackupMinutes(local);
  useEffect(() => {
    if (autoSaveMinutes === 0) return;
    const t = setInterval(() => void flows.autoSaveTick(), autoSaveMinutes * 60_000);
    return () => clearInterval(t);
  }, [flows, autoSaveMinutes, state.savedPath]);

  // The first folders collapse all but the way to the active one; the active row is then centred.
  useLayoutEffect(() => folderActions.followFirstFolders(store, local), [store, local]);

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

  // Files from the file manager: only the grid of an active source folder takes them.
  useEffect(() => {
    const targetAt = (x: number, y: number) => {
      const ratio = window.devicePixelRatio || 1;
      const el = document.elementFromPoint(x / ratio, y / ratio);
      const v = store.get().view;
      const folder = v.mode === "source" && v.tab === "folders" ? v.activeFolderPath : null;
      return el?.closest(".grid-viewport") && folder !== null && folder !== trashFolder ? folder : null;
    };
    let stop: (() => void) | null = null;
    let gone = false;
    onDragDropEvent(({ payload }) => {
      if (payload.type === "leave") return store.set({ externalDrop: false });
      const target = targetAt(payload.position.x, payload.position.y);
      if (payload.type !== "drop") return store.set({ externalDrop: target !== null });
      store.set({ externalDrop: false });
      if (target === null) return showStatus("Zum Verschieben bitte einen einzelnen Source-Ordner öffnen und die Datei ins Grid ziehen.");
      const node = store.get().folders.find((f) => f.path === target);
      moveExternalFilesIntoFolder(dropDepsRef.current, payload.paths, target, node ? folderName(node) : target);
    }).then(
      (s) => (gone ? s() : (stop = s)),
      (e) => console.warn("Dateien aus dem Dateimanager werden nicht angenommen:", e),
    );
    return () => {
      gone = true;
      stop?.();
    };
  }, [store, showStatus]);

  // The native menu's folder and collection entries.
  useEffect(() => {
    const deps = folderDeps;
    const activeFolderNode = () => {
      const v = store.get().view;
      const path = v.mode === "source" && v.tab === "folders" ? v.activeFolderPath : null;
      return path === null ? undefined : store.get().folders.find((f) => f.path === path);
    };
    const withCollection = (text: string, fn: (id: number) => void) => () => {
      const id = collectionActions.activeCollectionOf(store);
      if (id === null) showStatus(text);
      else fn(id);
    };
    const handlers: [string, () => void][] = [
      ["open-import-folder", () => void addFolder(api, store, showStatus, local)],
      ["refresh-active-folder", () => {
        const f = activeFolderNode();
        if (!f) return showStatus("Zum Aktualisieren bitte einen Ordner in der Ordneransicht wählen.");
        void folderActions.refreshFolder(deps, f);
      }],
      ["remove-active-folder", () => {
        const path = store.get().view.activeFolderPath;
        const f = path === null ? undefined : store.get().folders.find((x) => x.path === path);
        if (!f) return showStatus("Bitte zuerst einen Ordner im Source-Baum auswählen");
        folderActions.removeFolder(deps, f);
      }],
      ["export-collection", withCollection(collectionActions.chooseCollectionFirst, (id) => collectionActions.exportCollection(deps, id))],
      ["export-collection-slideshow", withCollection(collectionActions.chooseCollectionFirst, (id) => void collectionActions.exportSlideshow(deps, id, true))],
      ["import-collection", () => void collectionActions.importCollectionFromMenu(deps)],
      ["import-slideshow", () => void collectionActions.importSlideshowFromMenu(deps)],
      ["sonolink-pull", () => void collectionActions.sonolinkPull(deps)],
      ["sonolink-publish", withCollection("Zum Senden zuerst eine Sammlung auswählen.", (id) => void collectionActions.publishToSonolink(deps, id))],
      ["sonolink-unpair", () => void collectionActions.sonolinkUnpair(deps)],
      ["sonolink-pair", () => store.set({ sonolinkPairOpen: true })],
      ["uninstall", () => {
        if (uninstallBlocked(store.get(), editorJobs.get().preparation?.running ?? false)) return showStatus(uninstallRunningText);
        store.set({ uninstallOpen: true });
      }],
    ];
    let stops: (() => void)[] = [];
    let gone = false;
    void Promise.all(handlers.map(([event, fn]) => listen(event, fn))).then((s) => (gone ? s.forEach((x) => x()) : (stops = s)));
    return () => {
      gone = true;
      stops.forEach((x) => x());
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [store, local, showStatus]);

  // One listener for the view's keys, in the capture phase so they work wherever the focus is.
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
  // The audio file the info panel shows, the track the list keys add to or take from the collection.
  const infoAudioId = (s: typeof state): number | null => {
    const item = s.focusedItem;
    if (s.targetTab !== "info" || !item || item.index !== s.view.focusedIndex || item.viewKey !== viewKey(s.view)) return null;
    const asset = item.asset as { id?: number; extension?: string | null; path?: string };
    return typeof asset.id === "number" && infoKinds(asset.extension ?? asset.path?.split(".").pop()).audio ? asset.id : null;
  };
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

  // The workspace ends when the target pane leaves its slideshow tab, and follows every refresh.
  useEffect(() => {
    if (state.targetTab !== "slideshow" && services.slideshow.state.get().open) services.slideshow.close();
  }, [services, state.targetTab]);
  const firstReload = useRef(state.reloadCounter);
  useEffect(() => {
    if (state.reloadCounter !== firstReload.current) void services.slideshow.reload();
  }, [services, state.reloadCounter]);
  useEffect(() => {
    const open = (e: Event) => store.set({ preferencesTab: (e as CustomEvent).detail, preferencesOpen: true });
    window.addEventListener("lumarko:open-preferences-tab", open);
    return () => window.removeEventListener("lumarko:open-preferences-tab", open);
  }, [store]);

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

  // Jobs are polled while their panel shows them running: an end whose event came before an
  // older record would otherwise never show.
  const running = (k: JobKind) => state.jobs[k]?.running ?? false;
  usePoll(running("import"), () => askJobProgress(store, "import", api.importProgress));
  usePoll(running("thumbnail"), () => askJobProgress(store, "thumbnail", api.thumbnailProgress));
  usePoll(running("analysis"), () => askJobProgress(store, "analysis", api.analysisProgress));
  usePoll(running("location"), () => askJobProgress(store, "location", api.locationAddressProgress));
  usePoll(running("partySilence"), () => askJobProgress(store, "partySilence", api.partySilenceProgress));
  usePoll(running("loudness"), () => askJobProgress(store, "loudness", api.loudnessProgress));

  const w = useWindowWidth();
  const widths = paneWidths(w, state.storedWidths);
  const setWidth = (side: "source" | "target", value: number) =>
    setStoredWidth(store, local, side, clampPaneWidth(side, value, w, side === "source" ? widths.target : widths.source));

  const importing = state.jobs.import?.running ?? false;
  const cancelJob = (kind: JobKind) =>
    ({
      import: api.cancelImport,
      thumbnail: api.cancelThumbnailBackfill,
      analysis: api.cancelAnalysisBackfill,
      location: api.cancelLocationAddressBackfill,
      partySilence: api.cancelPartySilenceAnalysis,
      loudness: api.cancelLoudnessAnalysis,
    })[kind]();
  // Scroll positions are written at most every 250 ms; the latest one wins.
  const scrollTimer = useRef<ReturnType<typeof setTimeout>>();
  const pendingScroll = useRef<[string, number] | null>(null);
  const rememberScroll = (key: string, top: number) => {
    pendingScroll.current = [key, top];
    if (scrollTimer.current) return;
    scrollTimer.current = setTimeout(() => {
      scrollTimer.current = undefined;
      if (pendingScroll.current) writeScrollPosition(local, ...pendingScroll.current);
    }, scrollWriteMs);
  };
  const view = state.view;
  const style = {
    ...paletteProperties(state.palette),
    "--source-folder-font-size": `${state.sourceFontSize}px`,
    "--target-folder-font-size": `${state.targetFontSize}px`,
    "--source-pane-width": `${widths.source}px`,
    "--target-pane-width": `${widths.target}px`,
  } as CSSProperties;
  const stats = state.viewStats;
  const concreteCollection = view.mode === "collection" && view.activeCollectionId !== null && view.mergedCollection === null;
  const effectHooks = (fromViewer: boolean): GridMenuActions["effects"] => ({
    presets: menuPresets(presetState.presets),
    run: (x, a) => {
      const preset = services.presets.get().find((y) => y.id === x.id);
      if (preset) services.effects.runPreset(a.id, preset, fromViewer);
    },
    textureMaps: (a) => void services.aiActions.maps("texture", a.id),
  });
  const menuActions: GridMenuActions = {
    invertSelection: view.mode === "source" ? () => void actions.invertSelection() : undefined,
    showInFolder: (a) => void actions.showInSourceFolder(a),
    refreshPreviews: actions.refreshPreviews,
    copyText: (a, kind) => void actions.copyText(a, kind),
    rename: actions.rename,
    nameVariants: actions.searchNameVariants,
    findSimilar: (a) => void actions.findSimilar(a.id, similarDistance),
    prepareEditorData: (ids) => void actions.prepareEditorData(ids).then((reply) => reply && notePreparationStarted(editorJobs, reply)),
    removeFromCollection: concreteCollection ? (a) => void actions.removeFromCollection(targetsFor(store.get().view, a.id)) : undefined,
    collectionView: view.mode === "collection",
    removeFromCatalog: (ids) => void actions.removeFromCatalog(ids),
    trash: actions.confirmTrash,
    restoreTrashed: (a) => void actions.restoreTrashed(a.id),
    transform: (a, index) => void handoff.requestTransform(a, index),
    openEditor: (a, index) => void handoff.requestTransform(a, index),
    aiRetouch: (a) => void services.aiActions.openDialog(a.id, false),
    effects: effectHooks(false),
  };
  // One key of the time or place tree opened or closed, and the tree's collapsed keys kept.
  const toggleCollapsedKey = (field: "collapsedTimeKeys" | "collapsedLocationKeys", setting: string, key: string) => {
    const set = new Set(store.get()[field]);
    if (set.has(key)) set.delete(key);
    else set.add(key);
    writeSetting(local, setting, JSON.stringify([...set]));
    store.set({ [field]: [...set] } as Pick<MainState, typeof field>);
  };
  // Fixed handler objects keep the memoised sidebars out of renders that leave their data alone.
  const sourceHandlers = useStableCallbacks<SourceHandlers>({
    onTab: showTab,
    onToggleSearch: () => store.set((s) => ({ searchVisible: !s.searchVisible })),
    onToggleSubfolders: () => {
      rememberForReveal(store);
      store.set((s) => ({ view: { ...s.view, includeSubfolders: !s.view.includeSubfolders } }));
    },
    onActivateTime: (key) => {
      rememberForReveal(store);
      if (key === null) return store.set((s) => ({ view: { ...switchTab(s.view, "time", local), activeTimeKey: null } }));
      const keys = collapsedForTimeKey(store.get().timeBuckets as TimeBucket[], key);
      writeSetting(local, "lumarko-collapsed-time-keys", JSON.stringify(keys));
      store.set((s) => ({ view: activateTimeBucket(s.view, key), collapsedTimeKeys: keys }));
    },
    onToggleTime: (key) => toggleCollapsedKey("collapsedTimeKeys", "lumarko-collapsed-time-keys", key),
    onActivatePlace: (key) => {
      rememberForReveal(store);
      store.set((s) => ({ view: activatePlace(s.view, key, local) }));
    },
    onTogglePlace: (key) => toggleCollapsedKey("collapsedLocationKeys", "lumarko-collapsed-location-keys", key),
  });
  const folderHandlers = useStableCallbacks<FolderHandlers>({
    activate: (path) => void folderActions.activateSourceFolder(folderDeps, path),
    toggleCollapsed: (path) => {
      const set = new Set(store.get().collapsedFolders);
      if (set.has(path)) set.delete(path);
      else set.add(path);
      folderActions.setCollapsedFolders(store, local, set);
    },
    rename: (f, name) => void folderActions.renameFolder(folderDeps, f, name),
    move: (f, target) => void folderActions.moveFolder(folderDeps, f, target),
    menu: (f, active, watched) => [
      { label: "Aktualisieren", keys: active && navigator.userAgent.includes("Macintosh") ? "⌃A" : undefined, onClick: () => void folderActions.refreshFolder(folderDeps, f) },
      { label: watched ? "✓ Ordner überwachen" : "Ordner überwachen", checked: watched, onClick: () => void folderActions.toggleFolderWatch(folderDeps, f) },
      { label: <>Audioblenden analysieren <span className="context-analysis-dot silence" /></>, onClick: () => void folderActions.analyseFolderAudio(folderDeps, f, "silence") },
      { label: <>Lautheit analysieren <span className="context-analysis-dot loudness" /></>, onClick: () => void folderActions.analyseFolderAudio(folderDeps, f, "loudness") },
      {
        label: <>Video analysieren … <span className="context-analysis-dot video" /></>,
        onClick: () =>
          void folderActions.prepareFolderVideos(folderDeps, f, (ids) =>
            api.prepareEditorData(ids).then((reply) => notePreparationStarted(editorJobs, reply)),
          ),
      },
      { label: "Fehlende in sichtbarer Auswahl suchen", onClick: () => void cleanup.findMissingInView() },
      { label: "Im Dateimanager anzeigen", onClick: () => void folderActions.revealFolder(folderDeps, f) },
      { label: "Verschobene Dateien suchen …", onClick: () => void relinkActions.searchRelocated(relinkDeps, f.path) },
      { label: "Ordner neu zuweisen …", onClick: () => void folderActions.reassignFolder(folderDeps, f) },
      { label: "Umbenennen …", onClick: () => {} },
      { label: "Ordnerpfad kopieren", onClick: () => void folderActions.copyFolderPath(folderDeps, f) },
      { label: "Neuer Unterordner …", onClick: () => folderActions.createSubfolder(folderDeps, f) },
      { label: "Andere Ordner ausblenden", onClick: () => folderActions.hideOtherFolders(folderDeps, f) },
      { label: "Alle Ordner zeigen", onClick: () => folderActions.showAllFolders(folderDeps, f) },
      { label: "Ausgeschlossene Ordner verwalten …", onClick: () => void folderActions.manageExcluded(folderDeps, f) },
      { label: "Unterordner einklappen", onClick: () => folderActions.collapseSubfolders(folderDeps, f) },
      { label: "Alle einklappen", onClick: () => folderActions.collapseAllFolders(folderDeps) },
      { label: "Ordner aus Katalog entfernen …", danger: true, onClick: () => folderActions.removeFolder(folderDeps, f) },
    ],
  });
  const collectionHandlers = useStableCallbacks<CollectionHandlers & { onTab: (tab: TargetTab) => void }>({
    onTab: (targetTab) => store.set({ targetTab }),
    activate: (id) => {
      rememberForReveal(store);
      collectionActions.showCollection(folderDeps, id);
    },
    selectionChange: (ids) => void activateCollections(api, store, ids, showStatus),
    toggleSubcollections: () => {
      rememberForReveal(store);
      store.set((s) => ({ view: { ...s.view, includeCollectionSubfolders: !s.view.includeCollectionSubfolders } }));
    },
    create: (parentId, name) => collectionActions.createCollection(folderDeps, parentId, name),
    rename: (id, name) => collectionActions.renameCollection(folderDeps, id, name),
    requestDelete: (id) => collectionActions.requestDeleteCollection(folderDeps, id),
    exportCollection: (id) => collectionActions.exportCollection(folderDeps, id),
    exportSlideshow: (id) => void collectionActions.exportSlideshow(folderDeps, id),
    publish: (id) => void collectionActions.publishToSonolink(folderDeps, id),
    analyse: (id, kind) => void collectionActions.analyseCollectionAudio(folderDeps, id, kind),
    shuffle: (id) => collectionActions.shuffleCollection(folderDeps, id),
    randomPlay: (id) => void collectionActions.playCollectionShuffled(folderDeps, id, (tracks, gridIndex) => player.playQueue(tracks, gridIndex)),
    dropAssets: (id, ids) => void addAssetsToCollection(dropDeps, id, ids),
    move: (ids, parentId, targetId, placement) => void collectionActions.moveCollections(folderDeps, ids, parentId, targetId, placement),
    editSlideshow: (id) => void services.slideshow.open(id),
  });
  const infoTab = useMemo(() => <InfoTab store={store} actions={actions} client={api} mac={mac} />, [store, actions]);
  const searching = state.searchInput !== "";
  // The audio footer follows the grid's focused asset when it is an audio file.
  const focused = state.focusedItem;
  const footerAsset =
    focused && focused.viewKey === viewKey(view) && focused.index === view.focusedIndex && mediaTypeOf((focused.asset as GridAsset).extension) === "audio"
      ? { asset: focused.asset as GridAsset, index: focused.index }
      : null;
  const slideOpen = slide.open !== null && state.targetTab === "slideshow" ? slide.open : null;
  const slideParts = slideOpen ? showAssets(slideOpen.active, new Map(slideOpen.assets.map((x) => [x.id, x]))) : null;
  return (
    <main className={`app-shell${drag ? " image-dragging" : ""}`} style={style}>
      {slideOpen && slideParts ? (
        <SlideshowOptions name={slideOpen.collection.name} settings={slideOpen.settings} pictures={slideParts.pictures.length}
          audio={slideOpen.audio} audioLoading={slideOpen.audioLoading} exporting={slide.exporting}
          onChange={services.slideshow.setSettings} onStart={services.slideshow.start} onExport={(sync) => void services.slideshow.exportShow(sync)} />
      ) : (
        <SourceSidebar catalogName={state.catalogName} tab={view.tab} sourceView={view.mode === "source"}
          searchVisible={state.searchVisible} searchText={state.searchInput} selectionCount={view.selection.length}
          total={state.stats?.asset_count ?? 0} folders={state.folders} activeFolder={view.activeFolderPath}
          includeSubfolders={view.includeSubfolders} collapsedFolders={state.collapsedFolders} hiddenFolders={state.hiddenFolders}
          missingFolders={state.missingFolders} watches={state.watches}
          assetDropFolder={drag?.target?.kind === "folder" ? drag.target.folderPath : null}
          folderRevealCounter={state.folderRevealCounter}
          timeBuckets={state.timeBuckets as TimeBucket[]} activeTimeKey={view.activeTimeKey} collapsedTimeKeys={state.collapsedTimeKeys}
          locationBuckets={state.locationBuckets as LocationBucket[]} activeLocationKey={view.activeLocationKey}
          collapsedLocationKeys={state.collapsedLocationKeys}
          {...sourceHandlers} folder={folderHandlers}
        />
      )}
      <PaneDivider side="source" width={widths.source} onWidth={(v) => setWidth("source", v)} onDefault={() => setStoredWidth(store, local, "source", null)} />
      <section className="workspace">
        <Toolbar
          title={workspaceTitle(view, state, {
            time: (k) => (state.timeBuckets as TimeBucket[]).find((b) => b.key === k)?.label ?? null,
            place: (k) => (state.locationBuckets as LocationBucket[]).find((b) => b.key === k)?.label ?? null,
          })}
          count={stats?.asset_count ?? 0}
          bytes={stats?.total_bytes ?? 0}
          seconds={stats?.total_duration_seconds ?? 0}
          searchVisible={state.searchVisible}
          searchInput={state.searchInput}
          onSearchInput={(text) => store.set({ searchInput: text })}
          display={state.display}
          onToggleDisplay={() => {
            rememberForReveal(store);
            const display = state.display === "grid" ? "list" : "grid";
            writeSetting(local, keys.gridDisplay, display);
            store.set({ display });
          }}
          sort={view.sort}
          tab={view.mode === "source" ? view.tab : null}
          onSort={(key) => {
            rememberForReveal(store);
            setSort(store, local, key);
          }}
          watchError={state.watchError}
          importing={importing}
          onAddFolder={() => void addFolder(api, store, showStatus, local)}
          playerTools={<PlayerToolbarButtons player={player} />}
        />
        <StoreProgressStack store={store} panels={runningPanels(state.jobs)} onCancel={(kind) => void cancelJob(kind).catch((e) => showStatus(errorText(e)))}
          onCurrentFile={(id) =>
            void api.assetData(id).then(
              (a) => (a ? actions.showInSourceFolder(a as { id: number; path: string }) : showStatus("Das aktuelle Medium ist nicht mehr im Katalog.")),
              (e) => showStatus(errorText(e)),
            )}
          editorJobs={jobsState} onWorkAction={onWorkAction}
          onRemoteFilter={(remoteFilter) => editorJobs.set({ remoteFilter })}
          onCancelRemoteJob={(job) => void cancelRemoteJob({ client: api, store: editorJobs, showStatus }, job)}
          onJobMenu={(job, item) => void runJobMenuItem({ client: api, showStatus, showInFolder: (a) => void actions.showInSourceFolder(a) }, job, item)}
          mac={mac} />
        {slideOpen ? (
          (
            <SlideshowWorkspace key={slideOpen.collection.id} player={services.slideshow.player} collection={slideOpen.collection} assets={slideOpen.assets} active={slideOpen.active}
              mac={mac} mediaBase={mediaBase} change={services.slideshow.change}
              onOpen={(a) => void api.listAssetIds(view.query, viewScope(view), view.sort).then(
                (ids) => {
                  handoff.openAsset(a as unknown as ViewerAsset, Math.max(0, ids.indexOf(a.id)));
                  window.dispatchEvent(new CustomEvent("slideshow-current-asset", { detail: a.id }));
                },
                (e) => showStatus(errorText(e)),
              )}
              onSelectionCount={setSlideMarks}
              rename={(a) => actions.rename(a as never)} nameVariants={(a) => actions.searchNameVariants(a as never)}
              findSimilar={(a) => void actions.findSimilar(a.id, similarDistance)}
              normalMaps={(a) => void services.aiActions.maps("normal", a.id)} specularMap={(a) => void services.aiActions.maps("specular", a.id)} />
          )
        ) : state.totalCount === 0 && !importing ? (
          <div className="empty-state">
            <span className="empty-sign">▧</span>
            <h2>{searching ? "Keine Treffer" : "Der Katalog ist noch leer"}</h2>
            <p>
              {searching
                ? "Versuche einen anderen Suchbegriff."
                : "Wähle einen vorhandenen Medienordner. Die Originaldateien werden nur gelesen und bleiben an ihrem Platz."}
            </p>
            {!searching && (
              <button type="button" className="primary" onClick={() => void addFolder(api, store, showStatus, local)}>
                Ersten Medienordner auswählen
              </button>
            )}
          </div>
        ) : (
          <AssetGrid
            key={`${viewKey(view)}|${state.display}`}
            count={state.totalCount}
            query={view.query}
            scope={viewScope(view)}
            sort={view.sort}
            selection={view.selection}
            focusedIndex={view.focusedIndex}
            reloadCounter={state.reloadCounter}
            revealCounter={state.revealCounter}
            generating={importing || running("thumbnail")}
            zoom={state.zoom}
            display={state.display}
            listLabel={state.listLabel}
            highlightedTypes={mediaTypeNames.filter((k) => view.mediaTypeMarks[k] === "mark")}
            highlightedAspects={aspectRatioNames.filter((k) => view.aspectMarks[k] === "mark")}
            panoramaSources={state.panoramaHighlight}
            initialScrollTop={readScrollPositions(local)[viewKey(view)] ?? 0}
            onSelect={(id, index, mode) => void clickSelection(api, store, session, history, { id, index, mode }, showStatus)}
            previewFailureTexts={state.previewFailureTexts}
            knownMissing={state.knownMissing}
            audio={{ currentId: playerState.currentId, playing: playerState.playing, failed: playerState.failed }}
            onToggleAudio={(asset, index) => player.toggleOrStart(asset, index)}
            onFocusIndex={(index, asset) =>
              store.set((s) => ({
                view: { ...s.view, focusedIndex: index, currentAsset: asset?.id ?? s.view.currentAsset },
                focusedItem: asset ? { index, viewKey: viewKey(s.view), reload: s.reloadCounter, asset } : null,
              }))}
            onOpen={(asset, index) => handoff.openAsset(asset, index)}
            onScrollMemory={(top) => rememberScroll(viewKey(view), top)}
            onNotice={showStatus}
            openWithApps={readOpenWithApps(local)}
            watchOutputs={(app) => openWithReturns(local, app)}
            collectionId={viewScope(view).collectionId ?? null}
            menuActions={menuActions}
            onDrag={(ids, x, y) => setDrag({ ids, x, y, target: targetAt(ids, x, y) })}
            onDrop={(ids, x, y) => {
              const target = targetAt(ids, x, y);
              setDrag(null);
              void dropAssets(dropDeps, ids, target);
            }}
            onDragCancel={() => setDrag(null)}
            externalDropActive={state.externalDrop}
            reorderTarget={drag?.target?.kind === "asset" ? { assetId: drag.target.assetId, after: drag.target.placeAfter } : null}
          />
        )}
        <StatusBar
          total={state.stats?.asset_count ?? 0}
          selected={slideOpen ? slideMarks : view.selection.length}
          previewFailures={state.previewFailures}
          onPreviewFailures={() => store.set({ preferencesTab: "cleanup", preferencesOpen: true })}
          status={store}
          mediaMarks={view.mediaTypeMarks}
          aspectMarks={view.aspectMarks}
          primaryLabel={navigator.userAgent.includes("Macintosh") ? "⌘" : "Strg"}
          onMark={(group, key, filter) => {
            const next = toggleMark(store.get().view, group, key, filter);
            if (!next) return;
            if (filter) rememberForReveal(store);
            store.set({ view: next });
          }}
          onShowCurrent={() => (slideOpen ? window.dispatchEvent(new Event("slideshow-reveal-current")) : void actions.showCurrentMedium())}
          audioFooter={footerAsset && (() => {
            const current = playerState.currentId === footerAsset.asset.id;
            return (
              <SharedAudioControls className="audio-footer" seekSeconds={readNumber(local, keys.mediaSeekSeconds, 1, 3600) ?? 15}
                position={current ? playerState.currentTime : 0}
                duration={current ? playerState.duration : durationFromText(footerAsset.asset.audio_duration)}
                playing={current && playerState.playing}
                onToggle={() => player.toggleOrStart(footerAsset.asset, footerAsset.index)}
                onSeek={(d) => current && player.seekBy(d)} onSetTime={(t) => current && player.setTime(t)} />
            );
          })()}
          similarDistance={similarDistance}
          onSimilarDistance={(n) => {
            setSimilarDistance(n);
            writeSetting(local, keys.similarDistance, String(n));
            actions.similarThresholdChanged(n);
          }}
        />
      </section>
      <PaneDivider side="target" width={widths.target} onWidth={(v) => setWidth("target", v)} onDefault={() => setStoredWidth(store, local, "target", null)} />
      <CollectionSidebar tab={state.targetTab} onTab={collectionHandlers.onTab} nodes={state.nodes}
        activeId={view.mode === "collection" || view.activeCollectionId !== null ? view.activeCollectionId : null}
        total={state.collectionAssetCount} includeSubcollections={view.includeCollectionSubfolders} collectionView={view.mode === "collection"}
        assetDropId={drag?.target?.kind === "collection" ? drag.target.collectionId : null} storage={local}
        info={infoTab}
        handlers={collectionHandlers} />
      {drag && (
        <div className="image-drag-badge" style={{ position: "fixed", left: drag.x + dragBadgeOffset, top: drag.y + dragBadgeOffset }}>
          {dragBadgeText(drag.ids.length)}
        </div>
      )}
      {moveOverlay !== null && (
        <div className="move-busy-overlay" role="status" aria-live="polite">
          <span>{moveOverlay}</span>
        </div>
      )}
      {state.busyText !== null && (
        <div className="move-busy-overlay" role="status" aria-live="polite">
          <span>{state.busyText}</span>
        </div>
      )}
      <ViewerHost handoff={handoff} state={viewer} store={store} actions={actions} storage={local} showStatus={showStatus}
        suspended={state.message !== null || state.confirm !== null || state.prompt !== null}
        refresh={() => refreshSequence(api, store, showMessage)} listPlayer={player}
        menuHooks={{ aiRetouch: (a) => void services.aiActions.openDialog(a.id, true), effects: effectHooks(true) }} />
      <SlideshowPlayerHost slideshow={services.slideshow} mediaBase={mediaBase} onClose={() => handoff.close()} />
      <AiStatusLines ai={services.ai} effects={services.effects} viewerOpen={viewer.open !== null} store={store} />
      <MapOverlay ai={services.ai} />
      {aiState.dialog && <AiDialog ai={services.ai} actions={services.aiActions} storage={local} mac={mac} />}
      <TopazDialogs ai={services.ai} actions={services.aiActions} />
      {aiState.effectFailure !== null && (
        <MessageDialog failure="Effekt fehlgeschlagen" text={aiState.effectFailure} onClose={() => services.ai.set({ effectFailure: null })} />
      )}
      {aiState.topazFailure !== null && (
        <MessageDialog failure="Topaz-Verarbeitung fehlgeschlagen" text={aiState.topazFailure} onClose={() => services.ai.set({ topazFailure: null })} />
      )}
      {state.message !== null && <MessageDialog text={state.message} onClose={() => store.set({ message: null })} />}
      {state.confirm && <ConfirmDialog request={state.confirm} onClose={() => store.set({ confirm: null })} />}
      {state.excluded && (
        <ExcludedFoldersDialog folder={state.excluded.folder} entries={state.excluded.entries} onClose={() => store.set({ excluded: null })}
          onRestore={(paths) => void folderActions.restoreExcluded(folderDeps, state.excluded!.folder, paths)} />
      )}
      {state.relinkPlan && (
        <RelinkDialog plan={state.relinkPlan} busy={state.relinkBusy} onCancel={() => relinkActions.closeRelocated(relinkDeps)}
          onApply={() => void relinkActions.applyRelocated(relinkDeps)} />
      )}
      {state.comparison !== null && (
        <ComparisonDialog catalogName={state.catalogName} comparison={state.comparison as CatalogBackupComparison}
          onClose={() => store.set({ comparison: null })} />
      )}
      {state.missingTools.length > 0 && (
        <MissingProgramsDialog messages={state.missingTools} mac={mac} onLater={() => store.set({ missingTools: [] })}
          chooseFolder={() => flows.selectFfmpegFolder(true)} openGuide={() => api.openFfmpegDownload()} />
      )}
      {state.sonolinkPairOpen && (
        <SonolinkPairDialog pair={(code) => api.sonolinkPair(code)} showStatus={showStatus} onClose={() => store.set({ sonolinkPairOpen: false })} />
      )}
      {state.uninstallOpen && (
        <UninstallDialog client={api} workRunning={() => viewWorkRunning(store.get())} onClose={() => store.set({ uninstallOpen: false })} />
      )}
      {state.preferencesOpen && (
        <PreferencesDialog store={store} local={local} client={api} cleanup={cleanup} showStatus={showStatus} mac={mac}
          areaTabs={{
            "ai-retouch": <ApiKeysTab client={api} storage={local} showStatus={showStatus} />,
            effects: (
              <EffectsTab presets={services.presets} storage={local} client={api} mac={mac} showStatus={showStatus}
                previewAssetId={viewer.open?.asset.id ?? view.selection[0] ?? null} confirm={(confirm) => store.set({ confirm })} />
            ),
          }} />
      )}
      {state.prompt && <PromptDialog request={state.prompt} onClose={() => store.set({ prompt: null })} />}
    </main>
  );
}
