// Rules of the sidebars' trees: order and visible rows of the folder, time, place and collection
// trees, default collapse, keyboard steps, drop checks and the path rewrite after folder changes.
import type { CollectionNode, FolderNode } from "../api/types";
import { placeKeyFromParts } from "./placeKeys";
import { once } from "./format";
import { insideFolder, trashFolder } from "./viewState";

const collator = once(() => new Intl.Collator("de"));
const byName = (a: string, b: string) => collator().compare(a, b);
/** Builds the trees' order before the first folders arrive. */
export const warmTreeOrder = () => void collator();

export const folderName = (f: FolderNode) => f.name || f.path.split("/").filter(Boolean).pop() || f.path;

// --- folders -------------------------------------------------------------------------------

export interface FolderRow {
  folder: FolderNode;
  hasChildren: boolean;
  expanded: boolean;
}

/** Children by parent path (null for roots), hidden ones left out; roots keep the trash last. */
export function folderChildren(folders: readonly FolderNode[], hidden: ReadonlySet<string>): Map<string | null, FolderNode[]> {
  const out = new Map<string | null, FolderNode[]>();
  for (const f of folders) {
    if (hidden.has(f.path)) continue;
    const parent = f.parent_path ?? null;
    const list = out.get(parent) ?? [];
    list.push(f);
    out.set(parent, list);
  }
  for (const [parent, list] of out)
    list.sort((a, b) => {
      if (parent === null && (a.is_trash || b.is_trash)) return Number(!!a.is_trash) - Number(!!b.is_trash);
      return byName(folderName(a), folderName(b));
    });
  return out;
}

/** The rows the folder tree shows, top to bottom. */
export function folderRows(folders: readonly FolderNode[], collapsed: ReadonlySet<string>, hidden: ReadonlySet<string>): FolderRow[] {
  const children = folderChildren(folders, hidden);
  const rows: FolderRow[] = [];
  const walk = (parent: string | null) => {
    for (const f of children.get(parent) ?? []) {
      const kids = children.get(f.path) ?? [];
      const expanded = !collapsed.has(f.path);
      rows.push({ folder: f, hasChildren: kids.length > 0, expanded });
      if (expanded) walk(f.path);
    }
  };
  walk(null);
  return rows;
}

/** The folders that contain `path` (not `path` itself). */
export function folderAncestors(path: string | null, folders: readonly FolderNode[]): string[] {
  if (path === null) return [];
  return folders.filter((f) => f.path !== path && !f.is_trash && insideFolder(path, f.path)).map((f) => f.path);
}

/** The first collapse: every folder except the ancestors of the active one. */
export function defaultCollapsedFolders(folders: readonly FolderNode[], active: string | null): string[] {
  const open = new Set(folderAncestors(active, folders));
  return folders.filter((f) => !open.has(f.path)).map((f) => f.path);
}

/** After a rename, move or reassignment from `from` to `to`: the path itself and all below it. */
export function rewritePath(path: string, from: string, to: string): string {
  if (path === from) return to;
  const prefix = from.endsWith("/") ? from : `${from}/`;
  return path.startsWith(prefix) ? `${to.endsWith("/") ? to : `${to}/`}${path.slice(prefix.length)}` : path;
}

export function rewritePaths(paths: readonly string[], from: string, to: string): string[] {
  return paths.map((p) => rewritePath(p, from, to));
}

/** Whether a folder drag may drop `dragged` into `candidate`. */
export function folderDropAllowed(dragged: FolderNode, candidate: FolderNode | undefined): boolean {
  if (!candidate || dragged.is_trash || candidate.is_trash) return false;
  if (insideFolder(candidate.path, dragged.path)) return false;
  return (dragged.parent_path ?? null) !== candidate.path;
}

/** The folder, its ancestors and everything inside it: what "Andere Ordner ausblenden" keeps. */
export function foldersToHide(folder: string, folders: readonly FolderNode[]): string[] {
  const keep = new Set([folder, ...folderAncestors(folder, folders)]);
  return folders.filter((f) => !keep.has(f.path) && !insideFolder(f.path, folder)).map((f) => f.path);
}

export interface FolderWatch {
  path: string;
  recursive: boolean;
}

