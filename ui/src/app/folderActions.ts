// Adding a source folder: the folder dialog, then the import and its first progress record.
import { errorText, type Client } from "../api/client";
import { askJobProgress, expectJobRun } from "./jobRecords";
import type { MainStore } from "./mainState";

export const importRunningText =
  "Ordner hinzufügen ist verfügbar, sobald der laufende Import beendet oder abgebrochen ist.";

export async function addFolder(client: Client, store: MainStore, showStatus: (t: string) => void) {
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
    await askJobProgress(store, "import", client.importProgress);
  } catch (e) {
    showStatus(errorText(e));
  }
}
