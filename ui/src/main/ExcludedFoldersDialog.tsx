// The excluded folders below a source folder, to take chosen ones back into the catalogue.
import { useState } from "react";
import type { FolderNode } from "../api/types";
import { countOf } from "../app/format";
import type { ExcludedFolder } from "../app/mainState";
import { folderName } from "../app/trees";

export function ExcludedFoldersDialog(p: { folder: FolderNode; entries: ExcludedFolder[]; onRestore: (paths: string[]) => void; onClose: () => void }) {
  const [chosen, setChosen] = useState<string[]>([]);
  return (
    <div className="confirm-backdrop" onMouseDown={(e) => e.target === e.currentTarget && p.onClose()}>
      <div className="confirm-panel excluded-folders-panel" role="dialog" aria-modal="true" aria-label="Ausgeschlossene Ordner verwalten">
        <header>
          <strong>Ausgeschlossene Ordner in „{folderName(p.folder)}“</strong>
          <button type="button" className="dialog-close" title="Schließen" onClick={p.onClose}>×</button>
        </header>
        {p.entries.length === 0 ? (
          <p className="confirm-message">Unter diesem Ordner sind keine Ausschlüsse gespeichert.</p>
        ) : (
          <div className="excluded-folder-list">
            {p.entries.map((e) => (
              <label key={e.path}>
                <input type="checkbox" checked={chosen.includes(e.path)}
                  onChange={(ev) => setChosen(ev.target.checked ? [...chosen, e.path] : chosen.filter((x) => x !== e.path))} />
                <strong>{e.relative_path}</strong>
                <small>{`${countOf(e.asset_count, "Datei", "Dateien")} beim Entfernen${e.is_missing ? " · fehlt weiterhin" : ""}`}</small>
              </label>
            ))}
          </div>
        )}
        <footer>
          <button type="button" className="secondary" onClick={p.onClose}>Abbrechen</button>
          <button type="button" className="primary" disabled={chosen.length === 0} onClick={() => p.onRestore(chosen)}>
            Ausgewählte wieder aufnehmen
          </button>
        </footer>
      </div>
    </div>
  );
}
