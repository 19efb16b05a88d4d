// The source pane: program and catalogue name, the tabs, and per tab the folder tree (with its
// rename field, folder drag and menu), the time and place trees or a placeholder.
import { memo, useDeferredValue, useEffect, useMemo, useRef, useState } from "react";
import type { FolderNode } from "../api/types";
import { countText } from "../app/format";
import {
  folderDropAllowed, folderName, folderRows, menuCorner, placeRows, placesToHide, placeTree, sameLevelTimeMove, timeRows, timeSiblings,
  watchMark, type FolderWatch, type LocationBucket, type TimeBucket,
} from "../app/trees";
import { trashFolder } from "../app/viewState";
import type { SourceTab } from "../app/sort";
import { TreeMenu, TreeRow, useTreeKeys, type MenuEntry } from "./TreeRow";

export const appVersion = "9.4.10";

export interface FolderHandlers {
  activate: (path: string | null) => void;
  toggleCollapsed: (path: string) => void;
  rename: (folder: FolderNode, name: string) => void;
  move: (folder: FolderNode, target: FolderNode) => void;
  /** The menu's entries beside rename, in the menu's order. */
  menu: (folder: FolderNode, active: boolean, watched: boolean) => (MenuEntry | null)[];
}

export interface SourceSidebarProps {
  catalogName: string;
  tab: SourceTab;
  /** The source pane drives the grid (no collection is the view). */
  sourceView: boolean;
  searchVisible: boolean;
  searchText: string;
  selectionCount: number;
  total: number;
  folders: FolderNode[];
  activeFolder: string | null;
  includeSubfolders: boolean;
  collapsedFolders: string[];
  hiddenFolders: string[];
  missingFolders: string[];
  watches: FolderWatch[];
  /** The folder row under an asset drag of the grid. */
  assetDropFolder: string | null;
  folderRevealCounter: number;
  timeBuckets: TimeBucket[];
  activeTimeKey: string | null;
  collapsedTimeKeys: string[];
  locationBuckets: LocationBucket[];
  activeLocationKey: string | null;
  collapsedLocationKeys: string[];
  onTab: (tab: SourceTab) => void;
  onToggleSearch: () => void;
  onToggleSubfolders: () => void;
  folder: FolderHandlers;
  onActivateTime: (key: string | null) => void;
  onToggleTime: (key: string) => void;
  onActivatePlace: (key: string | null) => void;
  onTogglePlace: (key: string) => void;
}

const dragStartPx = 6;

function SourcePane(p: SourceSidebarProps) {
  const ref = useRef<HTMLElement>(null);
  useTreeKeys(ref);
  const inFolders = p.tab === "folders";
  const rootClasses = ["tree-row", "root"];
  if (p.activeFolder === null) rootClasses.push("active");
  if (p.activeFolder === null && !p.sourceView) rootClasses.push("inactive-grid");
  const tabButton = (tab: SourceTab, label: string) => (
    <button type="button" className={p.tab === tab ? "active" : ""} onClick={() => p.onTab(tab)}>
      {label}
    </button>
  );
  const searchTitle = `${p.searchVisible ? "Suchfeld ausblenden" : "Suchfeld einblenden (F)"}${p.searchText ? ` · Aktiver Suchbegriff: ${p.searchText}` : ""}`;
  return (
    <aside ref={ref} className="sidebar navigation-sidebar source-pane">
      <div className="sidebar-title">
        <span className="app-mark" aria-hidden="true">◩</span>
        <strong>
          Lumarko <small>v{appVersion}</small>
        </strong>
        <span className="catalog-name sidebar-catalog-name" title={p.catalogName}>{p.catalogName}</span>
      </div>
      <div className="nav-tabs">
        {tabButton("folders", "Ordner")}
        {tabButton("time", "Zeit")}
        {tabButton("places", "Orte")}
        <button type="button" className={`${p.searchVisible ? "active" : ""}${p.searchText ? " selection-active" : ""}`}
          aria-pressed={p.searchVisible} aria-label={p.searchVisible ? "Suchfeld ausblenden" : "Suchfeld einblenden"} title={searchTitle}
          onClick={p.onToggleSearch}>
          Suche
        </button>
        <button type="button" className={`${p.tab === "selection" ? "active" : ""}${p.selectionCount > 0 ? " selection-active" : ""}`}
          onClick={() => p.onTab("selection")}>
          Auswahl
        </button>
      </div>
      {inFolders && (
        <div className="folder-controls">
          <button type="button" className={rootClasses.join(" ")} onClick={() => p.folder.activate(null)}>
            <span className="tree-label">Alle Ordner</span>
            <small>{countText(p.total)}</small>
          </button>
          <button type="button" className={`tree-row option-row${p.includeSubfolders ? " active" : ""}`} onClick={p.onToggleSubfolders}>
            <span className="tree-label">Mit Unterordnern</span>
            <small>{p.includeSubfolders ? "an" : "aus"}</small>
          </button>
        </div>
      )}
      <nav className="sidebar-scroll">
        {inFolders && (
          <>
            <div className="tree-heading">ORDNER</div>
            <FolderTree {...p} />
          </>
        )}
        {p.tab === "time" && <TimeTree {...p} />}
        {p.tab === "places" && <PlaceTree {...p} />}
        {p.tab === "search" && (
          <div className="sidebar-placeholder">
            <strong>Suche</strong>
            <p>Suchfeld oben verwenden. Ergebnis bleibt als eigene Sicht im Grid.</p>
          </div>
        )}
        {p.tab === "selection" && (
          <div className="sidebar-placeholder">
            <strong>{countText(p.selectionCount)} ausgewählt</strong>
            <p>Die temporäre Auswahl bleibt blau markiert und kann rechts in Sammlungen gezogen werden.</p>
          </div>
        )}
      </nav>
      <div className="sidebar-note">Links filtern, rechts sortieren.</div>
    </aside>
  );
}

