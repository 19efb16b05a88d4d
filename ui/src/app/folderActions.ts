// Adding a source folder: the folder dialog, then the import and its first progress record.
import { errorText, type Client } from "../api/client";
import { askJobProgress, expectJobRun } from "./jobRecords";
import type { MainStore } from "./mainState";
import type { KeyValueStorage } from "./settings";
import { viewForAddedFolder } from "./viewState";

export const importRunningText =
  "Ordner hinzufügen ist verfügbar, sobald der laufende Import beendet oder abgebrochen ist.";

export async function addFolder(client: Client, store: MainStore, showStatus: (t: string) => void, storage: KeyValueStorage | null = null) {
  if (store.get().jobs.import?.running) {
    showStatus(importRunningText);
    return;
  }
  try {
    const path = await client.chooseFolder();
    if (!path) return;
    expectJobRun(store, "import");
    try {
      await client.startImport(path);
    } catch (e) {
      expectJobRun(store, "import", false);
      throw e;
    }
    // A folder the current view would not list is shown at once.
    const shown = viewForAddedFolder(store.get().view, path, storage);
    if (shown) store.set({ view: shown });
    await askJobProgress(store, "import", client.importProgress);
  } catch (e) {
    showStatus(errorText(e));
  }
}
