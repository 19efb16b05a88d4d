// The main view: the three-pane frame around the workspace, its start order and shared dialogs.
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type CSSProperties } from "react";
import { api, errorText } from "../api/client";
import type { JobKind } from "../api/types";
import { createAssetActions, targetsFor } from "../app/assetActions";
import { watchAudioBatchEnds } from "../app/audioBatches";
import { cancelRemoteJob, createEditorJobsStore, notePreparationStarted } from "../app/backgroundPolls";
import { catalogueSwitchBlocker, createCatalogueFlows, type CatalogueFlows } from "../app/catalogueFlows";
import { createCleanupActions } from "../app/cleanupActions";
import * as collectionActions from "../app/collectionActions";
import { viewWorkRunning, type CatalogBackupComparison } from "../app/dialogRules";
import { dragBadgeOffset, dragBadgeText, ownOrderRefusal, resolveDropTarget, showsSubcollectionMembers, viewKeepsOwnOrder, type DropTarget } from "../app/dragTargets";
import { addAssetsToCollection, dropAssets, type DropDeps } from "../app/dropActions";
import * as folderActions from "../app/folderActions";
import { addFolder, type FolderDeps } from "../app/folderActions";
import { emptyState, type EmptyState } from "../app/emptyState";
import { mediaTypeOf, type GridAsset } from "../app/grid";
import { scrollMemory } from "../app/mainTimers";
import { clampPaneWidth, paneWidths } from "../app/layout";
import { createMainStore, ownViewFields, statusLine, type MainState } from "../app/mainState";
import { paletteProperties } from "../app/palette";
import { runningPanels, type WorkAction } from "../app/progress";
import * as relinkActions from "../app/relinkActions";
import { runJobMenuItem } from "../app/remoteJobMenu";
import { aspectRatioNames, mediaTypeNames, viewKey, viewScope, workspaceTitle } from "../app/scope";
import {
  keys, openWithReturns, readAutoBackupMinutes, readNumber, readOpenWithApps, readScrollPositions, readViewSettings, safeStorage, writeSetting,
} from "../app/settings";
import type { SourceTab } from "../app/sort";
import { refreshSequence } from "../app/startup";
import { useStore, useStoreWithout } from "../app/store";
import { collapsedForTimeKey, type LocationBucket, type TimeBucket } from "../app/trees";
import { UndoHistory } from "../app/undo";
import { activateCollections, clickSelection, rememberForReveal, setSort, setStoredWidth, switchToFolders, switchToTime } from "../app/viewActions";
import { activatePlace, activateTimeBucket, switchTab, toggleMark } from "../app/viewState";
import { AiDialog, AiStatusLines, MapOverlay, TopazDialogs } from "../ai/AiDialogs";
import { ApiKeysTab } from "../ai/ApiKeysTab";
import { menuPresets, useImageServices } from "./useImageServices";
import { ComparisonDialog } from "../dialogs/ComparisonDialog";
import { MissingProgramsDialog } from "../dialogs/MissingProgramsDialog";
import { RelinkDialog } from "../dialogs/RelinkDialog";
import { SonolinkPairDialog } from "../dialogs/SonolinkPairDialog";
import { UninstallDialog } from "../dialogs/UninstallDialog";
import { EffectsTab } from "../effects/EffectsTab";
import type { ListPlayer } from "../player/listPlayer";
import { durationFromText } from "../player/party";
import { PlayerToolbarButtons, SharedAudioControls } from "../player/PlayerControls";
import { getCurrentWindow, listen } from "../shell/core";
import { SlideshowOptions } from "../slideshow/SlideshowOptions";
import { SlideshowPlayerHost } from "../slideshow/SlideshowPlayer";
import { showAssets } from "../slideshow/slideshowRules";
import { SlideshowWorkspace } from "../slideshow/SlideshowWorkspace";
import { createHandoff } from "../viewer/handoff";
import type { ViewerAsset } from "../viewer/media";
import { ViewerHost } from "../viewer/ViewerHost";
import { AssetGrid } from "./AssetGrid";
import { CollectionSidebar, type CollectionHandlers, type TargetTab } from "./CollectionSidebar";
import { ConfirmDialog, MessageDialog, PromptDialog } from "../widgets/Dialogs";
import { ExcludedFoldersDialog } from "./ExcludedFoldersDialog";
import type { GridMenuActions } from "./GridContextMenu";
import { folderMenu } from "./folderMenu";
import { InfoTab } from "./InfoTab";
import { useMediaBase } from "../widgets/mediaBase";
import { PaneDivider } from "./PaneDivider";
import { PreferencesDialog } from "./PreferencesDialog";
import { StoreProgressStack } from "./ProgressStack";
import { SourceSidebar, type FolderHandlers, type SourceSidebarProps } from "./SourceSidebar";
import { useStableCallbacks } from "./stableCallbacks";
import { StatusBar } from "./StatusBar";
import { Toolbar } from "./Toolbar";
import { useJobPolls, useWindowWidth } from "./useJobPolls";
import { useListPlayer } from "./useListPlayer";
import { useCatalogueMenu, useExternalDrop, useFolderMenu, usePreferencesRequests, useSwallowKeys } from "./useMainEvents";
import { useMainStart } from "./useMainStart";
import { useViewKeys } from "./useViewKeys";
import { useViewLoads } from "./useViewLoads";
import "../dialogs/dialogs.css";