/** "own" when a watch is on the folder itself, "parent" when a recursive watch above covers it. */
export function watchMark(path: string, watches: readonly FolderWatch[]): "own" | "parent" | null {
  if (path === trashFolder) return null;
  if (watches.some((w) => w.path === path)) return "own";
  return watches.some((w) => w.recursive && path.startsWith(w.path.endsWith("/") ? w.path : `${w.path}/`)) ? "parent" : null;
}

/** The reply of the watch commands: a list of watches, or an object holding one. */
export function watchList(reply: unknown): FolderWatch[] {
  const list = Array.isArray(reply) ? reply : reply && typeof reply === "object" ? (reply as { watches?: unknown }).watches : null;
  if (!Array.isArray(list)) return [];
  return list
    .filter((w): w is { path: string; recursive?: unknown } => !!w && typeof (w as { path?: unknown }).path === "string")
    .map((w) => ({ path: w.path, recursive: w.recursive === true }));
}

// --- keyboard and menus --------------------------------------------------------------------

export interface StepRow {
  option: boolean;
  disabled: boolean;
}

/** The row Up (-1) or Down (+1) moves to: option and disabled rows are skipped, no wrap. */
export function nextRowIndex(rows: readonly StepRow[], current: number, dir: -1 | 1): number {
  for (let i = current + dir; i >= 0 && i < rows.length; i += dir) if (!rows[i].option && !rows[i].disabled) return i;
  return current;
}

/** A tree menu's corner at the pointer, kept within 8 … size − the menu's reserve. */
export function menuCorner(x: number, y: number, width: number, height: number, reserveY: number, reserveX = 238) {
  return { left: Math.max(8, Math.min(x, width - reserveX)), top: Math.max(8, Math.min(y, height - reserveY)) };
}

// --- time ----------------------------------------------------------------------------------

export interface TimeBucket {
  key: string;
  parent_key: string | null;
  label: string;
  level: "year" | "month" | "day";
  asset_count: number;
}

export interface TimeRow {
  bucket: TimeBucket;
  hasChildren: boolean;
  expanded: boolean;
  /** The month's label for a day row. */
  title?: string;
}

export function timeRows(buckets: readonly TimeBucket[], collapsed: ReadonlySet<string>, hidden: ReadonlySet<string>): TimeRow[] {
  const children = new Map<string, TimeBucket[]>();
  for (const b of buckets) {
    if (hidden.has(b.key) || b.parent_key === null) continue;
    const list = children.get(b.parent_key) ?? [];
    list.push(b);
    children.set(b.parent_key, list);
  }
  const rows: TimeRow[] = [];
  const add = (b: TimeBucket, title?: string) => {
    const kids = b.level === "day" ? [] : children.get(b.key) ?? [];
    const expanded = !collapsed.has(b.key);
    rows.push({ bucket: b, hasChildren: kids.length > 0, expanded, title });
    if (expanded) for (const k of kids) add(k, b.level === "month" ? b.label : undefined);
  };
  for (const b of buckets) if (b.level === "year" && !hidden.has(b.key)) add(b);
  return rows;
}

/** Shift+Up/Down: the previous or next bucket of the same level, skipping hidden ones and their children. */
export function sameLevelTimeMove(buckets: readonly TimeBucket[], hidden: ReadonlySet<string>, key: string, dir: -1 | 1): string | null {
  const byKey = new Map(buckets.map((b) => [b.key, b]));
  const from = byKey.get(key);
  if (!from) return null;
  const visible = (b: TimeBucket) => {
    for (let at: TimeBucket | undefined = b; at; at = at.parent_key ? byKey.get(at.parent_key) : undefined) if (hidden.has(at.key)) return false;
    return true;
  };
  const same = buckets.filter((b) => b.level === from.level && (b.key === key || visible(b)));
  const i = same.findIndex((b) => b.key === key);
  return same[i + dir]?.key ?? null;
}

/** Activating a time key opens the tree exactly down to it: every other year and month is collapsed. */
export function collapsedForTimeKey(buckets: readonly TimeBucket[], key: string): string[] {
  const open = new Set([key.slice(0, 4), key.slice(0, 7)]);
  return buckets.filter((b) => b.level !== "day" && !open.has(b.key)).map((b) => b.key);
}

/** "Andere Zeiten ausblenden": the bucket's siblings. */
export function timeSiblings(buckets: readonly TimeBucket[], bucket: TimeBucket): string[] {
  return buckets.filter((b) => b.parent_key === bucket.parent_key && b.key !== bucket.key).map((b) => b.key);
}

