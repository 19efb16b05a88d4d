// The viewer over the main view's workspace, wired to the hand-off and the asset actions, with
// the preloading of its neighbours and the full window's events.
import { useEffect, useMemo } from "react";
import type { AssetActions } from "../app/assetActions";
import type { MainStore } from "../app/mainState";
import { viewKey } from "../app/scope";
import { keys, openWithReturns, readNumber, readOpenWithApps, type KeyValueStorage } from "../app/settings";
import { isMacPlatform } from "../widgets/OpenWithMenu";
import { useStore } from "../app/store";
import { viewScope } from "../app/scope";
import { listen } from "../shell/core";
import type { Handoff, HandoffState } from "./handoff";
import { Viewer, type ViewerHandlers } from "./Viewer";
import type { ListPlayer } from "../player/listPlayer";

export function ViewerHost(p: {
  handoff: Handoff;
  state: HandoffState;
  store: MainStore;
  actions: AssetActions;
  storage: KeyValueStorage | null;
  showStatus: (text: string) => void;
  suspended: boolean;
  refresh: () => Promise<void>;
  listPlayer?: ListPlayer | null;
  /** The AI and effect entries of the menu, given once they are wired. */
  menuHooks?: Pick<ViewerHandlers, "aiRetouch" | "topaz" | "effects">;
}) {
  const { handoff, actions: a, store } = p;
  const main = useStore(store);
  const open = p.state.open;

  useEffect(() => {
    let stop: (() => void) | null = null;
    let gone = false;
    void Promise.all([handoff.listenToFullWindow(), listen("select-crop", () => void handoff.requestTransform())]).then((s) => {
      const all = () => s.forEach((x) => x());
      if (gone) all();
      else stop = all;
    });
    return () => {
      gone = true;
      stop?.();
    };
  }, [handoff]);

  // Neighbours are loaded ahead whenever the shown asset or the view changes.
  const preloadKey = `${open?.asset.id ?? ""}|${open?.index ?? ""}|${viewKey(main.view)}`;
  useEffect(() => {
    void handoff.preload();
  }, [handoff, preloadKey]);

  const handlers: ViewerHandlers = useMemo(
    () => ({
      close: handoff.close,
      navigate: (i) => void handoff.step(i),
      skipVideo: (d) => void handoff.skipVideo(d),
      playNextVideo: (asset) => void handoff.playNextVideo(asset, p.listPlayer?.state.get().listMode ?? false),
      openFullWindow: (time, playing) => {
        const o = handoff.state.get().open;
        if (o) void handoff.openFullWindow(o.asset, o.index, time, playing, p.listPlayer?.state.get().currentId === o.asset.id);
      },
      ratingChanged: handoff.ratingChanged,
      removeFromCollection: (asset) => void handoff.removeAsset(asset, true),
      removeFromCatalog: (asset) => void handoff.removeAsset(asset, false),
      trash: (asset) => a.confirmTrash([asset.id]),
      restoreTrashed: (asset) => void a.restoreTrashed(asset.id),
      rotate: (asset, direction) => handoff.rotate(asset, direction),
      copyText: (asset, kind) => void a.copyText(asset, kind),
      nameVariants: (asset) => a.searchNameVariants(asset),
      findSimilar: (asset) => void a.findSimilar(asset.id, 26),
      showInFolder: (asset) => {
        handoff.close();
        void a.showInSourceFolder(asset);
      },
      refreshPreviews: (ids) => a.refreshPreviews(ids),
      prepareEditorData: (ids) => a.prepareEditorData(ids),
      cropStarted: () => handoff.state.set({ transformRequest: null }),
      cropSaved: (d) => void handoff.cropSaved(d),
      videoFrameSaved: () => p.refresh(),
      regionsExported: () => p.refresh(),
      // The catalogue switch waits for the cut editor's export.
      exportBusy: (busy) => store.set((s) => ({ work: { ...s.work, mediaExport: busy } })),
      notice: p.showStatus,
    }),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [handoff, a, store, p.showStatus],
  );
  if (!open) return null;
  const v = main.view;
  const concrete = v.mode === "collection" && v.activeCollectionId !== null && v.mergedCollection === null;
  const start = p.state.mediaStart && p.state.mediaStart.assetId === open.asset.id ? p.state.mediaStart : null;
  return (
    <Viewer asset={open.asset} index={open.index} count={main.totalCount} collectionId={viewScope(v).collectionId ?? null}
      mediaStart={start} cropRequested={p.state.transformRequest === open.asset.id} openWithApps={readOpenWithApps(p.storage, isMacPlatform())}
      watchOutputs={(app) => isMacPlatform() && openWithReturns(p.storage, app)} seekSeconds={readNumber(p.storage, keys.mediaSeekSeconds, 1, 3600) ?? 15}
      collectionView={v.mode === "collection"} suspended={p.suspended} listPlayer={p.listPlayer}
      handlers={{ ...handlers, ...p.menuHooks, ...(concrete ? {} : { removeFromCollection: undefined }) }} />
  );
}
