// The toolbar above the grid: title and counts, search, display switch, sort and "Ordner hinzufügen".
import { useEffect, useRef, useState, type ReactNode } from "react";
import { viewCountsText } from "../app/format";
import { familiesFor, familyOf, isAscending, oppositeSort, withFamily, type SourceTab } from "../app/sort";
import { SearchIcon } from "../widgets/icons";

export interface ToolbarProps {
  title: string;
  count: number;
  bytes: number;
  seconds: number;
  searchVisible: boolean;
  searchInput: string;
  onSearchInput: (text: string) => void;
  display: "grid" | "list";
  onToggleDisplay: () => void;
  sort: string;
  tab: SourceTab | null;
  onSort: (key: string) => void;
  watchError: string | null;
  importing: boolean;
  onAddFolder: () => void;
  /** The list player's buttons. */
  playerTools?: ReactNode;
}

export function Toolbar(p: ToolbarProps) {
  const input = useRef<HTMLInputElement>(null);
  const [picker, setPicker] = useState(false);
  useEffect(() => {
    if (p.searchVisible) input.current?.focus();
  }, [p.searchVisible]);
  const asc = isAscending(p.sort);
  return (
    <header className={`toolbar${p.searchVisible ? "" : " search-hidden"}`}>
      <div className="toolbar-title">
        <h1 className="workspace-title">{p.title}</h1>
        <span className="toolbar-counts">{viewCountsText(p.count, p.bytes, p.seconds)}</span>
      </div>
      <div className="toolbar-search">
        {p.searchVisible && (
          <label className={`search-field${p.searchInput.trim() ? " has-query" : ""}`}>
            <SearchIcon />
            <input ref={input} value={p.searchInput} placeholder="Dateiname, Pfad * Metadaten"
              title="Vor * in Dateiname und Pfad suchen; nach * in Metadaten einschließlich Adresse, Schlagworten und Audio-Tags."
              onChange={(e) => p.onSearchInput(e.target.value)} />
            {p.searchInput !== "" && (
              <button type="button" className="search-clear" onClick={() => p.onSearchInput("")}>
                ×
              </button>
            )}
          </label>
        )}
      </div>
      {/* One block, so that a narrow toolbar moves its buttons to a line of their own together. */}
      <div className="toolbar-tools">
        {p.playerTools}
        <button type="button" className="tool-button display-button" title={p.display === "grid" ? "Listenansicht" : "Rasteransicht"}
          aria-label={p.display === "grid" ? "Listenansicht" : "Rasteransicht"} onClick={p.onToggleDisplay}>
          <span aria-hidden="true">{p.display === "grid" ? "☰" : "▦"}</span>
        </button>
        <div className="sort-controls">
          <details className="sort-picker" open={picker} onPointerLeave={() => setPicker(false)}>
            <summary title="Sortierung" onClick={(e) => { e.preventDefault(); setPicker(!picker); }}>
              {familyOf(p.sort).label}
            </summary>
            <div className="sort-list" role="listbox" aria-label="Sortierung">
              {familiesFor(p.tab).map((f) => (
                <button key={f.label} type="button" role="option" aria-selected={familyOf(p.sort) === f}
                  className={familyOf(p.sort) === f ? "active" : ""}
                  onClick={() => { p.onSort(withFamily(f, p.sort)); setPicker(false); }}>
                  {f.label}
                </button>
              ))}
            </div>
          </details>
          <button type="button" className="tool-button sort-direction"
            title={asc ? "Aufsteigend sortiert – Richtung umkehren (U)" : "Absteigend sortiert – Richtung umkehren (U)"}
            onClick={() => p.onSort(oppositeSort(p.sort))}>
            {asc ? "▲" : "▼"}
          </button>
        </div>
        <div className="toolbar-actions">
          {p.watchError !== null && (
            <span className="watch-warning" title={`Automatische Übernahme: ${p.watchError}`}>
              ⚠
            </span>
          )}
          <button type="button" className="primary" disabled={p.importing}
            title={p.importing ? "Erst den laufenden Import beenden oder abbrechen" : undefined} onClick={p.onAddFolder}>
            Ordner hinzufügen
          </button>
        </div>
      </div>
    </header>
  );
}
