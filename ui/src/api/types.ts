// Replies of the core's commands as the page reads them (records with snake_case members). The
// records come from records.generated.ts (written from the core's declarations); only the one
// reply the core writes as text of its own and the arguments the page builds are written here.
import type { AssetStats, CatalogNavigation, FolderEntry } from "./records.generated";

export type {
  AiOutputOptions,
  AssetStats,
  AssetCatalogSnapshot,
  AssetFileMove,
  AssetKeywordSnapshot,
  AssetListItem,
  AudioAnalysis,
  AudioMarker,
  AudioMarkerState,
  AudioPreviewSamples,
  AudioRegion,
  AudioTechnicalInfo,
  CatalogBackupComparison,
  CatalogBackupStatus,
  CatalogCleanupResult,
  CatalogFileResult,
  CatalogInfo,
  CatalogNavigation,
  CleanupItem,
  CleanupResult,
  CollectionNode,
  CollectionTransferResult,
  DerivedAsset,
  EditorPreparationStatus,
  ExcludedFolderEntry,
  FolderEntry,
  JobProgress,
  JsonValue,
  LocationBucket,
  ManualFolderWatch,
  ManualLocation,
  Mapping,
  Match,
  MediaConversionProgress,
  OpenWithApp,
  PartySilence,
  PlaylistPullResult,
  PublishedPlaylist,
  RegionExportResult,
  RelocationPlan,
  RemoteEditorJob,
  ResolvedFolderMove,
  ResolvedPlace,
  Server,
  ServerCheckResult,
  Settings,
  SimilarAsset,
  SlideshowAudioSummary,
  SlideshowSettings,
  SonolinkSyncStatus,
  TimeBucket,
  UninstallPlan,
  VideoEditInfo,
  VideoTechnicalInfo,
  WaveformResult,
} from "./records.generated";

/** A folder of the source tree as the sidebars keep it (from `catalog_navigation`'s folders). */
export type FolderNode = FolderEntry;

/** Reply of `catalog_stats`: the catalogue's totals, with its navigation when the core has it. */
export interface CatalogStats extends AssetStats {
  navigation?: CatalogNavigation | null;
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

export type MoveAction = "ask" | "skip" | "keep_both" | "replace";

/** The crop of `crop_asset`: the frame in source pixels, the output size and the view's transform. */
export interface CropRequest {
  assetId: number;
  cropX: number;
  cropY: number;
  cropWidth: number;
  cropHeight: number;
  outputWidth: number;
  outputHeight: number;
  cropZoom: number;
  cropOffsetX: number;
  cropOffsetY: number;
  cropRotation: number;
  fixedOutput: boolean;
}
