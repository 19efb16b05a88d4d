// The main view's outside events: the native menu's catalogue, folder and collection entries, the
// question on closing, files dropped from the file manager, and the requests to open the preferences.
import { useEffect, type MutableRefObject } from "react";
import { api } from "../api/client";
import { noteUserInput } from "../api/failureJournal";
import type { EditorJobsStore } from "../app/backgroundPolls";
import type { CatalogueFlows } from "../app/catalogueFlows";
import * as collectionActions from "../app/collectionActions";
import { uninstallBlocked, uninstallRunningText } from "../app/dialogRules";
import { moveExternalFilesIntoFolder, type DropDeps } from "../app/dropActions";
import * as folderActions from "../app/folderActions";
import { addFolder, type FolderDeps } from "../app/folderActions";
import type { MainStore } from "../app/mainState";
import type { KeyValueStorage } from "../app/settings";
import { folderName } from "../app/trees";
import { trashFolder } from "../app/viewState";
import { getCurrentWindow, listen, onDragDropEvent } from "../shell/core";

/** A menu entry is the user's input: what it starts and the core refuses must be shown. */
const menuEntry = (fn: () => void) => () => {
  noteUserInput();
  fn();
};

/** Listens to the named shell events while mounted; `deps` as for an effect. */
function useShellEvents(handlers: () => [string, () => void][], deps: unknown[]) {
  useEffect(() => {
    let stops: (() => void)[] = [];
    let gone = false;
    void Promise.all(handlers().map(([event, fn]) => listen(event, menuEntry(fn)))).then((s) => (gone ? s.forEach((x) => x()) : (stops = s)));
    return () => {
      gone = true;
      stops.forEach((x) => x());
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, deps);
}

/** The menu's catalogue entries and the question on closing the window. */
export function useCatalogueMenu(flows: CatalogueFlows) {
  useEffect(() => {
    const handlers: [string, () => void][] = [
      ["save-catalog", () => void flows.save()],
      ["save-catalog-as", () => void flows.saveAs()],
      ["new-catalog", () => flows.newCatalog()],
      ["add-catalog", () => void flows.add()],
      ["replace-catalog", () => void flows.replace()],
      ["open-catalog-backup", () => void flows.openBackup()],
      ["compare-catalog-backup", () => void flows.compare()],
      ["reveal-catalog", () => void flows.reveal()],
      ["select-ffmpeg-folder", () => void flows.selectFfmpegFolder()],
    ];
    let stops: (() => void)[] = [];
    let gone = false;
    // Without the hook the shell closes the window at once.
    const hook = getCurrentWindow().onCloseRequested(() => void flows.closeRequested()).catch((e) => {
      console.warn("Schließen ohne Rückfrage:", e);
      return () => {};
    });
    void Promise.all([...handlers.map(([event, fn]) => listen(event, menuEntry(fn))), hook]).then(
      (s) => (gone ? s.forEach((x) => x()) : (stops = s)),
    );
    const add = () => void flows.add();
    const replace = () => void flows.replace();
    window.addEventListener("lumarko:add-catalog", add);
    window.addEventListener("lumarko:replace-catalog", replace);
    return () => {
      gone = true;
      stops.forEach((x) => x());
      window.removeEventListener("lumarko:add-catalog", add);
      window.removeEventListener("lumarko:replace-catalog", replace);
    };
  }, [flows]);
}

/** The menu's folder, collection, Sonolink and uninstall entries. */
export function useFolderMenu(deps: FolderDeps, local: KeyValueStorage | null, editorJobs: EditorJobsStore) {
  const { store, showStatus } = deps;
  useShellEvents(() => {
    const activeFolderNode = () => {
      const v = store.get().view;
      const path = v.mode === "source" && v.tab === "folders" ? v.activeFolderPath : null;
      return path === null ? undefined : store.get().folders.find((f) => f.path === path);
    };
    const withCollection = (text: string, fn: (id: number) => void) => () => {
      const id = collectionActions.activeCollectionOf(store);
      if (id === null) showStatus(text);
      else fn(id);
    };
    return [
      ["open-import-folder", () => void addFolder(api, store, showStatus, local)],
      ["refresh-active-folder", () => {
        const f = activeFolderNode();
        if (!f) return showStatus("Zum Aktualisieren bitte einen Ordner in der Ordneransicht wählen.");
        void folderActions.refreshFolder(deps, f);
      }],
      ["remove-active-folder", () => {
        const path = store.get().view.activeFolderPath;
        const f = path === null ? undefined : store.get().folders.find((x) => x.path === path);
        if (!f) return showStatus("Bitte zuerst einen Ordner im Source-Baum auswählen");
        folderActions.removeFolder(deps, f);
      }],
      ["export-collection", withCollection(collectionActions.chooseCollectionFirst, (id) => collectionActions.exportCollection(deps, id))],
      ["export-collection-slideshow", withCollection(collectionActions.chooseCollectionFirst, (id) => void collectionActions.exportSlideshow(deps, id, true))],
      ["import-collection", () => void collectionActions.importCollectionFromMenu(deps)],
      ["import-slideshow", () => void collectionActions.importSlideshowFromMenu(deps)],
      ["sonolink-pull", () => void collectionActions.sonolinkPull(deps)],
      ["sonolink-publish", withCollection("Zum Senden zuerst eine Sammlung auswählen.", (id) => void collectionActions.publishToSonolink(deps, id))],
      ["sonolink-unpair", () => void collectionActions.sonolinkUnpair(deps)],
      ["sonolink-pair", () => store.set({ sonolinkPairOpen: true })],
      ["uninstall", () => {
        if (uninstallBlocked(store.get(), editorJobs.get().preparation?.running ?? false)) return showStatus(uninstallRunningText);
        store.set({ uninstallOpen: true });
      }],
    ];
  }, [store, local, showStatus]);
}

/** "open-preferences" from the menu and the page's own requests for one tab. */
export function usePreferencesRequests(store: MainStore) {
  useShellEvents(() => [["open-preferences", () => store.set({ preferencesOpen: true })]], [store]);
  useEffect(() => {
    const open = (e: Event) => store.set({ preferencesTab: (e as CustomEvent).detail, preferencesOpen: true });
    window.addEventListener("lumarko:open-preferences-tab", open);
    return () => window.removeEventListener("lumarko:open-preferences-tab", open);
  }, [store]);
}

/** Files from the file manager: only the grid of an active source folder takes them. */
export function useExternalDrop(store: MainStore, showStatus: (text: string) => void, dropDepsRef: MutableRefObject<DropDeps>) {
  useEffect(() => {
    const targetAt = (x: number, y: number) => {
      const ratio = window.devicePixelRatio || 1;
      const el = document.elementFromPoint(x / ratio, y / ratio);
      const v = store.get().view;
      const folder = v.mode === "source" && v.tab === "folders" ? v.activeFolderPath : null;
      return el?.closest(".grid-viewport") && folder !== null && folder !== trashFolder ? folder : null;
    };
    let stop: (() => void) | null = null;
    let gone = false;
    onDragDropEvent(({ payload }) => {
      if (payload.type === "leave") return store.set({ externalDrop: false });
      const target = targetAt(payload.position.x, payload.position.y);
      if (payload.type !== "drop") return store.set({ externalDrop: target !== null });
      store.set({ externalDrop: false });
      if (target === null) return showStatus("Zum Verschieben bitte einen einzelnen Source-Ordner öffnen und die Datei ins Grid ziehen.");
      const node = store.get().folders.find((f) => f.path === target);
      moveExternalFilesIntoFolder(dropDepsRef.current, payload.paths, target, node ? folderName(node) : target);
    }).then(
      (s) => (gone ? s() : (stop = s)),
      (e) => console.warn("Dateien aus dem Dateimanager werden nicht angenommen:", e),
    );
    return () => {
      gone = true;
      stop?.();
    };
  }, [store, showStatus, dropDepsRef]);
}

/** Every key press is swallowed while a move shows its busy overlay. */
export function useSwallowKeys(active: boolean) {
  useEffect(() => {
    if (!active) return;
    const swallow = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopImmediatePropagation();
    };
    window.addEventListener("keydown", swallow, true);
    return () => window.removeEventListener("keydown", swallow, true);
  }, [active]);
}