type SourceHandlers = Pick<
  SourceSidebarProps,
  "onTab" | "onToggleSearch" | "onToggleSubfolders" | "onActivateTime" | "onToggleTime" | "onActivatePlace" | "onTogglePlace"
>;

const mac = navigator.userAgent.includes("Macintosh");

function sessionStore() {
  try {
    return window.sessionStorage;
  } catch {
    return null;
  }
}

function EmptyWorkspace({ state, onAddFolder }: { state: EmptyState; onAddFolder: () => void }) {
  return (
    <div className="empty-state">
      <span className="empty-sign">▧</span>
      <h2>{state.heading}</h2>
      {state.text && <p>{state.text}</p>}
      {state.addFolder && (
        <button type="button" className="primary" onClick={onAddFolder}>
          Ersten Medienordner auswählen
        </button>
      )}
    </div>
  );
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
  const player = useListPlayer(store, local, showStatus, mediaBase);
  playerRef.current = player;
  const playerState = useStore(player.state);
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
  usePreferencesRequests(store);
  const startedRef = useRef(false);
  const flowsRef = useRef<CatalogueFlows>(null as unknown as CatalogueFlows);
  const [similarDistance, setSimilarDistance] = useState(() => readViewSettings(local).similarDistance);

  // Before the first paint: the start's commands are under way while the page is laid out.
  useMainStart({ store, local, session, showStatus, showMessage, editorJobs, loadEffectPresets: services.presets.load, flowsRef, startedRef });
  // Assets dragged in the grid: the target under the pointer on every move and at the drop.
  const [drag, setDrag] = useState<{ ids: number[]; x: number; y: number; target: DropTarget } | null>(null);
  const [moveOverlay, setMoveOverlay] = useState<string | null>(null);
  const movingRef = useRef(false);
  movingRef.current = moveOverlay !== null;
  // With subcollections shown, the collection's own members are read once per drag; until they
  // are known no card is a target.
  const ownMembers = useRef<{ collectionId: number; ids: Set<number> } | null>(null);
  // At the drop the own members not yet known are checked by the reorder itself.
  const dragOrder = (dropping = false): boolean | string | ReadonlySet<number> => {
    const s = store.get();
    if (!viewKeepsOwnOrder(s.view)) return ownOrderRefusal(s.view) ?? false;
    if (!showsSubcollectionMembers(s.view, s.nodes)) return true;
    const known = ownMembers.current;
    if (known && known.collectionId === s.view.activeCollectionId) return known.ids;
    return dropping ? true : new Set<number>();
  };
  const startDrag = () => {
    ownMembers.current = null;
    const s = store.get();
    const nodeId = s.view.activeCollectionId;
    if (nodeId === null || !showsSubcollectionMembers(s.view, s.nodes)) return;
    void api.listCollectionAssetOrder(nodeId).then(
      (ids) => {
        if (dragging.current) ownMembers.current = { collectionId: nodeId, ids: new Set(ids) };
      },
      // Unknown members are checked by the reorder at the drop.
      (e) => showStatus(errorText(e)),
    );
  };
  const dragging = useRef(false);
  const targetAt = (ids: number[], x: number, y: number, dropping = false) =>
    resolveDropTarget(document.elementFromPoint(x, y), x, ids, dragOrder(dropping));
  const dropDeps: DropDeps = { client: api, store, history, storage: local, showStatus, showMessage, setMoveOverlay };
  const dropDepsRef = useRef(dropDeps);
  dropDepsRef.current = dropDeps;
  useSwallowKeys(moveOverlay !== null);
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
  useCatalogueMenu(flows);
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

  useViewLoads({ store, state, showStatus, actions, slideshow: services.slideshow, similarDistance });
  useExternalDrop(store, showStatus, dropDepsRef);
  useFolderMenu(folderDeps, local, editorJobs);
  useViewKeys({ mac, store, local, history, actions, handoff, services, player, folderDeps, relinkDeps, dropDeps, showStatus, showTab });


  useJobPolls(store, state.jobs);
  useEffect(() => watchAudioBatchEnds(store, showStatus), [store, showStatus]);
  const running = (k: JobKind) => state.jobs[k]?.running ?? false;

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
  const rememberScroll = useMemo(() => scrollMemory(local), [local]);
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
    topaz: (a) => void services.aiActions.startTopaz(a.id),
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
    menu: (f, active, watched) => folderMenu({ mac, folderDeps, relinkDeps, editorJobs, findMissingInView: cleanup.findMissingInView }, f, active, watched),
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
  const infoTab = useMemo(() => <InfoTab store={store} actions={actions} client={api} mac={mac} showStatus={showStatus} />, [store, actions, showStatus]);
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
        <StoreProgressStack store={store} panels={runningPanels(state.jobs)} importRecord={state.jobs.import} onCancel={(kind) => void cancelJob(kind).catch((e) => showStatus(errorText(e)))}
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
            <SlideshowWorkspace key={slideOpen.collection.id} showStatus={showStatus} player={services.slideshow.player} collection={slideOpen.collection} assets={slideOpen.assets} active={slideOpen.active}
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
              normalMaps={(a) => void services.aiActions.maps("normal", a.id)} specularMap={(a) => void services.aiActions.maps("specular", a.id)}
              topaz={(a) => void services.aiActions.startTopaz(a.id)} />
          )
        ) : state.totalCount === 0 && !importing && state.countedView !== viewKey(view) && state.stats?.asset_count !== 0 ? (
          // Not counted yet: saying "empty" now could be untrue.
          <div className="empty-state" aria-busy="true" />
        ) : state.totalCount === 0 && !importing ? (
          <EmptyWorkspace state={emptyState(view, { searchInput: state.searchInput, catalogueCount: state.stats?.asset_count ?? null, nodes: state.nodes, folders: state.folders, viewError: state.viewError }, mac ? "⌘" : "Strg")}
            onAddFolder={() => void addFolder(api, store, showStatus, local)} />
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
            openWithApps={readOpenWithApps(local, mac)}
            watchOutputs={(app) => mac && openWithReturns(local, app)}
            collectionId={viewScope(view).collectionId ?? null}
            menuActions={menuActions}
            onDrag={(ids, x, y) => {
              if (!dragging.current) {
                dragging.current = true;
                startDrag();
              }
              setDrag({ ids, x, y, target: targetAt(ids, x, y) });
            }}
            onDrop={(ids, x, y) => {
              const target = targetAt(ids, x, y, true);
              dragging.current = false;
              setDrag(null);
              void dropAssets(dropDeps, ids, target);
            }}
            onDragCancel={() => {
              dragging.current = false;
              setDrag(null);
            }}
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
          withSubfolders={view.includeSubfolders}
          primaryLabel={navigator.userAgent.includes("Macintosh") ? "⌘" : "Strg"}
          onMark={(group, key, filter) => {
            const next = toggleMark(store.get().view, group, key, filter);
            if (!next) return;
            if (filter) rememberForReveal(store);
            store.set({ view: next });
          }}
          slideshowOpen={slideOpen !== null}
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
        suspended={state.message !== null || state.confirm !== null || state.prompt !== null || aiState.dialog !== null
          || aiState.topazDialog !== null || aiState.topazKeyMissing || aiState.effectFailure !== null || aiState.topazFailure !== null}
        refresh={() => refreshSequence(api, store, showMessage)} listPlayer={player}
        menuHooks={{
          aiRetouch: (a) => void services.aiActions.openDialog(a.id, true),
          topaz: (a) => void services.aiActions.startTopaz(a.id),
          effects: effectHooks(true),
        }} />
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
