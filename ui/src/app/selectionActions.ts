// Actions on the selection itself: invert, select all, clear, and the targets of an action
// meant for no particular asset.
import { errorText } from "../api/client";
import type { ActionContext } from "./actionContext";
import { countText, plural } from "./format";
import { viewScope, type ViewState } from "./scope";

/** Views in which more than one asset can be selected. */
export function isMultiSelectionView(v: ViewState): boolean {
  if (v.mode === "collection") return true;
  if (v.tab === "search") return v.searchResults !== null;
  return v.tab === "folders" || v.tab === "time" || v.tab === "selection";
}
/** The assets an action on A works on: the selection when A is selected in a multi-selection view, else A. */
export function targetsFor(v: ViewState, id: number): number[] {
  return isMultiSelectionView(v) && v.selection.includes(id) ? [...v.selection] : [id];
}
/** The selection's own actions; each change is one undo step. */
export function createSelectionActions(c: ActionContext) {
  const { client, store, history, status, setSelection } = c;
  /** Inverts the selection within the view's assets; focus and anchor go to the first asset. */
  async function invertSelection() {
    const { view } = store.get();
    try {
      const listed = await client.listAssetIds(view.query, viewScope(view), "");
      const inView = new Set(listed);
      const before = view.selection;
      const selected = new Set(before);
      const next = [...before.filter((id) => !inView.has(id)), ...listed.filter((id) => !selected.has(id))];
      const focus = listed.length > 0 ? 0 : null;
      const apply = (ids: number[]) => setSelection(ids, { focusedIndex: focus, anchor: focus });
      store.set({ similarAnchor: null });
      apply(next);
      history.push({
        label: "Auswahl umgekehrt",
        undo: () => {
          apply(before);
          status(`Auswahl wiederhergestellt: ${countText(before.length)} ${plural(before.length, "Medium", "Medien")}`);
        },
        redo: () => {
          apply(next);
          status(`Auswahl wiederhergestellt: ${countText(next.length)} ${plural(next.length, "Medium", "Medien")}`);
        },
      });
    } catch (e) {
      status(errorText(e));
    }
  }

  /** The targets of an action meant for no asset: the selection, else the focused asset. */
  async function currentTargets(): Promise<number[]> {
    const { view } = store.get();
    if (isMultiSelectionView(view) && view.selection.length > 0) return [...view.selection];
    if (view.focusedIndex === null) return [];
    const items = await client.listAssets(view.focusedIndex, 1, view.query, viewScope(view), view.sort);
    return items[0] ? [items[0].id] : [];
  }

  /** Selects every asset of the view; focus and anchor go to the first one. */
  async function selectAll() {
    const { view } = store.get();
    try {
      const listed = await client.listAssetIds(view.query, viewScope(view), "");
      const before = view.selection;
      const focus = listed.length > 0 ? 0 : null;
      const apply = (ids: number[]) => setSelection(ids, { focusedIndex: focus, anchor: focus });
      store.set({ similarAnchor: null });
      apply(listed);
      history.push({
        label: "Sichtbare Medien ausgewählt",
        undo: () => apply(before),
        redo: () => apply(listed),
      });
    } catch (e) {
      status(errorText(e));
    }
  }

  /** Clears the selection, its anchor and the similar-search anchor. */
  function clearSelection() {
    const { view } = store.get();
    const before = view.selection;
    const anchor = view.anchor;
    store.set({ similarAnchor: null });
    setSelection([], { anchor: null });
    history.push({
      label: "Auswahl gelöscht",
      undo: () => setSelection(before, { anchor }),
      redo: () => setSelection([], { anchor: null }),
    });
  }

  return { invertSelection, currentTargets, selectAll, clearSelection };
}
