// Replies of the core's commands as the page reads them (records with snake_case members).

export interface JobProgress {
  running: boolean;
  cancelled: boolean;
  root: string | null;
  discovered: number;
  processed: number;
  imported: number;
  skipped: number;
  failed: number;
  current_file: string | null;
  current_asset_id: number | null;
  message: string;
}

export interface CatalogInfo {
  name: string;
  path: string;
  saved_path: string | null;
}

export interface CollectionNode {
  id: number;
  name: string;
  parent_id: number | null;
  [member: string]: unknown;
}

export interface FolderNode {
  path: string;
  parent_path?: string | null;
  name?: string;
  depth?: number;
  asset_count?: number;
  is_missing?: boolean;
  is_trash?: boolean;
}

export interface CatalogNavigation {
  nodes: CollectionNode[];
  folders: FolderNode[];
  collection_asset_count: number;
}

export interface CatalogStats {
  asset_count: number;
  collection_count: number;
  total_bytes: number;
  total_duration_seconds: number;
  navigation?: CatalogNavigation | null;
}

export interface CatalogCleanup {
  assetIds: number[];
  errors: string[];
}

export interface AssetStats {
  asset_count: number;
  collection_count: number;
  total_bytes: number;
  total_duration_seconds: number;
}

export interface BackupStatus {
  count: number;
  catalog_name: string;
  saved_path: string | null;
  backup_prefix: string;
}

/** The query scope every list, count and id command takes beside `query` and `sortOrder`. */
export interface AssetScope {
  collectionId?: number | null;
  collectionAll?: boolean | null;
  folderPath?: string | null;
  includeSubfolders?: boolean | null;
  timeKey?: string | null;
  locationKey?: string | null;
  assetIds?: number[] | null;
  aspectRatios?: string[] | null;
  mediaTypes?: string[] | null;
}

export const jobKinds = ["import", "thumbnail", "analysis", "location", "partySilence", "loudness"] as const;
export type JobKind = (typeof jobKinds)[number];

/** Reply of `editor_preparation_status` (and of `prepare_editor_data`). */
export interface EditorPreparationStatus {
  running: boolean;
  paused: boolean;
  waiting_for_user: boolean;
  completed: number;
  submitted: number;
  file_percent: number;
  total: number;
  failed: number;
  filename: string;
  stage: string;
  error: string | null;
  run_id: string;
  sources: string[];
}

export interface RemoteEditorJob {
  serverId: string;
  serverName: string;
  key: string;
  filename: string;
  sourcePath: string;
  serverPath: string;
  state: string;
  stage: string;
  percent: number;
  imported: boolean;
  error: string;
  createdAt?: unknown;
}

export interface AssetFileMove {
  asset_id: number;
  old_path: string;
  new_path: string;
}

export type MoveAction = "ask" | "skip" | "keep_both" | "replace";

export interface ResolvedFolderMove {
  conflict: boolean;
  source: string;
  destination: string;
  moved: AssetFileMove | null;
  replaced: boolean;
}