// --- places --------------------------------------------------------------------------------

export interface LocationBucket {
  key: string;
  parent_key: string | null;
  label: string;
  asset_count: number;
}

export interface PlaceNode {
  bucket: LocationBucket;
  children: PlaceNode[];
}

/** The displayed place tree: each shown bucket hangs under its nearest shown ancestor. */
export function placeTree(buckets: readonly LocationBucket[], hidden: ReadonlySet<string>): PlaceNode[] {
  const byKey = new Map(buckets.map((b) => [b.key, b]));
  const nodes = new Map<string, PlaceNode>();
  for (const b of buckets) if (!hidden.has(b.key)) nodes.set(b.key, { bucket: b, children: [] });
  const top: PlaceNode[] = [];
  for (const node of nodes.values()) {
    let parent = node.bucket.parent_key;
    const seen = new Set<string>();
    while (parent !== null && !nodes.has(parent) && !seen.has(parent)) {
      seen.add(parent);
      parent = byKey.get(parent)?.parent_key ?? null;
    }
    (parent !== null && nodes.has(parent) ? nodes.get(parent)!.children : top).push(node);
  }
  const sort = (list: PlaceNode[]) => {
    list.sort((a, b) => byName(a.bucket.label, b.bucket.label));
    list.forEach((n) => sort(n.children));
  };
  sort(top);
  return top;
}

export interface PlaceRow {
  node: PlaceNode;
  level: number;
  expanded: boolean;
}

export function placeRows(tree: readonly PlaceNode[], collapsed: ReadonlySet<string>): PlaceRow[] {
  const rows: PlaceRow[] = [];
  const walk = (list: readonly PlaceNode[], level: number) => {
    for (const node of list) {
      const expanded = !collapsed.has(node.bucket.key);
      rows.push({ node, level, expanded });
      if (expanded) walk(node.children, level + 1);
    }
  };
  walk(tree, 0);
  return rows;
}

/** "Andere Orte ausblenden": all but the place and what lies below it. */
export function placesToHide(buckets: readonly LocationBucket[], key: string): string[] {
  return buckets.filter((b) => b.key !== key && !b.key.startsWith(`${key} › `)).map((b) => b.key);
}

/** Stored collapsed place keys of older forms in today's form; null when nothing is left. */
export function convertStoredPlaceKey(stored: string): string | null {
  let parts: string[];
  if (stored.startsWith("auto:")) parts = stored.slice(5).split("|");
  else if (stored.startsWith("manual:")) parts = stored.slice(7).split("›");
  else if (stored.startsWith("place:")) parts = stored.slice(6).split("›");
  else return null;
  return placeKeyFromParts(parts);
}

// --- collections ---------------------------------------------------------------------------

export interface CollectionRow {
  node: CollectionNode;
  depth: number;
  hasChildren: boolean;
  expanded: boolean;
}

const position = (n: CollectionNode) => (typeof n.position === "number" ? n.position : 0);

/** Children by parent id (null for the top level), by position, then name. */
export function collectionChildren(nodes: readonly CollectionNode[], hidden: ReadonlySet<number> = new Set()): Map<number | null, CollectionNode[]> {
  const out = new Map<number | null, CollectionNode[]>();
  for (const n of nodes) {
    if (hidden.has(n.id)) continue;
    const list = out.get(n.parent_id ?? null) ?? [];
    list.push(n);
    out.set(n.parent_id ?? null, list);
  }
  for (const list of out.values()) list.sort((a, b) => position(a) - position(b) || byName(a.name, b.name));
  return out;
}

export function collectionRows(nodes: readonly CollectionNode[], collapsed: ReadonlySet<number>, hidden: ReadonlySet<number>): CollectionRow[] {
  const children = collectionChildren(nodes, hidden);
  const rows: CollectionRow[] = [];
  const walk = (parent: number | null, depth: number) => {
    for (const node of children.get(parent) ?? []) {
      const expanded = !collapsed.has(node.id);
      const hasChildren = (children.get(node.id) ?? []).length > 0;
      rows.push({ node, depth, hasChildren, expanded });
      if (expanded) walk(node.id, depth + 1);
    }
  };
  walk(null, 0);
  return rows;
}

