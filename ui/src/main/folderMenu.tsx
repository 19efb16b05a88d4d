// The source tree's folder menu: its entries beside rename, in the menu's order, each running a
// folder action of the main view.
import { api } from "../api/client";
import type { FolderNode } from "../api/types";
import { notePreparationStarted, type EditorJobsStore } from "../app/backgroundPolls";
import * as folderActions from "../app/folderActions";
import type { FolderDeps } from "../app/folderActions";
import * as relinkActions from "../app/relinkActions";
import type { MenuEntry } from "./TreeRow";

export interface FolderMenuDeps {
  mac: boolean;
  folderDeps: FolderDeps;
  relinkDeps: relinkActions.RelinkDeps;
  editorJobs: EditorJobsStore;
  findMissingInView: () => Promise<unknown>;
}

export function folderMenu(d: FolderMenuDeps, f: FolderNode, active: boolean, watched: boolean): MenuEntry[] {
  return [
    { label: "Aktualisieren", keys: active && d.mac ? "⌃A" : undefined, onClick: () => void folderActions.refreshFolder(d.folderDeps, f) },
    { label: watched ? "✓ Ordner überwachen" : "Ordner überwachen", checked: watched, onClick: () => void folderActions.toggleFolderWatch(d.folderDeps, f) },
    { label: <>Audioblenden analysieren <span className="context-analysis-dot silence" /></>, onClick: () => void folderActions.analyseFolderAudio(d.folderDeps, f, "silence") },
    { label: <>Lautheit analysieren <span className="context-analysis-dot loudness" /></>, onClick: () => void folderActions.analyseFolderAudio(d.folderDeps, f, "loudness") },
    {
      label: <>Video analysieren … <span className="context-analysis-dot video" /></>,
      onClick: () =>
        void folderActions.prepareFolderVideos(d.folderDeps, f, (ids) =>
          api.prepareEditorData(ids).then((reply) => notePreparationStarted(d.editorJobs, reply)),
        ),
    },
    { label: "Fehlende in sichtbarer Auswahl suchen", onClick: () => void d.findMissingInView() },
    { label: "Im Dateimanager anzeigen", onClick: () => void folderActions.revealFolder(d.folderDeps, f) },
    { label: "Verschobene Dateien suchen …", onClick: () => void relinkActions.searchRelocated(d.relinkDeps, f.path) },
    { label: "Ordner neu zuweisen …", onClick: () => void folderActions.reassignFolder(d.folderDeps, f) },
    { label: "Umbenennen …", onClick: () => {} },
    { label: "Ordnerpfad kopieren", onClick: () => void folderActions.copyFolderPath(d.folderDeps, f) },
    { label: "Neuer Unterordner …", onClick: () => folderActions.createSubfolder(d.folderDeps, f) },
    { label: "Andere Ordner ausblenden", onClick: () => folderActions.hideOtherFolders(d.folderDeps, f) },
    { label: "Alle Ordner zeigen", onClick: () => folderActions.showAllFolders(d.folderDeps, f) },
    { label: "Ausgeschlossene Ordner verwalten …", onClick: () => void folderActions.manageExcluded(d.folderDeps, f) },
    { label: "Unterordner einklappen", onClick: () => folderActions.collapseSubfolders(d.folderDeps, f) },
    { label: "Alle einklappen", onClick: () => folderActions.collapseAllFolders(d.folderDeps) },
    { label: "Ordner aus Katalog entfernen …", danger: true, onClick: () => folderActions.removeFolder(d.folderDeps, f) },
  ];
}
