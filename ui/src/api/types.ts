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
