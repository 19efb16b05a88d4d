// The full window's context menu, in the order of the viewer's, and its question before a file
// goes to the trash. The window runs the entries; most of them itself, some in the main window.
import { api } from "../api/client";
import type { CopyKind } from "../app/assetActions";
import { ContextMenu } from "../widgets/ContextMenu";
import { isMacPlatform, OpenWithMenu } from "../widgets/OpenWithMenu";
import { openWithReturns, safeStorage } from "../app/settings";
import type { ViewerAsset } from "./media";

export interface FullWindowMenuProps {
  x: number;
  y: number;
  asset: ViewerAsset;
  kind: "image" | "video" | "audio";
  /** The programs of "Öffnen mit", as the preferences stored them. */
  apps: string[];
  collectionId: number | null;
  removeCollectionId: number | null;
  queueSize: number;
  restore: () => void;
  run: (send: () => Promise<unknown>) => () => void;
  mainAction: (action: string) => Promise<void>;
  refreshPreview: () => void;
  snapshot: () => void;
  maps: (generate: (assetIds: number[]) => Promise<unknown>, label: string) => () => void;
  close: () => Promise<void>;
  removeFromCollection: () => void;
  removeFromCatalog: () => void;
  askTrash: () => void;
}

const copy = (kindOf: CopyKind) => ({ name: "copy-stem", filename: "copy-filename", path: "copy-path", data: "copy-all" })[kindOf];

export function FullWindowMenu(p: FullWindowMenuProps) {
  const { asset, kind, apps, queueSize, restore, run, mainAction, refreshPreview, snapshot, maps, close, removeFromCollection, removeFromCatalog } = p;
  return (
    <ContextMenu left={p.x} top={p.y} className="grid-context-menu">
      {asset.is_trashed ? (
        <>
          <button type="button" role="menuitem" onClick={restore}>Zurücklegen</button>
          <button type="button" role="menuitem" onClick={run(() => api.revealAssetInFinder(asset.id))}>Im Dateimanager zeigen</button>
        </>
      ) : (
        <>
          {/* Edits come back only on macOS, and only as the preferences say for the program. */}
          <OpenWithMenu label="Öffnen mit" ids={[asset.id]} apps={apps}
            onOpen={(app) => run(() => api.openAssetWith(asset.id, app, p.collectionId, isMacPlatform() && openWithReturns(safeStorage(), app)))()} />
          {kind !== "image" && (
            <button type="button" role="menuitem" onClick={run(() => api.prepareEditorData([asset.id]))}>
              {kind === "video" ? "Video analysieren …" : "Editor-Daten vorbereiten …"}
            </button>
          )}
          <button type="button" role="menuitem" onClick={run(() => api.copyAssetFile(asset.id))}>Medium kopieren</button>
          <button type="button" role="menuitem" onClick={run(() => api.revealAssetInFinder(asset.id))}>Im Dateimanager anzeigen</button>
          <button type="button" role="menuitem" onClick={() => void mainAction("show-source-folder")}>Im Ordner zeigen</button>
          {kind !== "audio" && <button type="button" role="menuitem" onClick={refreshPreview}>Vorschau aktualisieren</button>}
          {kind === "video" && (
            <button type="button" role="menuitem" onClick={snapshot}>
              {queueSize > 0 ? "Snapshot wird gespeichert …" : "Snapshot aus Video speichern"} <kbd>Strg+X</kbd>
            </button>
          )}
          {(["name", "filename", "path", "data"] as CopyKind[]).map((k) => (
            <button key={k} type="button" role="menuitem" onClick={() => void mainAction(copy(k))}>
              {{ name: "Name kopieren", filename: "Dateiname kopieren", path: "Pfad kopieren", data: "Alle Daten kopieren" }[k]}
            </button>
          ))}
          <button type="button" role="menuitem" onClick={() => void mainAction("find-name-variants")}>Namensvarianten suchen</button>
          {kind === "image" && (
            <>
              <button type="button" role="menuitem" onClick={() => void mainAction("find-similar")}>Ähnliche Bilder finden</button>
              <button type="button" role="menuitem" onClick={() => void mainAction("crop")}>Ausschnitt … <kbd>Strg+Umschalt+A</kbd></button>
              <button type="button" role="menuitem" onClick={maps(api.generateNormalMaps, "Normal Maps")}>Normal Maps N5 · N10 · N20</button>
              <button type="button" role="menuitem" onClick={maps(api.generateSpecularMaps, "Specular Map")}>Specular Map</button>
            </>
          )}
          <button type="button" role="menuitem" onClick={() => void close()}>Vollfenster verlassen <kbd>Esc / F / ↓</kbd></button>
          {p.removeCollectionId !== null && (
            <button type="button" role="menuitem" onClick={removeFromCollection}>Aus Sammlung entfernen <kbd>Del</kbd></button>
          )}
          <button type="button" role="menuitem" onClick={removeFromCatalog}>
            Aus Katalog entfernen <kbd className={p.removeCollectionId !== null ? "muted" : undefined}>Del</kbd>
          </button>
          <button type="button" role="menuitem" className="danger-menu-item" onClick={p.askTrash}>
            Datei in Papierkorb legen … <kbd>Strg+⌫</kbd>
          </button>
        </>
      )}
    </ContextMenu>
  );
}

export function TrashQuestion(p: { asset: ViewerAsset; onCancel: () => void; onConfirm: () => void }) {
  const { asset } = p;
  return (
    <div className="confirm-backdrop" onMouseDown={(e) => e.target === e.currentTarget && p.onCancel()}>
      <div className="confirm-panel" role="dialog" aria-modal="true" aria-label="Datei in Papierkorb legen" data-keys-below="">
        <header>
          <h2>1 Datei in Papierkorb legen?</h2>
          <button type="button" className="dialog-close" title="Schließen" onClick={() => p.onCancel()}>×</button>
        </header>
        <p className="confirm-message">
          „{asset.filename}“ wird von der Platte entfernt. Lokal ist sie über den Papierkorb wiederherstellbar; auf Netzwerkvolumes wird sie endgültig gelöscht.
        </p>
        <footer>
          <button type="button" className="secondary" onClick={() => p.onCancel()}>Abbrechen</button>
          <button type="button" className="danger" autoFocus onClick={() => p.onConfirm()}>Datei entfernen</button>
        </footer>
      </div>
    </div>
  );
}
