// Source folders: adding one (the folder dialog, then the import), and the folder tree's actions
// with their questions, undo entries and status texts.
import { errorText, type Client } from "../api/client";
import type { FolderNode } from "../api/types";
import { startAudioAnalysis } from "./audioBatches";
import { countText, countOf } from "./format";
import { askJobProgress, expectJobRun } from "./jobRecords";
import type { MainStore } from "./mainState";
import { writeSetting, type KeyValueStorage } from "./settings";
import { refreshSequence } from "./startup";
import { defaultCollapsedFolders, folderAncestors, folderName, foldersToHide, rewritePath, rewritePaths, watchList } from "./trees";
import type { UndoHistory } from "./undo";
import { rememberForReveal } from "./viewActions";
import { activateFolder, insideFolder, trashFolder, viewForAddedFolder } from "./viewState";

export const importRunningText =
  "Ordner hinzufügen ist verfügbar, sobald der laufende Import beendet oder abgebrochen ist.";

export async function addFolder(client: Client, store: MainStore, showStatus: (t: string) => void, storage: KeyValueStorage | null = null) {
  if (store.get().jobs.import?.running) {
    showStatus(importRunningText);
    return;
  }
  try {
    const path = await client.chooseFolder("Ordner hinzufügen");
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

// --- the folder tree's actions ----------------------------------------------------------------

export interface FolderDeps {
  client: Client;
  store: MainStore;
  history: UndoHistory;
  storage: KeyValueStorage | null;
  showStatus: (text: string) => void;
  showMessage: (text: string) => void;
}

export const refreshRunningText = "Aktualisieren ist verfügbar, sobald der laufende Import beendet oder abgebrochen ist.";

export function setCollapsedFolders(store: MainStore, storage: KeyValueStorage | null, paths: Iterable<string>) {
  const list = [...new Set(paths)];
  writeSetting(storage, "lumarko-collapsed-folder-paths", JSON.stringify(list));
  store.set({ collapsedFolders: list });
}

function expandFolders(deps: FolderDeps, paths: string[]) {
  const open = new Set(paths);
  setCollapsedFolders(deps.store, deps.storage, deps.store.get().collapsedFolders.filter((p) => !open.has(p)));
}

/** The first time folders exist: everything collapsed but the way to the active folder (once). */
export function applyDefaultCollapse(store: MainStore, storage: KeyValueStorage | null) {
  const s = store.get();
  // The trash is always listed; folders exist once a source folder does.
  if (s.folderDefaultDone || !s.folders.some((f) => !f.is_trash)) return;
  writeSetting(storage, "lumarko-folder-default-collapse-v1", "1");
  store.set({ folderDefaultDone: true });
  setCollapsedFolders(store, storage, defaultCollapsedFolders(s.folders, s.view.activeFolderPath));
}

/**
 * Each time folders appear (none before): the default collapse and a reveal of the active folder,
 * in the same store update that brought the folders, so the tree is never drawn fully open first.
 * Returns the unsubscribe function.
 */
export function followFirstFolders(store: MainStore, storage: KeyValueStorage | null): () => void {
  const have = () => store.get().folders.some((f) => !f.is_trash);
  let had = false;
  const check = () => {
    const now = have();
    if (now === had) return;
    had = now;
    if (!now) return;
    applyDefaultCollapse(store, storage);
    if (store.get().view.activeFolderPath !== null) store.set((s) => ({ folderRevealCounter: s.folderRevealCounter + 1 }));
  };
  const stop = store.subscribe(check);
  check();
  return stop;
}

/** Activates a folder (or none) and checks that it is reachable. */
export async function activateSourceFolder(deps: FolderDeps, path: string | null) {
  const { client, store, storage } = deps;
  rememberForReveal(store);
  store.set((s) => ({ view: activateFolder(s.view, path, storage) }));
  const ancestors = new Set(folderAncestors(path, store.get().folders));
  if (ancestors.size > 0 && store.get().collapsedFolders.some((p) => ancestors.has(p))) expandFolders(deps, [...ancestors]);
  if (path === null || path === trashFolder) return;
  try {
    const available = await client.folderIsAvailable(path);
    store.set((s) => ({
      missingFolders: available ? s.missingFolders.filter((p) => p !== path) : [...new Set([...s.missingFolders, path])],
    }));
  } catch (e) {
    deps.showStatus(errorText(e));
  }
}

/** Rewrites the stored and shown paths after a folder went from `from` to `to`. */
function rewriteFolderPaths(deps: FolderDeps, from: string, to: string) {
  const { store, storage } = deps;
  const s = store.get();
  setCollapsedFolders(store, storage, rewritePaths(s.collapsedFolders, from, to));
  store.set((st) => ({
    hiddenFolders: rewritePaths(st.hiddenFolders, from, to),
    missingFolders: rewritePaths(st.missingFolders, from, to),
    view: st.view.activeFolderPath === null ? st.view : { ...st.view, activeFolderPath: rewritePath(st.view.activeFolderPath, from, to) },
  }));
}

const refreshOf = (deps: FolderDeps) => () => refreshSequence(deps.client, deps.store, deps.showMessage);
const parentOf = (path: string) => (path.lastIndexOf("/") > 0 ? path.slice(0, path.lastIndexOf("/")) : path.startsWith("/") && path.length > 1 ? "/" : null);

export async function renameFolder(deps: FolderDeps, folder: FolderNode, name: string) {
  const next = name.trim();
  const old = folderName(folder);
  if (!next || next === old) return;
  const { client, history, showStatus, showMessage } = deps;
  const refresh = refreshOf(deps);
  try {
    const renamed = await client.renameSourceFolder(folder.path, next);
    rewriteFolderPaths(deps, folder.path, renamed);
    // Undo and redo act on wherever the folder is by then.
    let current = renamed;
    const again = async (to: string) => {
      const moved = await client.renameSourceFolder(current, to);
      rewriteFolderPaths(deps, current, moved);
      current = moved;
      await refresh();
    };
    history.push({ label: `Ordner umbenannt: „${old}“ → „${next}“`, undo: () => again(old), redo: () => again(next) });
    showStatus(`Ordner umbenannt: ${next}`);
    await refresh();
  } catch (e) {
    showMessage(errorText(e));
  }
}

export async function moveFolder(deps: FolderDeps, folder: FolderNode, target: FolderNode) {
  if (insideFolder(target.path, folder.path)) return;
  const { client, history, showStatus, showMessage } = deps;
  const refresh = refreshOf(deps);
  const origin = parentOf(folder.path);
  const name = folderName(folder);
  const targetName = folderName(target);
  try {
    const moved = await client.moveSourceFolder(folder.path, target.path);
    rewriteFolderPaths(deps, folder.path, moved);
    expandFolders(deps, [target.path]);
    let current = moved;
    const moveTo = async (parent: string | null) => {
      if (parent === null) throw new Error("Ursprungsordner konnte nicht bestimmt werden");
      const next = await client.moveSourceFolder(current, parent);
      rewriteFolderPaths(deps, current, next);
      expandFolders(deps, [parent]);
      current = next;
      await refresh();
    };
    history.push({ label: `Ordner nach „${targetName}“ verschoben`, undo: () => moveTo(origin), redo: () => moveTo(target.path) });
    showStatus(`Ordner verschoben: ${name} → ${targetName}`);
    await refresh();
  } catch (e) {
    showMessage(errorText(e));
  }
}

export function createSubfolder(deps: FolderDeps, folder: FolderNode) {
  const { client, store, storage, showStatus, showMessage } = deps;
  store.set({
    prompt: {
      title: "Neuer Unterordner",
      message: `Neuen Unterordner in „${folderName(folder)}“ anlegen:`,
      value: "Neuer Ordner",
      confirmLabel: "Anlegen",
      onConfirm: (name) =>
        void (async () => {
          try {
            const created = await client.createSourceSubfolder(folder.path, name);
            expandFolders(deps, [folder.path]);
            store.set((s) => ({ hiddenFolders: s.hiddenFolders.filter((p) => p !== created), view: activateFolder(s.view, created, storage) }));
            showStatus(`Unterordner angelegt: ${created}`);
            await refreshOf(deps)();
          } catch (e) {
            showMessage(errorText(e));
          }
        })(),
    },
  });
}

export async function refreshFolder(deps: FolderDeps, folder: FolderNode) {
  const { client, store, showStatus } = deps;
  if (store.get().jobs.import?.running) return showStatus(refreshRunningText);
  try {
    await refreshOf(deps)();
    if (folder.path === trashFolder) return showStatus("Papierkorb aktualisiert");
    expectJobRun(store, "import");
    try {
      await client.refreshFolder(folder.path);
    } catch (e) {
      expectJobRun(store, "import", false);
      throw e;
    }
    await askJobProgress(store, "import", client.importProgress);
  } catch (e) {
    showStatus(errorText(e));
  }
}

export function removeFolder(deps: FolderDeps, folder: FolderNode) {
  const { client, store, showStatus } = deps;
  store.set({
    confirm: {
      title: "Ordner aus Katalog entfernen",
      message: `„${folderName(folder)}“ mit ${countOf(folder.asset_count ?? 0, "Datei", "Dateien")} wird nur aus der Lumarko entfernt. Originaldateien auf der Platte bleiben unverändert.`,
      confirmLabel: "Aus Katalog entfernen",
      danger: true,
      onConfirm: () =>
        void (async () => {
          try {
            const n = await client.removeRootFolder(folder.path);
            showStatus(`${countOf(n, "Medium", "Medien")} aus Katalog entfernt`);
            const active = store.get().view.activeFolderPath;
            if (active !== null && insideFolder(active, folder.path)) store.set((s) => ({ view: { ...s.view, activeFolderPath: null } }));
            await refreshOf(deps)();
          } catch (e) {
            showStatus(errorText(e));
          }
        })(),
    },
  });
}

let watchSwitching = false;

/** True while a folder watch is being switched on or off. */
export const folderWatchSwitching = () => watchSwitching;

export async function toggleFolderWatch(deps: FolderDeps, folder: FolderNode) {
  if (watchSwitching) return;
  const { client, store, showStatus, showMessage } = deps;
  const on = !store.get().watches.some((w) => w.path === folder.path);
  const recursive = store.get().view.includeSubfolders;
  watchSwitching = true;
  showStatus(on ? "Ordnerüberwachung wird eingeschaltet …" : "Ordnerüberwachung wird ausgeschaltet …");
  try {
    store.set({ watches: watchList(await client.manualFolderWatchSet(folder.path, on, recursive)) });
    showStatus(on ? `Ordnerüberwachung eingeschaltet${recursive ? " – mit Unterordnern" : " – ohne Unterordner"}` : "Ordnerüberwachung ausgeschaltet");
  } catch (e) {
    showMessage(errorText(e));
  } finally {
    watchSwitching = false;
  }
}

export async function reassignFolder(deps: FolderDeps, folder: FolderNode) {
  const { client, store, history, showStatus, showMessage } = deps;
  try {
    const destination = await client.chooseFolder("Ordner neu zuweisen", folder.path);
    if (!destination || destination === folder.path) return;
    store.set({
      confirm: {
        title: "Ordner neu zuweisen",
        message:
          `Bisheriger Ordner: ${folder.path}\nNeuer Speicherort: ${destination}\n\n` +
          "Bitte den verschobenen Ordner selbst auswählen, nicht seinen übergeordneten Ordner. Die innere Ordnerstruktur muss unverändert sein. Katalogpfade und passende lokale Analysezuordnungen werden einschließlich Unterordnern angepasst. Bei eingerichtetem Analyseserver werden vollständige Analysen anschließend automatisch synchronisiert. Dateien werden nicht verschoben. Nicht am neuen Ort vorhandene Dateien bleiben als fehlend im Katalog.",
        confirmLabel: "Neu zuweisen",
        onConfirm: () =>
          void (async () => {
            try {
              const now = await client.reassignSourceFolder(folder.path, destination);
              rewriteFolderPaths(deps, folder.path, now);
              history.clear();
              await refreshOf(deps)();
              showStatus(`Ordner neu zugewiesen: ${now}`);
            } catch (e) {
              showMessage(errorText(e));
            }
          })(),
      },
    });
  } catch (e) {
    showMessage(errorText(e));
  }
}

export function collapseSubfolders(deps: FolderDeps, folder: FolderNode) {
  const { store, storage, showStatus } = deps;
  const kids = store.get().folders.filter((f) => f.parent_path === folder.path).map((f) => f.path);
  if (kids.length === 0) return showStatus("Keine Unterordner");
  setCollapsedFolders(store, storage, [...store.get().collapsedFolders, ...kids]);
  showStatus(`Direkte Unterordner eingeklappt: ${folderName(folder)}`);
}

export function collapseAllFolders(deps: FolderDeps) {
  setCollapsedFolders(deps.store, deps.storage, deps.store.get().folders.map((f) => f.path));
  deps.showStatus("Alle Source-Ordner eingeklappt");
}

export function hideOtherFolders(deps: FolderDeps, folder: FolderNode) {
  const { store } = deps;
  const folders = store.get().folders;
  store.set({ hiddenFolders: foldersToHide(folder.path, folders) });
  const related = folders.filter((f) => insideFolder(f.path, folder.path) || insideFolder(folder.path, f.path)).map((f) => f.path);
  expandFolders(deps, related);
  deps.showStatus("Nur aktueller Ordner mit Unterordnern wird gezeigt");
}

export function showAllFolders(deps: FolderDeps, folder: FolderNode) {
  const { store, storage } = deps;
  store.set({ hiddenFolders: [] });
  setCollapsedFolders(store, storage, defaultCollapsedFolders(store.get().folders, folder.path));
  store.set((s) => ({ view: activateFolder(s.view, folder.path, storage) }));
  deps.showStatus("Alle Ordner werden gezeigt");
}

export async function revealFolder(deps: FolderDeps, folder: FolderNode) {
  await deps.client.revealFolderInFinder(folder.path).catch((e) => deps.showStatus(errorText(e)));
}

export async function copyFolderPath(deps: FolderDeps, folder: FolderNode) {
  try {
    await navigator.clipboard.writeText(folder.path);
    deps.showStatus(`Ordnerpfad kopiert: ${folder.path}`);
  } catch (e) {
    deps.showStatus(errorText(e));
  }
}

/** The folder's audio files, subfolders included, for the audio analyses. */
export async function analyseFolderAudio(deps: FolderDeps, folder: FolderNode, kind: "silence" | "loudness") {
  const { client, store, showStatus } = deps;
  const name = folderName(folder);
  const label = kind === "silence" ? "Audioblenden-Analyse" : "Lautheitsanalyse";
  try {
    const ids = await client.listAssetIds("", { folderPath: folder.path, includeSubfolders: true }, "name_asc");
    if (await startAudioAnalysis(client, store, ids, kind)) showStatus(`${label} für „${name}“ läuft im Hintergrund.`);
  } catch (e) {
    showStatus(`${label}: ${errorText(e)}`);
  }
}

/** Editor data for the folder's videos, subfolders included. */
export async function prepareFolderVideos(deps: FolderDeps, folder: FolderNode, prepare: (ids: number[]) => Promise<unknown>) {
  try {
    const ids = await deps.client.listAssetIds("", { folderPath: folder.path, includeSubfolders: true, mediaTypes: ["video"] }, "name_asc");
    if (ids.length === 0) return deps.showStatus("Keine katalogisierten Videos in diesem Ordner und seinen Unterordnern.");
    await prepare(ids);
  } catch (e) {
    deps.showStatus(errorText(e));
  }
}

/** Opens the excluded-folders dialog of a folder. */
export async function manageExcluded(deps: FolderDeps, folder: FolderNode) {
  try {
    deps.store.set({ excluded: { folder, entries: await deps.client.listExcludedFolders(folder.path) } });
  } catch (e) {
    deps.showStatus(errorText(e));
  }
}

/** Takes excluded folders back in and refreshes the one restored folder, else the parent. */
export async function restoreExcluded(deps: FolderDeps, folder: FolderNode, paths: string[]) {
  deps.store.set({ excluded: null });
  try {
    const n = await deps.client.restoreExcludedFolders(paths);
    const path = paths.length === 1 ? paths[0] : folder.path;
    await refreshFolder(deps, deps.store.get().folders.find((f) => f.path === path) ?? { ...folder, path });
    deps.showStatus(`${countText(n)} Ordner wieder aufgenommen; vollständige Aktualisierung läuft`);
  } catch (e) {
    deps.showStatus(errorText(e));
  }
}
