// Files moved outside the program: the search for them below a chosen folder and the relinking
// of the plan the user confirmed.
import { errorText, type Client } from "../api/client";
import { countOf } from "./format";
import type { MainStore } from "./mainState";
import type { UndoHistory } from "./undo";

export interface RelinkDeps {
  client: Client;
  store: MainStore;
  history: UndoHistory;
  showStatus: (text: string) => void;
  showMessage: (text: string) => void;
  /** True while the catalogue is being switched. */
  switching: () => boolean;
  refresh: () => Promise<void>;
  activateFolder: (path: string) => void;
}

export const searchingText = "Suche verschobene Dateien einschließlich Unterordnern …";
export const applyingText = "Prüfe Treffer erneut und verbinde Dateien …";

function setBusy(store: MainStore, text: string | null) {
  store.set((s) => ({ relinkBusy: text !== null, work: { ...s.work, relinkSearch: text } }));
}

/** Asks for the search folder and opens the dialog with the core's plan. */
export async function searchRelocated(d: RelinkDeps, folder: string) {
  const s = d.store.get();
  if (s.relinkBusy || s.work.relinkSearch !== null || s.relinkPlan !== null || d.switching()) return;
  d.store.set({ relinkBusy: true });
  try {
    const searchFolder = await d.client.chooseFolder("Verschobene Dateien suchen", folder);
    if (!searchFolder) return;
    setBusy(d.store, searchingText);
    const plan = await d.client.searchRelocatedFiles(folder, searchFolder);
    d.store.set({ relinkPlan: plan });
  } catch (e) {
    d.showMessage(errorText(e));
  } finally {
    setBusy(d.store, null);
  }
}

/** Relinks the shown plan unchanged; the undo history no longer fits the catalogue afterwards. */
export async function applyRelocated(d: RelinkDeps) {
  const plan = d.store.get().relinkPlan;
  if (!plan || d.store.get().relinkBusy) return;
  setBusy(d.store, applyingText);
  try {
    const n = await d.client.applyRelocatedFiles(plan);
    d.history.clear();
    const ids = new Set(plan.matches.map((m) => m.asset_id));
    d.store.set((s) => ({
      relinkPlan: null,
      knownMissing: s.knownMissing.filter((id) => !ids.has(id)),
      view: s.view.searchResults ? { ...s.view, searchResults: s.view.searchResults.filter((id) => !ids.has(id)) } : s.view,
    }));
    await d.refresh();
    d.activateFolder(plan.search_folder);
    d.showStatus(`${countOf(n, "verschobene Datei", "verschobene Dateien")} wieder verbunden`);
  } catch (e) {
    d.store.set({ relinkPlan: null });
    d.showMessage(errorText(e));
  } finally {
    setBusy(d.store, null);
  }
}

export function closeRelocated(d: Pick<RelinkDeps, "store" | "client" | "showStatus">) {
  if (d.store.get().relinkBusy) {
    void d.client.cancelRelinkSearch().catch((e) => d.showStatus(errorText(e)));
    return;
  }
  d.store.set({ relinkPlan: null });
}
