// The target pane: its tabs, the collections' title with create and rename forms, the collection
// tree with selection, collection drag, asset drops and its menu.
import { memo, useDeferredValue, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import type { CollectionNode } from "../api/types";
import { countText } from "../app/format";
import { readJson, writeSetting, type KeyValueStorage } from "../app/settings";
import {
  assetDragIds, collectionChildren, collectionDropPlacement, collectionRange, collectionRows, menuCorner, type DropPlacement, type Placement,
} from "../app/trees";
import { TreeMenu, TreeRow, useTreeKeys } from "./TreeRow";
import { PlusIcon } from "../widgets/icons";

export type TargetTab = "collections" | "info" | "slideshow";

export interface CollectionHandlers {
  activate: (id: number | null) => void;
  selectionChange: (ids: number[]) => void;
  toggleSubcollections: () => void;
  create: (parentId: number | null, name: string) => Promise<boolean>;
  rename: (id: number, name: string) => Promise<boolean>;
  requestDelete: (id: number) => void;
  exportCollection: (id: number) => void;
  exportSlideshow: (id: number) => void;
  publish: (id: number) => void;
  analyse: (id: number, kind: "silence" | "loudness") => void;
  shuffle: (id: number) => void;
  randomPlay: (id: number) => void;
  dropAssets: (id: number, assetIds: number[]) => void;
  move: (dragged: number[], parentId: number | null, targetId: number | null, placement: Placement) => void;
  editSlideshow: (id: number) => void;
}

export interface CollectionSidebarProps {
  tab: TargetTab;
  onTab: (tab: TargetTab) => void;
  nodes: CollectionNode[];
  activeId: number | null;
  total: number;
  includeSubcollections: boolean;
  /** The collection view drives the grid. */
  collectionView: boolean;
  /** The collection row under an asset drag of the grid. */
  assetDropId: number | null;
  storage: KeyValueStorage | null;
  handlers: CollectionHandlers;
  info?: ReactNode;
}

const collapsedKey = "lumarko-collapsed-collection-ids";
const dragStartPx = 6;

function readCollapsedIds(s: KeyValueStorage | null): number[] {
  const v = readJson(s, collapsedKey);
  return Array.isArray(v) ? v.filter((x): x is number => typeof x === "number" && Number.isFinite(x)) : [];
}

interface CollectionDrag {
  ids: number[];
  pressed: number;
  badge: string;
  x0: number;
  y0: number;
  x: number;
  y: number;
  dragging: boolean;
}

function CollectionPane(p: CollectionSidebarProps) {
  const ref = useRef<HTMLElement>(null);
  useTreeKeys(ref);
  const h = p.handlers;
  const [hidden, setHidden] = useState<Set<number>>(new Set());
  const [collapsed, setCollapsedState] = useState<Set<number>>(() => new Set(readCollapsedIds(p.storage)));
  const [selected, setSelectedState] = useState<number[]>([]);
  const anchor = useRef<number | null>(null);
  const [creating, setCreating] = useState<{ parentId: number | null; text: string } | null>(null);
  const [renaming, setRenaming] = useState<{ id: number; text: string } | null>(null);
  const [menu, setMenu] = useState<{ left: number; top: number; node: CollectionNode } | null>(null);
  const [drag, setDrag] = useState<CollectionDrag | null>(null);
  const dragRef = useRef<CollectionDrag | null>(null);
  const [placement, setPlacement] = useState<DropPlacement | null>(null);
  const placementRef = useRef<DropPlacement | null>(null);
  const field = useRef<HTMLInputElement>(null);
  const scroll = useRef<HTMLDivElement>(null);

  const setCollapsed = (next: Set<number>) => {
    writeSetting(p.storage, collapsedKey, JSON.stringify([...next]));
    setCollapsedState(next);
  };
  const setSelected = (ids: number[]) => {
    setSelectedState(ids);
    h.selectionChange(ids);
  };
  // A new collection list is drawn in the background, as the folder tree is.
  const nodes = useDeferredValue(p.nodes);
  const rows = useMemo(() => collectionRows(nodes, collapsed, hidden), [nodes, collapsed, hidden]);
  const byId = useMemo(() => new Map(nodes.map((n) => [n.id, n])), [nodes]);
  const active = p.activeId !== null ? byId.get(p.activeId) : undefined;

  const startCreate = (parentId: number | null) => {
    setMenu(null);
    setRenaming(null);
    setCreating({ parentId, text: "" });
  };
  const startRename = (id: number) => {
    setMenu(null);
    setCreating(null);
    h.activate(id);
    setRenaming({ id, text: byId.get(id)?.name ?? "" });
  };
  const noCreate = creating === null;
  const noRename = renaming === null;
  useEffect(() => field.current?.focus(), [noCreate, noRename]);
  const submit = async () => {
    if (creating) {
      const name = creating.text.trim();
      if (!name) return;
      if (await h.create(creating.parentId, name)) setCreating(null);
      else field.current?.focus();
    } else if (renaming) {
      if (await h.rename(renaming.id, renaming.text.trim())) setRenaming(null);
      else field.current?.focus();
    }
  };

  // A collection drag follows the pointer on the window while the press lasts.
  const placementAt = (x: number, y: number, ids: number[]): DropPlacement | null => {
    const el = document.elementFromPoint(x, y);
    const row = el?.closest("[data-collection-id]") as HTMLElement | null;
    if (row) {
      const r = row.getBoundingClientRect();
      return collectionDropPlacement(p.nodes, ids, { id: Number(row.dataset.collectionId), offsetY: y - r.top, height: r.height }, true);
    }
    return collectionDropPlacement(p.nodes, ids, null, !!el && !!scroll.current?.contains(el));
  };
  // Attached before the next input event, so even a quick release is heard.
  useLayoutEffect(() => {
    if (!drag) return;
    const move = (e: PointerEvent) => {
      const d = dragRef.current;
      if (!d) return;
      const dragging = d.dragging || Math.hypot(e.clientX - d.x0, e.clientY - d.y0) >= dragStartPx;
      const next = { ...d, x: e.clientX, y: e.clientY, dragging };
      dragRef.current = next;
      setDrag(next);
      if (dragging) {
        placementRef.current = placementAt(e.clientX, e.clientY, d.ids);
        setPlacement(placementRef.current);
      }
    };
    const up = () => {
      const d = dragRef.current;
      const place = placementRef.current;
      dragRef.current = null;
      placementRef.current = null;
      setDrag(null);
      setPlacement(null);
      if (!d) return;
      if (d.dragging) {
        if (place) h.move(d.ids, place.parentId, place.targetId, place.placement);
        return;
      }
      anchor.current = d.pressed;
      setSelected([d.pressed]);
      h.activate(d.pressed);
    };
    const cancel = () => {
      dragRef.current = null;
      placementRef.current = null;
      setDrag(null);
      setPlacement(null);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
    window.addEventListener("pointercancel", cancel);
    return () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      window.removeEventListener("pointercancel", cancel);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [drag !== null]);

  const press = (node: CollectionNode) => (e: React.PointerEvent<HTMLDivElement>) => {
    if (e.button !== 0 || (e.target as Element).closest("button, input, .tree-twist-hit")) return;
    if (e.shiftKey && anchor.current !== null) {
      setSelected(collectionRange(p.nodes, collapsed, anchor.current, node.id));
      return;
    }
    const ids = selected.includes(node.id) ? selected : [node.id];
    if (!selected.includes(node.id)) setSelected([node.id]);
    anchor.current = node.id;
    const badge = ids.length === 1 ? byId.get(ids[0])?.name ?? "Sammlung" : `${countText(ids.length)} Sammlungen`;
    const d = { ids, pressed: node.id, badge, x0: e.clientX, y0: e.clientY, x: e.clientX, y: e.clientY, dragging: false };
    dragRef.current = d;
    placementRef.current = null;
    setPlacement(null);
    setDrag(d);
  };

  const slideshowDisabled = p.activeId === null;
  const rootClasses = ["tree-row", "root", p.activeId === null ? "active" : "", p.activeId === null && !p.collectionView ? "inactive-grid" : "",
    placement && placement.targetId === null ? "drop-inside" : ""].filter(Boolean).join(" ");
  const form = creating ?? renaming;
  const children = collectionChildren(p.nodes);

  return (
    <aside ref={ref} className="sidebar collection-sidebar target-pane">
      <div className="target-tabs">
        <button type="button" className={p.tab === "collections" ? "active" : ""} onClick={() => p.onTab("collections")}>Sammlungen</button>
        <button type="button" className={p.tab === "info" ? "active" : ""} onClick={() => p.onTab("info")}>Info</button>
        <button type="button" className={`slideshow-tab${p.tab === "slideshow" ? " active" : ""}`} disabled={slideshowDisabled}
          title={slideshowDisabled ? "Bitte zuerst eine Sammlung auswählen" : "Diaschau-Editor für aktive Sammlung (E)"}
          onClick={() => p.activeId !== null && h.editSlideshow(p.activeId)}>
          Diaschau-Editor
        </button>
      </div>
      {p.tab === "info" ? (
        p.info ?? null
      ) : (
        <>
          <div className="sidebar-title collection-title">
            <div className="collection-title-line">
              <strong>Sammlungen</strong>
              <small>{countText(p.nodes.length)}</small>
            </div>
            <div className="sidebar-title-actions">
              {active && (
                <>
                  <button type="button" title="Aktive Sammlung umbenennen" onClick={() => startRename(active.id)}>✎</button>
                  <button type="button" title="Aktive Sammlung löschen" onClick={() => h.requestDelete(active.id)}>−</button>
                </>
              )}
              <button type="button" title="Neue Sammlung; mit Shift als Untersammlung"
                onClick={(e) => startCreate(e.shiftKey && p.activeId !== null ? p.activeId : null)}>
                <PlusIcon />
              </button>
            </div>
          </div>
          {form && (
            <form className="sidebar-create" onSubmit={(e) => {
              e.preventDefault();
              void submit();
            }}>
              <input ref={field} value={form.text}
                placeholder={renaming ? "Neuer Sammlungsname" : creating?.parentId != null ? "Name der Untersammlung" : "Name der Sammlung"}
                onChange={(e) => (creating ? setCreating({ ...creating, text: e.target.value }) : renaming && setRenaming({ ...renaming, text: e.target.value }))}
                onKeyDown={(e) => {
                  if (e.key !== "Escape") return;
                  e.stopPropagation();
                  setCreating(null);
                  setRenaming(null);
                }} />
              <button type="submit" title={renaming ? "Umbenennen" : "Anlegen"} disabled={form.text.trim() === ""}>✓</button>
              <button type="button" title="Abbrechen" onClick={() => (setCreating(null), setRenaming(null))}>×</button>
            </form>
          )}
          <div ref={scroll} className="sidebar-scroll collection-drop-root">
            <div className="folder-controls">
              <button type="button" className={rootClasses} onClick={() => h.activate(null)}>
                <span className="tree-label">Alle Sammlungen</span>
                <small>{countText(p.total)}</small>
              </button>
              <button type="button" className={`tree-row option-row${p.includeSubcollections ? " active" : ""}`} onClick={h.toggleSubcollections}>
                <span className="tree-label">Mit Untersammlungen</span>
                <small>{p.includeSubcollections ? "an" : "aus"}</small>
              </button>
            </div>
            <div className="collection-tree">
              {rows.map(({ node, depth, hasChildren, expanded }) => {
                const place = placement && placement.targetId === node.id ? `drop-${placement.placement}` : "";
                const classes = [
                  p.activeId === node.id && !p.collectionView ? "inactive-grid" : "",
                  selected.includes(node.id) ? "collection-selected" : "",
                  place,
                  p.assetDropId === node.id ? "drop-target" : "",
                  drag?.dragging && drag.ids[0] === node.id ? "dragging" : "",
                ].filter(Boolean).join(" ");
                return (
                  <TreeRow key={node.id} twistHit active={p.activeId === node.id} className={classes} indent={8 + depth * 16}
                    data={{ "collection-id": String(node.id) }} hasChildren={hasChildren} expanded={expanded}
                    onToggle={() => {
                      const next = new Set(collapsed);
                      if (next.has(node.id)) next.delete(node.id);
                      else next.add(node.id);
                      setCollapsed(next);
                    }}
                    label={<span className="tree-name">{node.name}</span>}
                    count={typeof node.asset_count === "number" ? node.asset_count : 0}
                    onPointerDown={press(node)}
                    onClick={(e) => {
                      // Mouse activation happens on release; a keyboard step clicks the row.
                      if ((e.currentTarget as HTMLElement).dataset.keyboardClick) h.activate(node.id);
                    }}
                    onDoubleClick={() => startRename(node.id)}
                    onKeyDown={(e) => {
                      if (e.key !== "Enter") return;
                      e.preventDefault();
                      h.activate(node.id);
                    }}
                    onContextMenu={(e) => {
                      e.preventDefault();
                      setMenu({ ...menuCorner(e.clientX, e.clientY, window.innerWidth, window.innerHeight, 320), node });
                    }}
                    onDragOver={(e) => {
                        // The data itself can only be read at the drop.
                        const types = [...e.dataTransfer.types];
                        if (!types.includes("application/x-lumarko-assets") && !types.includes("text/plain")) return;
                        e.preventDefault();
                        e.dataTransfer.dropEffect = "copy";
                      }}
                    onDrop={(e) => {
                        const ids = assetDragIds(e.dataTransfer);
                        if (!ids) return;
                        e.preventDefault();
                        h.dropAssets(node.id, ids);
                      }}
                  />
                );
              })}
            </div>
            {drag?.dragging && (
              <div className="collection-drag-badge" style={{ position: "fixed", left: drag.x + 12, top: drag.y + 12 }}>Sammlung: {drag.badge}</div>
            )}
          </div>
          <div className="sidebar-note">Medien hier ablegen, um sie virtuell zuzuordnen.</div>
        </>
      )}
      {menu && (
        <TreeMenu left={menu.left} top={menu.top} onClose={() => setMenu(null)}
          entries={[
            { label: "Umbenennen", onClick: () => startRename(menu.node.id) },
            { label: "Enthaltene Tracks zufällig abspielen", onClick: () => h.randomPlay(menu.node.id) },
            { label: "Sammlung zufällig sortieren …", onClick: () => h.shuffle(menu.node.id) },
            { label: "Audioblenden analysieren", onClick: () => h.analyse(menu.node.id, "silence") },
            { label: <>Lautheit analysieren <span className="context-analysis-dot loudness" /></>, onClick: () => h.analyse(menu.node.id, "loudness") },
            { label: "Als Sonolink-Playlist senden", onClick: () => h.publish(menu.node.id) },
            { label: "Diaschau exportieren …", onClick: () => h.exportSlideshow(menu.node.id) },
            { label: "Sammlung exportieren …", keys: p.activeId === menu.node.id ? "Strg+Umschalt+E" : undefined, onClick: () => h.exportCollection(menu.node.id) },
            {
              label: "Andere Sammlungen ausblenden",
              onClick: () => {
                const parent = menu.node.parent_id ?? null;
                const siblings = (children.get(parent) ?? []).filter((n) => n.id !== menu.node.id).map((n) => n.id);
                setHidden(new Set([...hidden, ...siblings]));
              },
            },
            { label: "Alle Sammlungen zeigen", onClick: () => setHidden(new Set()) },
            {
              label: "Untersammlungen einklappen",
              onClick: () => setCollapsed(new Set([...collapsed, ...(children.get(menu.node.id) ?? []).map((n) => n.id)])),
            },
            { label: "Alle einklappen", onClick: () => setCollapsed(new Set(p.nodes.map((n) => n.id))) },
            { label: "Löschen …", danger: true, onClick: () => h.requestDelete(menu.node.id) },
            { label: "Neue Untersammlung", onClick: () => startCreate(menu.node.id) },
          ]} />
      )}
    </aside>
  );
}

// A focus step of the grid changes none of its props (the info tab follows the store itself).
export const CollectionSidebar = memo(CollectionPane);
