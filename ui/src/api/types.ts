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

/** A file the core wrote and catalogued (edit, snapshot, conversion, export, AI result). */
export interface DerivedAsset {
  path: string;
  asset_id: number;
  source_assets: number;
  width: number;
  height: number;
}

/** The technical facts of one video as its editor reads them. */
export interface VideoEditInfo {
  duration: number;
  fps: number;
  width: number;
  height: number;
  has_audio: boolean;
  hdr: boolean;
  start_time: number;
  timecode: string | null;
  last_frame_time?: number | null;
}

/** One numbered time span of the editors. */
export interface AudioRegion {
  start: number;
  end: number;
  number: number;
}

/** 0.1 s of sound at a position: 16-bit little-endian interleaved PCM in base64. */
export interface AudioPreviewSamples {
  pcm: string;
  sample_rate: number;
  channels: number;
}

export interface WaveformResult {
  duration: number;
  peaks: number[];
}

/** The reply of both region exports: what was written, and why it stopped if it did. */
export interface RegionExportResult {
  outputs: DerivedAsset[];
  error: string | null;
}

export interface AudioMarker {
  id: string;
  time: number;
}

/** The markers of one asset and the catalogue they were read from (saves go back there). */
export interface AudioMarkerState {
  markers: AudioMarker[];
  catalog_path: string;
}

/** The asset record of every list, viewer and search reply. */
export interface AssetListItem {
  id: number;
  filename: string;
  path: string;
  extension: string;
  width: number | null;
  height: number | null;
  file_size: number;
  modified_at: number;
  captured_at: number | null;
  rating: number;
  camera_make: string | null;
  camera_model: string | null;
  lens: string | null;
  iso: string | null;
  aperture: string | null;
  shutter: string | null;
  focal_length: string | null;
  gps_latitude: number | null;
  gps_longitude: number | null;
  gps_area: string | null;
  location_name: string | null;
  location_address: string | null;
  manual_location_name: string | null;
  ai_model: string | null;
  ai_prompt: string | null;
  panorama_sources: string | null;
  keywords: string | null;
  manual_captured_date: string | null;
  crop_zoom: number | null;
  crop_offset_x: number | null;
  crop_offset_y: number | null;
  crop_rotation: number | null;
  audio_artist: string | null;
  audio_album: string | null;
  audio_title: string | null;
  audio_album_artist: string | null;
  audio_track: string | null;
  audio_disc: string | null;
  audio_date: string | null;
  audio_genre: string | null;
  audio_composer: string | null;
  audio_comment: string | null;
  audio_duration: string | null;
  silence_analyzed: boolean;
  loudness_analyzed: boolean;
  is_missing: boolean;
  is_trashed: boolean;
}

/** Silence at the start and end of a track, in seconds. */
export interface PartySilence {
  leading_seconds: number;
  trailing_seconds: number;
}

/** Any JSON value, for the documents the core keeps for the page unread (effect presets). */
export type JsonValue = null | boolean | number | string | JsonValue[] | { [key: string]: JsonValue };

export interface AiOutputOptions {
  size: string;
  quality: string;
}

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

/** One collection's slideshow settings (times in ms). */
export interface SlideshowSettings {
  standzeit: number;
  blendendauer: number;
  scale_start: number;
  scale_ende: number;
  bewegung: number;
  startbild: number;
  blendzeit: number;
  bild_loop: boolean;
  audio_loop: boolean;
  audio: boolean;
  export_2400: boolean;
}

export interface SlideshowAudioSummary {
  tracks: number;
  duration_seconds: number;
  playable_seconds: number;
}

/** What an export or import of a collection moved. */
export interface CollectionTransferResult {
  path: string;
  collections: number;
  assets: number;
  missing_assets: number;
}
