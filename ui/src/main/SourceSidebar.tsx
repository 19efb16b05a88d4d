// The source pane: program and catalogue name, the way back to the folders tab and, in that
// tab, the root row "Alle Ordner". The folder tree and the other tabs are not here yet.
import { countText } from "../app/format";

export interface SourceSidebarProps {
  catalogName: string;
  inFoldersTab: boolean;
  /** No folder is active in the source view. */
  allFolders: boolean;
  /** A collection drives the grid. */
  collectionView: boolean;
  total: number;
  onFoldersTab: () => void;
  onAllFolders: () => void;
}

export function SourceSidebar(p: SourceSidebarProps) {
  const rootClasses = ["tree-row", "root"];
  if (p.allFolders) rootClasses.push("active");
  if (p.allFolders && p.collectionView) rootClasses.push("inactive-grid");
  return (
    <aside className="sidebar navigation-sidebar source-pane">
      <div className="sidebar-title">
        <strong>Lumarko</strong>
        <span className="sidebar-catalog-name">{p.catalogName}</span>
      </div>
      <div className="nav-tabs">
        <button type="button" className={p.inFoldersTab ? "active" : ""} onClick={p.onFoldersTab}>
          Ordner
        </button>
      </div>
      {p.inFoldersTab && (
        <div className="folder-controls">
          <button type="button" className={rootClasses.join(" ")} onClick={p.onAllFolders}>
            <span className="tree-label">Alle Ordner</span>
            <small>{countText(p.total)}</small>
          </button>
        </div>
      )}
    </aside>
  );
}
