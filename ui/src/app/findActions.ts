// Actions that find assets: name variants, similar pictures, the source folder of an asset and
// the current medium in whatever view shows it.
import { errorText } from "../api/client";
import { texts, type ActionAsset, type ActionContext, type AssetRecord } from "./actionContext";
import { countText } from "./format";
import { nameVariantText } from "./fileActions";
import { placeKeyFromParts } from "./placeKeys";
import { viewScope } from "./scope";
import { writeSetting } from "./settings";
import { dayKeyOf, deepestFolderFor, writeSelection } from "./viewActions";
import { insideFolder, switchTab } from "./viewState";

export const similarRepeatMs = 220;
export const similarLimit = 1000;
export const minSimilarDistance = 8;
export const maxSimilarDistance = 48;
export const defaultSimilarDistance = 26;

/** Rounds and clamps a typed threshold; null when it is no number. */
export function clampSimilarDistance(raw: string | number): number | null {
  const n = typeof raw === "number" ? raw : Number(String(raw).trim() === "" ? NaN : raw);
  if (!Number.isFinite(n)) return null;
  return Math.max(minSimilarDistance, Math.min(maxSimilarDistance, Math.round(n)));
}
/**
 * The threshold a typed text stands for once the field is left or Enter is pressed, moved by
 * `step` for the arrow keys; text that is no number keeps the current threshold.
 */
