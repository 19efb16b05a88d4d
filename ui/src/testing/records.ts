// Whole records for test fixtures: the core's defaults with the members a test cares about.
import type { CollectionNode, FolderEntry } from "../api/types";

export function folder(path: string, name: string | Partial<FolderEntry> = {}, extra: Partial<FolderEntry> = {}): FolderEntry {
  const more = typeof name === "string" ? { name, ...extra } : name;
  return { path, parent_path: null, name: path.split("/").pop() ?? path, depth: 0, asset_count: 0, is_missing: false, is_trash: false, ...more };
}

export function collection(id: number, name: string, extra: Partial<CollectionNode> = {}): CollectionNode {
  return { id, parent_id: null, name, position: 0, asset_count: 0, ...extra };
}