/** Shift+click: the ids from the anchor to `id` in depth-first order over expanded nodes, hidden ones included. */
export function collectionRange(nodes: readonly CollectionNode[], collapsed: ReadonlySet<number>, anchor: number, id: number): number[] {
  const order = collectionRows(nodes, collapsed, new Set()).map((r) => r.node.id);
  const a = order.indexOf(anchor);
  const b = order.indexOf(id);
  if (a < 0 || b < 0) return [id];
  return order.slice(Math.min(a, b), Math.max(a, b) + 1);
}

/** Whether `id` is `ancestor` or lies below it. */
export function collectionInside(nodes: readonly CollectionNode[], id: number, ancestor: number): boolean {
  const byId = new Map(nodes.map((n) => [n.id, n]));
  const seen = new Set<number>();
  for (let at: number | null = id; at !== null && !seen.has(at); at = byId.get(at)?.parent_id ?? null) {
    if (at === ancestor) return true;
    seen.add(at);
  }
  return false;
}

export type Placement = "before" | "after" | "inside";

export interface DropPlacement {
  parentId: number | null;
  targetId: number | null;
  placement: Placement;
}

/** Where a collection drag would drop: on a row by the pointer's height in it, else at the top level. */
export function collectionDropPlacement(
  nodes: readonly CollectionNode[],
  dragged: readonly number[],
  row: { id: number; offsetY: number; height: number } | null,
  inScrollArea: boolean,
): DropPlacement | null {
  if (!row) return inScrollArea ? { parentId: null, targetId: null, placement: "inside" } : null;
  if (dragged.some((d) => collectionInside(nodes, row.id, d))) return null;
  const parent = nodes.find((n) => n.id === row.id)?.parent_id ?? null;
  if (row.offsetY < 0.28 * row.height) return { parentId: parent, targetId: row.id, placement: "before" };
  if (row.offsetY > 0.72 * row.height) return { parentId: parent, targetId: row.id, placement: "after" };
  return { parentId: row.id, targetId: row.id, placement: "inside" };
}

/** The dragged collections without those whose ancestor is dragged too. */
export function movedCollectionRoots(nodes: readonly CollectionNode[], ids: readonly number[]): number[] {
  return ids.filter((id) => !ids.some((other) => other !== id && collectionInside(nodes, id, other)));
}

export interface CollectionMove {
  nodeId: number;
  parentId: number | null;
  targetId: number | null;
  placement: Placement;
}

/**
 * The moves that put collections back where they stood: before their old next sibling, after
 * the old previous one when they were last, or into the old parent when they were alone. The
 * neighbours are taken among the siblings that stay, so undoing several moves lands each home.
 */
export function restoringMoves(nodes: readonly CollectionNode[], ids: readonly number[]): CollectionMove[] {
  const children = collectionChildren(nodes);
  const moved = new Set(ids);
  // In old tree order, so a neighbour that moved too is back in place before it is needed.
  const order = collectionRows(nodes, new Set(), new Set()).map((r) => r.node.id);
  const sorted = [...ids].sort((a, b) => order.indexOf(a) - order.indexOf(b));
  return sorted.map((id) => {
    const parentId = nodes.find((n) => n.id === id)?.parent_id ?? null;
    const siblings = children.get(parentId) ?? [];
    const at = siblings.findIndex((n) => n.id === id);
    const next = siblings.slice(at + 1).find((n) => !moved.has(n.id));
    if (next) return { nodeId: id, parentId, targetId: next.id, placement: "before" as const };
    const previous = siblings[at - 1];
    if (previous) return { nodeId: id, parentId, targetId: previous.id, placement: "after" as const };
    return { nodeId: id, parentId, targetId: null, placement: "inside" as const };
  });
}

/** The asset ids carried by a platform drag, or null when the data is not an id list. */
export function assetDragIds(data: { getData(type: string): string }): number[] | null {
  let raw = data.getData("application/x-lumarko-assets");
  if (!raw) {
    const text = data.getData("text/plain");
    if (!text.startsWith("lumarko-assets:")) return null;
    raw = text.slice("lumarko-assets:".length);
  }
  try {
    const v = JSON.parse(raw);
    return Array.isArray(v) && v.every((x) => typeof x === "number" && Number.isFinite(x)) ? v : null;
  } catch {
    return null;
  }
}
