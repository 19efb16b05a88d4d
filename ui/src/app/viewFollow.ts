// What follows every change of the main view's state: its kept parts are written, a new list,
// selection or focused asset bumps the presentation revision, the later of selection and focus is
// what the user chose last, and a new query, scope or sort drops focus and anchor.
import { viewKey, type ViewState } from "./scope";
import type { KeyValueStorage } from "./settings";
import type { Store } from "./store";
import { persistViewState } from "./viewState";

/** What the user chose last: the selection, or the asset focused since (a click, an arrow key). */
export type LastChoice = "selection" | "focus";

type FollowedStore = Store<{ view: ViewState; presentationRevision: number; lastChoice: LastChoice }>;

/** Follows the store's view from now on; the answer stops following. */
export function followView(store: FollowedStore, local: KeyValueStorage | null): () => void {
  let before = store.get().view;
  return store.subscribe(() => {
    const after = store.get().view;
    if (after === before) return;
    const previous = before;
    before = after;
    persistViewState(local, previous, after);
    const keyChanged = viewKey(previous) !== viewKey(after);
    const selectionChanged = previous.selection !== after.selection;
    const focusMoved = previous.currentAsset !== after.currentAsset;
    if (keyChanged || selectionChanged || focusMoved)
      store.set((s) => ({
        presentationRevision: s.presentationRevision + 1,
        lastChoice: selectionChanged ? "selection" : focusMoved ? "focus" : s.lastChoice,
      }));
    // A new query, scope or sort starts without focus or anchor.
    if (keyChanged && (after.focusedIndex !== null || after.anchor !== null))
      store.set((s) => ({ view: { ...s.view, focusedIndex: null, anchor: null } }));
  });
}