export function committedSimilarDistance(text: string, current: number, step = 0): number {
  const typed = clampSimilarDistance(text);
  return clampSimilarDistance((typed === null ? current : Number(String(text).trim())) + step) ?? current;
}
/** The place key the place tree uses for an asset, or null. */
export function placeKeyOf(a: { location_name?: string | null; location_address?: string | null }): string | null {
  const name = (a.location_name ?? "").trim();
  const address = a.location_address ?? "";
  if (name) return placeKeyFromParts(name.split(",").reverse());
  if (address.includes("›")) return placeKeyFromParts(address.split("›"));
  if (address.includes(",")) return placeKeyFromParts([address.slice(address.lastIndexOf(",") + 1)]);
  return placeKeyFromParts([address]);
}
/** Searches and reveals; the similar search runs again when its threshold changes. */
export function createFindActions(c: ActionContext) {
  const { d, client, store, status, later, cancel, setView } = c;
  let similarTimer: unknown = null;

  function searchNameVariants(asset: ActionAsset) {
    const text = nameVariantText(asset.filename);
    store.set((s) => ({ searchInput: text, view: { ...switchTab(s.view, "search", d.local), query: text } }));
    status(`Namensvarianten suchen: ${text}`);
  }

  /** Anchors the similar search at the asset and runs it; a repeat leaves the focus alone. */
  async function findSimilar(id: number, threshold: number, repeat = false) {
    store.set({ similarAnchor: id });
    let hits;
    try {
      hits = await client.findSimilarAssets(id, threshold, similarLimit);
    } catch (e) {
      status(errorText(e));
      return;
    }
    // A newer search or a cleared anchor wins.
    if (store.get().similarAnchor !== id) return;
    const others = [...new Set(hits.map((h) => h.asset.id))].filter((x) => x !== id);
    if (others.length === 0) {
      status(`Keine ähnlichen Bilder gefunden (Schwelle ${threshold})`);
      return;
    }
    const ids = [id, ...others];
    store.set((s) => ({
      searchInput: "",
      view: {
        ...switchTab(s.view, "selection", d.local),
        query: "",
        sort: "selection_order",
        selection: ids,
        ...(repeat ? {} : { focusedIndex: 0, anchor: 0, currentAsset: id }),
      },
    }));
    writeSelection(d.session, ids);
    status(`${countText(ids.length)} ähnliche Bilder gefunden (Schwelle ${threshold})`);
  }

  /** The status bar's threshold changed: an anchored search runs again 220 ms later. */
  function similarThresholdChanged(threshold: number) {
    if (similarTimer !== null) cancel(similarTimer);
    similarTimer = later(() => {
      similarTimer = null;
      const anchor = store.get().similarAnchor;
      if (anchor !== null) void findSimilar(anchor, threshold, true);
    }, similarRepeatMs);
  }

  /** Shows the asset selected in the deepest source folder that holds it. */
  async function showInSourceFolder(asset: { id: number; path: string }) {
    const folder = deepestFolderFor(asset.path, store.get().folders);
    if (folder === null) {
      status(texts.notInSourceTree);
      return;
    }
    store.set((s) => ({
      similarAnchor: null,
      searchInput: "",
      view: {
        ...s.view,
        mode: "source",
        tab: "folders",
        activeFolderPath: folder,
        activeTimeKey: null,
        activeCollectionId: null,
        mergedCollection: null,
        searchResults: null,
        query: "",
        sort: s.view.sort.startsWith("selection_order") ? "captured_desc" : s.view.sort,
        selection: [asset.id],
        currentAsset: asset.id,
      },
      // The folder tree opens down to the folder and centres its row.
      collapsedFolders: s.collapsedFolders.filter((p) => !insideFolder(folder, p)),
      folderRevealCounter: s.folderRevealCounter + 1,
    }));
    writeSetting(d.local, "lumarko-collapsed-folder-paths", JSON.stringify(store.get().collapsedFolders));
    writeSelection(d.session, [asset.id]);
    const view = store.get().view;
    try {
      const ids = await client.listAssetIds("", viewScope(view), view.sort);
      const index = ids.indexOf(asset.id);
      if (index >= 0)
        store.set((s) => ({ view: { ...s.view, focusedIndex: index, anchor: index }, revealCounter: s.revealCounter + 1 }));
    } catch (e) {
      status(errorText(e));
      return;
    }
    const node = store.get().folders.find((f) => f.path === folder);
    status(`Im Source-Ordner ausgewählt: ${node?.name || folder.split("/").filter(Boolean).pop() || folder}`);
  }

  /** "Aktuell": finds the current medium in the grid, or brings the view to it. */
  async function showCurrentMedium() {
    const { view } = store.get();
    try {
      let id = view.currentAsset;
      if (id === null && view.focusedIndex !== null) {
        const items = await client.listAssets(view.focusedIndex, 1, view.query, viewScope(view), view.sort);
        id = items[0]?.id ?? null;
      }
      if (id === null) {
        status(texts.noCurrent);
        return;
      }
      const listed = await client.listAssetIds(view.query, viewScope(view), view.sort);
      const index = listed.indexOf(id);
      if (index >= 0) {
        store.set((s) => ({
          view: { ...s.view, currentAsset: id, focusedIndex: index, anchor: index },
          revealCounter: s.revealCounter + 1,
        }));
        status("Aktuelles Medium im Raster markiert.");
        return;
      }
      const asset: AssetRecord | null = await client.assetData(id);
      if (!asset) {
        status(texts.currentGone);
        return;
      }
      store.set((s) => ({ assetToReveal: asset.id, searchInput: "", view: { ...s.view, query: "", selection: [asset.id] } }));
      writeSelection(d.session, [asset.id]);
      if (view.mode === "source" && view.tab === "time") {
        const day = dayKeyOf(asset);
        if (!day) {
          status(texts.currentNoDate);
          return;
        }
        setView({ activeTimeKey: day, sort: "captured_asc" });
        status("Aktuelles Medium im Zeitraster angezeigt.");
        return;
      }
      if (view.mode === "source" && view.tab === "places") {
        const place = placeKeyOf(asset);
        if (!place) {
          status(texts.currentNoPlace);
          return;
        }
        setView({ activeLocationKey: place });
        status("Aktuelles Medium im Ortsraster angezeigt.");
        return;
      }
      await showInSourceFolder(asset);
    } catch (e) {
      status(errorText(e));
    }
  }

  return { searchNameVariants, findSimilar, similarThresholdChanged, showInSourceFolder, showCurrentMedium };
}