interface FolderDrag {
  pointerId: number;
  folder: FolderNode;
  x: number;
  y: number;
  dragging: boolean;
}

function FolderTree(p: SourceSidebarProps) {
  const collapsed = useMemo(() => new Set(p.collapsedFolders), [p.collapsedFolders]);
  const hidden = useMemo(() => new Set(p.hiddenFolders), [p.hiddenFolders]);
  const missing = useMemo(() => new Set(p.missingFolders), [p.missingFolders]);
  // A new folder list is drawn in the background: a long list must not hold up the grid's first page.
  const folders = useDeferredValue(p.folders);
  const rows = useMemo(() => folderRows(folders, collapsed, hidden), [folders, collapsed, hidden]);
  const byPath = useMemo(() => new Map(folders.map((f) => [f.path, f])), [folders]);
  const [menu, setMenu] = useState<{ left: number; top: number; folder: FolderNode } | null>(null);
  const [renaming, setRenaming] = useState<{ folder: FolderNode; text: string } | null>(null);
  const committed = useRef(false);
  const drag = useRef<FolderDrag | null>(null);
  const [dragging, setDragging] = useState(false);
  const [dropTarget, setDropTarget] = useState<string | null>(null);
  const suppressClick = useRef(false);
  const tree = useRef<HTMLDivElement>(null);

  // The active row is centred when the reveal counter is raised.
  useEffect(() => {
    if (p.folderRevealCounter === 0 || p.activeFolder === null) return;
    const t = setTimeout(() => {
      const row = [...(tree.current?.querySelectorAll<HTMLElement>(".tree-row[data-folder-path]") ?? [])].find((r) => r.dataset.folderPath === p.activeFolder);
      row?.scrollIntoView({ block: "center" });
    }, 0);
    return () => clearTimeout(t);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [p.folderRevealCounter]);

  const startRename = (folder: FolderNode) => {
    if (folder.is_trash) return;
    setMenu(null);
    p.folder.activate(folder.path);
    committed.current = false;
    setRenaming({ folder, text: folderName(folder) });
  };
  // Enter and the blur that follows it commit once: the second would act on a moved path.
  const commitRename = () => {
    if (!renaming || committed.current) return;
    committed.current = true;
    const { folder, text } = renaming;
    setRenaming(null);
    const name = text.trim();
    if (name && name !== folderName(folder)) p.folder.rename(folder, name);
  };
  const cancelRename = () => {
    committed.current = true;
    setRenaming(null);
  };

  const candidateAt = (x: number, y: number): string | null => {
    const d = drag.current;
    const path = document.elementFromPoint(x, y)?.closest("[data-folder-path]")?.getAttribute("data-folder-path") ?? null;
    if (!d || path === null) return null;
    return folderDropAllowed(d.folder, byPath.get(path)) ? path : null;
  };
  const onPointerDown = (folder: FolderNode) => (e: React.PointerEvent<HTMLDivElement>) => {
    if (e.button !== 0 || folder.is_trash || renaming?.folder.path === folder.path) return;
    if ((e.target as Element).closest(".tree-twist, .tree-rename-input")) return;
    e.currentTarget.setPointerCapture?.(e.pointerId);
    drag.current = { pointerId: e.pointerId, folder, x: e.clientX, y: e.clientY, dragging: false };
  };
  const onPointerMove = (e: React.PointerEvent) => {
    const d = drag.current;
    if (!d || d.pointerId !== e.pointerId) return;
    if (!d.dragging && Math.hypot(e.clientX - d.x, e.clientY - d.y) >= dragStartPx) {
      d.dragging = true;
      setDragging(true);
    }
    if (d.dragging) setDropTarget(candidateAt(e.clientX, e.clientY));
  };
  const endDrag = (e: React.PointerEvent, drop: boolean) => {
    const d = drag.current;
    if (!d || d.pointerId !== e.pointerId) return;
    const target = drop && d.dragging ? candidateAt(e.clientX, e.clientY) : null;
    drag.current = null;
    if (!d.dragging) return;
    suppressClick.current = true;
    setTimeout(() => (suppressClick.current = false), 0);
    setDragging(false);
    setDropTarget(null);
    const folder = target ? byPath.get(target) : undefined;
    if (folder) p.folder.move(d.folder, folder);
  };

  const watchTitle = (mark: "own" | "parent") =>
    mark === "own" ? "Ordnerüberwachung aktiv; Unterordner gemäß ‚Mit Unterordnern‘" : "Durch übergeordneten Ordner mit überwacht";

  return (
    <div ref={tree} className={`folder-tree${dragging ? " dragging" : ""}`} onPointerMove={onPointerMove}
      onPointerUp={(e) => endDrag(e, true)} onPointerCancel={(e) => endDrag(e, false)}>
      {rows.map(({ folder, hasChildren, expanded }) => {
        const active = p.activeFolder === folder.path;
        const isMissing = folder.is_missing || missing.has(folder.path);
        const classes = [
          active && !p.sourceView ? "inactive-grid" : "",
          isMissing ? "missing-folder" : "",
          dropTarget === folder.path || p.assetDropFolder === folder.path ? "drop-target" : "",
        ].filter(Boolean).join(" ");
        const mark = folder.is_trash ? null : watchMark(folder.path, p.watches);
        const editing = renaming?.folder.path === folder.path;
        return (
          <TreeRow key={folder.path} active={active} className={classes} indent={8 + (folder.depth ?? 0) * 16}
            hasChildren={hasChildren} expanded={expanded} onToggle={() => p.folder.toggleCollapsed(folder.path)}
            title={folder.is_trash ? "Nur von Lumarko in den Papierkorb gelegte Dateien" : folder.path}
            data={{ "folder-path": folder.path }}
            label={
              <>
                {mark && <span className="folder-watch-dot" role="img" aria-label="Ordnerüberwachung aktiv" title={watchTitle(mark)} />}
                {editing ? (
                  <input className="tree-rename-input" value={renaming.text} autoFocus
                    ref={(el) => {
                      if (el && el.dataset.selected !== "1") {
                        el.dataset.selected = "1";
                        el.select();
                      }
                    }}
                    onChange={(e) => setRenaming({ folder, text: e.target.value })}
                    onClick={(e) => e.stopPropagation()} onPointerDown={(e) => e.stopPropagation()} onDoubleClick={(e) => e.stopPropagation()}
                    onKeyDown={(e) => {
                      e.stopPropagation();
                      if (e.key === "Enter") commitRename();
                      if (e.key === "Escape") cancelRename();
                    }}
                    onBlur={commitRename} />
                ) : (
                  <span className="tree-name">
                    {folder.is_trash ? "♲ Papierkorb" : folderName(folder)}
                    {isMissing && <em> fehlt</em>}
                  </span>
                )}
              </>
            }
            count={folder.asset_count ?? 0}
            onPointerDown={onPointerDown(folder)}
            onClick={() => {
              if (suppressClick.current || editing) return;
              p.folder.activate(folder.path);
            }}
            onDoubleClick={() => !folder.is_trash && startRename(folder)}
            onKeyDown={(e) => {
              if (e.key !== "Enter" || editing) return;
              e.preventDefault();
              if (active && !folder.is_trash) startRename(folder);
              else p.folder.activate(folder.path);
            }}
            onContextMenu={(e) => {
              e.preventDefault();
              setMenu({ ...menuCorner(e.clientX, e.clientY, window.innerWidth, window.innerHeight, 320), folder });
            }}
          />
        );
      })}
      {menu && (
        <TreeMenu left={menu.left} top={menu.top} onClose={() => setMenu(null)}
          entries={(() => {
            const f = menu.folder;
            const own = p.watches.some((w) => w.path === f.path);
            const all = p.folder.menu(f, p.activeFolder === f.path, own);
            if (f.path === trashFolder || f.is_trash) return all.slice(0, 1);
            // "Umbenennen …" starts the inline rename, which lives here.
            return all.map((entry) => (entry && entry.label === "Umbenennen …" ? { ...entry, onClick: () => startRename(f) } : entry));
          })()} />
      )}
    </div>
  );
}

function TimeTree(p: SourceSidebarProps) {
  const [hidden, setHidden] = useState<Set<string>>(new Set());
  const [menu, setMenu] = useState<{ left: number; top: number; bucket: TimeBucket } | null>(null);
  const collapsed = useMemo(() => new Set(p.collapsedTimeKeys), [p.collapsedTimeKeys]);
  const rows = useMemo(() => timeRows(p.timeBuckets, collapsed, hidden), [p.timeBuckets, collapsed, hidden]);
  const tree = useRef<HTMLDivElement>(null);
  const rowOf = (key: string) => [...(tree.current?.querySelectorAll<HTMLElement>("[data-time-key]") ?? [])].find((r) => r.dataset.timeKey === key);

  // The active row stands in the middle of the scroll area.
  useEffect(() => {
    if (p.activeTimeKey === null) return;
    const frame = requestAnimationFrame(() => {
      const row = rowOf(p.activeTimeKey!);
      const scroller = tree.current?.closest(".sidebar-scroll") as HTMLElement | null;
      if (!row || !scroller || scroller.clientHeight <= 0) return;
      const r = row.getBoundingClientRect();
      const s = scroller.getBoundingClientRect();
      scroller.scrollTop = Math.max(0, scroller.scrollTop + r.top - s.top - (s.height - r.height) / 2);
    });
    return () => cancelAnimationFrame(frame);
  }, [p.activeTimeKey, p.timeBuckets, collapsed, hidden]);

  const move = (key: string, dir: -1 | 1) => {
    const next = sameLevelTimeMove(p.timeBuckets, hidden, key, dir);
    if (next === null) return;
    p.onActivateTime(next);
    const settle = (tries: number) =>
      requestAnimationFrame(() => {
        const row = rowOf(next);
        if (row) {
          row.focus({ preventScroll: true });
          row.scrollIntoView({ block: "nearest" });
        } else if (tries > 0) settle(tries - 1);
      });
    settle(10);
  };
  const toggleAll = (keys: string[]) => keys.filter((k) => !collapsed.has(k)).forEach(p.onToggleTime);
  return (
    <>
      <button type="button" className={`tree-row root${p.activeTimeKey === null ? " active" : ""}`} onClick={() => p.onActivateTime(null)}>
        <span className="tree-label">Alle Zeiten</span>
        <small>{countText(p.total)}</small>
      </button>
      <div className="tree-heading">ZEIT</div>
      <div ref={tree} className="time-tree">
        {rows.map(({ bucket, hasChildren, expanded, title }) => (
          <TreeRow key={bucket.key} active={p.activeTimeKey === bucket.key} indent={bucket.level === "year" ? undefined : bucket.level === "month" ? 24 : 42}
            data={{ "time-key": bucket.key }} title={title} hasChildren={hasChildren} expanded={expanded}
            onToggle={() => p.onToggleTime(bucket.key)} label={<span className="tree-name">{bucket.label}</span>} count={bucket.asset_count}
            onClick={() => p.onActivateTime(bucket.key)}
            onKeyDown={(e) => {
              if (!e.shiftKey || e.ctrlKey || e.metaKey || e.altKey || (e.key !== "ArrowUp" && e.key !== "ArrowDown")) return;
              e.preventDefault();
              move(bucket.key, e.key === "ArrowUp" ? -1 : 1);
            }}
            onContextMenu={(e) => {
              e.preventDefault();
              setMenu({ ...menuCorner(e.clientX, e.clientY, window.innerWidth, window.innerHeight, 220), bucket });
            }} />
        ))}
      </div>
      {menu && (
        <TreeMenu left={menu.left} top={menu.top} onClose={() => setMenu(null)}
          entries={[
            { label: "Andere Zeiten ausblenden", onClick: () => setHidden(new Set([...hidden, ...timeSiblings(p.timeBuckets, menu.bucket)])) },
            { label: "Alle Zeiten zeigen", onClick: () => setHidden(new Set()) },
            { label: "Unterzeiten einklappen", onClick: () => toggleAll(p.timeBuckets.filter((b) => b.parent_key === menu.bucket.key).map((b) => b.key)) },
            { label: "Alle einklappen", onClick: () => toggleAll(p.timeBuckets.filter((b) => b.level !== "day").map((b) => b.key)) },
          ]} />
      )}
    </>
  );
}

function PlaceTree(p: SourceSidebarProps) {
  const [hidden, setHidden] = useState<Set<string>>(new Set());
  const [menu, setMenu] = useState<{ left: number; top: number; bucket: LocationBucket } | null>(null);
  const collapsed = useMemo(() => new Set(p.collapsedLocationKeys), [p.collapsedLocationKeys]);
  const tree = useMemo(() => placeTree(p.locationBuckets, hidden), [p.locationBuckets, hidden]);
  const rows = useMemo(() => placeRows(tree, collapsed), [tree, collapsed]);
  const displayedChildren = (key: string) => rows.find((r) => r.node.bucket.key === key)?.node.children ?? [];
  const withChildren = () => {
    const out: string[] = [];
    const walk = (list: typeof tree) => list.forEach((n) => (n.children.length > 0 && out.push(n.bucket.key), walk(n.children)));
    walk(tree);
    return out;
  };
  const toggleAll = (keys: string[]) => keys.filter((k) => !collapsed.has(k)).forEach(p.onTogglePlace);
  return (
    <>
      <button type="button" className={`tree-row root${p.activeLocationKey === null ? " active" : ""}`} onClick={() => p.onActivatePlace(null)}>
        <span className="tree-label">Alle Orte</span>
        <small>{countText(p.total)}</small>
      </button>
      <div className="tree-heading">ORTE</div>
      <div className="place-tree">
        {rows.map(({ node, level, expanded }) => (
          <TreeRow key={node.bucket.key} active={p.activeLocationKey === node.bucket.key} indent={8 + level * 18} title={node.bucket.label}
            hasChildren={node.children.length > 0} expanded={expanded} onToggle={() => p.onTogglePlace(node.bucket.key)}
            label={<span className="tree-name">{node.bucket.label}</span>} count={node.bucket.asset_count}
            onClick={() => p.onActivatePlace(node.bucket.key)}
            onContextMenu={(e) => {
              e.preventDefault();
              setMenu({ ...menuCorner(e.clientX, e.clientY, window.innerWidth, window.innerHeight, 190), bucket: node.bucket });
            }} />
        ))}
      </div>
      {menu && (
        <TreeMenu left={menu.left} top={menu.top} onClose={() => setMenu(null)}
          entries={[
            { label: "Andere Orte ausblenden", onClick: () => setHidden(new Set(placesToHide(p.locationBuckets, menu.bucket.key))) },
            { label: "Alle Orte zeigen", onClick: () => setHidden(new Set()) },
            { label: "Unterorte einklappen", onClick: () => toggleAll(displayedChildren(menu.bucket.key).map((n) => n.bucket.key)) },
            { label: "Alle einklappen", onClick: () => toggleAll(withChildren()) },
          ]} />
      )}
    </>
  );
}

// A focus step of the grid changes none of its props, so it skips such renders.
export const SourceSidebar = memo(SourcePane);
