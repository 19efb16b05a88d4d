// The core's records as the page reads them. Written by scripts/ui-records from what
// `lumarko-json typescript all` prints; run it again after a record changes, never edit by hand.

/** Any JSON value: the documents the core keeps for the page without reading them. */
export type JsonValue = null | boolean | number | string | JsonValue[] | { [key: string]: JsonValue };

export type AffinityAssetLink = {
  asset_id: number;
  path: string;
  af_path: string;
  af_asset_id: number;
};

export type AffinityJob = {
  id: string;
  catalog: string;
  asset_id: number;
  source: string;
  directory: string;
  input: string;
  work: string;
  output: [string, string] | null;
  af_destination: string | null;
  last_output: string | null;
  next_snapshot: number;
  saved_work_hash: string | null;
  retained_closed: boolean;
};

export type AffinitySessionStatus = {
  available: boolean;
  open_ids: string[];
  current_id: string | null;
  message: string | null;
  ended_ids: string[];
  retained_ids: string[];
};

export type AiOutputOptions = {
  size: string;
  quality: string;
};

export type AssetCatalogSnapshot = {
  id: number;
  asset_uuid: string;
  root_id: number | null;
  path: string;
  filename: string;
  extension: string;
  file_size: number;
  modified_at: number;
  width: number | null;
  height: number | null;
  thumb_path: string | null;
  imported_at: number;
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
  metadata_indexed_at: number | null;
  metadata_version: number;
  collection_links: AssetCollectionLink[];
};

export type AssetCollectionLink = {
  node_id: number;
  asset_id: number;
  added_at: number;
  position: number;
};

export type AssetFileMove = {
  asset_id: number;
  old_path: string;
  new_path: string;
};

export type AssetKeywordSnapshot = {
  id: number;
  keywords: string | null;
};

export type AssetListItem = {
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
  size_unknown: boolean;
  is_missing: boolean;
  is_trashed: boolean;
};

export type AssetStats = {
  asset_count: number;
  collection_count: number;
  total_bytes: number;
  total_duration_seconds: number;
};

export type AudioAnalysis = {
  asset_id: number;
  bpm: number | null;
  tempo_confidence: number | null;
  musical_key: string | null;
  musical_scale: string | null;
  key_strength: number | null;
  danceability: number | null;
  genre_labels: string | null;
  mood_labels: string | null;
  analyzed_at: number | null;
  basic_analyzed_at: number | null;
  genre_mood_analyzed_at: number | null;
  engine_version: string | null;
  error: string | null;
};

export type AudioAnalysisImportResult = {
  imported: number;
  skipped: number;
};

export type AudioMarker = {
  id: string;
  time: number;
};

export type AudioMarkerState = {
  markers: AudioMarker[];
  catalog_path: string;
};

export type AudioPreviewSamples = {
  pcm: string;
  sample_rate: number;
  channels: number;
};

export type AudioRegion = {
  start: number;
  end: number;
  number: number;
};

export type AudioTechnicalInfo = {
  format: string | null;
  codec: string | null;
  sample_rate: number | null;
  bit_rate: number | null;
};

export type CatalogBackupComparison = {
  backup_name: string;
  current_only: CatalogBackupDifference[];
  backup_only: CatalogBackupDifference[];
  changed: CatalogBackupDifference[];
  current_only_count: number;
  backup_only_count: number;
  changed_count: number;
};

export type CatalogBackupDifference = {
  path: string;
  current_keywords: string;
  backup_keywords: string;
  current_location: string;
  backup_location: string;
  current_rating: number;
  backup_rating: number;
  current_date: string;
  backup_date: string;
};

export type CatalogBackupStatus = {
  count: number;
  catalog_name: string;
  saved_path: string | null;
  backup_prefix: string;
};

export type CatalogCleanupResult = {
  assetIds: number[];
  errors: string[];
};

export type CatalogFileResult = {
  path: string;
  backup_path: string | null;
  assets: number;
  collections: number;
  thumbnail_cache: ThumbnailCacheTransfer | null;
  notice: string | null;
};

export type CatalogInfo = {
  name: string;
  path: string;
  saved_path: string | null;
};

export type CatalogNavigation = {
  nodes: CollectionNode[];
  folders: FolderEntry[];
  collection_asset_count: number;
};

export type CleanupItem = {
  key: string;
  location: string;
  source: string;
  replacement: string;
  bytes: number;
};

export type CleanupResult = {
  items: CleanupItem[];
  deleted: CleanupItem[];
  errors: string[];
};

export type CollectionNode = {
  id: number;
  parent_id: number | null;
  name: string;
  position: number;
  asset_count: number;
};

export type CollectionTransferResult = {
  path: string;
  collections: number;
  assets: number;
  missing_assets: number;
};

export type Config = {
  enabled: boolean;
  host: string;
  port: number;
  user: string;
  localRoot: string;
  remoteRoot: string;
  ffmpeg: string;
  ffprobe: string;
};

export type Configuration = {
  directory: string;
};

export type DerivedAsset = {
  path: string;
  asset_id: number;
  source_assets: number;
  width: number;
  height: number;
};

export type DocumentStatus = {
  paths: string[];
  current: string | null;
};

export type EditorPreparationStatus = {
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
};

export type ExcludedFolderEntry = {
  path: string;
  relative_path: string;
  asset_count: number;
  is_missing: boolean;
};

export type ExportedCollectionAsset = {
  path: string;
  filename: string;
  width: number | null;
  height: number | null;
  file_size: number;
  modified_at: number;
  captured_at: number | null;
  rating: number;
  position: number;
};

export type ExportedCollectionManifest = {
  format: string;
  version: number;
  exported_at: number;
  collection: ExportedCollectionNode;
};

export type ExportedCollectionNode = {
  name: string;
  assets: ExportedCollectionAsset[];
  children: ExportedCollectionNode[];
};

export type ExternalAudioAnalysisEntry = {
  path: string;
  bpm: number | null;
  tempo_confidence: number | null;
  musical_key: string | null;
  musical_scale: string | null;
  key_strength: number | null;
  danceability: number | null;
  genre_labels: string | null;
  mood_labels: string | null;
  engine_version: string | null;
};

export type ExternalAudioAnalysisImportResult = {
  imported: number;
  skipped: number;
};

export type FolderEntry = {
  path: string;
  parent_path: string | null;
  name: string;
  depth: number;
  asset_count: number;
  is_missing: boolean;
  is_trash: boolean;
};

export type FolderWatchError = {
  folder: string;
  message: string;
};

export type FolderWatchUpdate = {
  folder: string;
  ids: number[];
  missing: boolean;
  previews: boolean;
};

export type IPhoneFile = {
  id: string;
  filename: string;
  createdAt: number;
  fileSize: number;
  width: number;
  height: number;
  duration: number;
  isVideo: boolean;
  downloaded: boolean;
};

export type Identity = {
  source: string;
  size: number;
  mtimeNs: number;
  mtimeSec: number;
  sample: string;
};

export type Job = {
  key: string;
  identity: Identity;
  format: string;
  state: string;
  stage: string;
  percent: number;
  created: number;
  error: string | null;
};

export type JobProgress = {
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
  unreadable_paths: string[];
};

export type LocationBucket = {
  key: string;
  parent_key: string | null;
  label: string;
  asset_count: number;
};

export type ManualFolderWatch = {
  path: string;
  recursive: boolean;
};

export type ManualLocation = {
  name: string;
  pinned: boolean;
};

export type Mapping = {
  localRoot: string;
  remoteRoot: string;
};

export type Match = {
  asset_id: number;
  old_path: string;
  new_path: string;
  file_size: number;
};

export type MediaConversionProgress = {
  request_id: string;
  asset_id: number;
  seconds: number;
  duration: number | null;
  progress: number | null;
};

export type MissingSearchProgress = {
  processed: number;
  total: number;
  missing: number;
  unavailable: number;
};

export type OpenAiImageData = {
  b64_json: string | null;
};

export type OpenAiImageResponse = {
  data: OpenAiImageData[];
};

export type OpenAiModel = {
  id: string;
};

export type OpenAiModelsResponse = {
  data: OpenAiModel[];
};

export type OpenWithApp = {
  id: string;
  name: string;
  is_default: boolean;
};

export type Package = {
  job: Job;
  files: Record<string, string>;
};

export type PartySilence = {
  leading_seconds: number;
  trailing_seconds: number;
};

export type PlaylistPullResult = {
  playlists: number;
  matched_tracks: number;
  missing_tracks: number;
};

export type Prepared = {
  key: string;
  probe: JsonValue;
  exif: string;
  jpeg: string | null;
  image: boolean;
  no_cover: boolean;
};

export type PublishedPlaylist = {
  name: string;
  tracks: number;
};

export type RegionExportProgress = {
  job_id: string;
  completed: number;
  total: number;
};

export type RegionExportResult = {
  outputs: DerivedAsset[];
  error: string | null;
};

export type RelocationPlan = {
  database: string;
  catalog_id: string;
  folder: string;
  search_folder: string;
  missing: number;
  ambiguous: number;
  not_found: number;
  unavailable: number;
  unreadable_entries: number;
  matches: Match[];
};

export type RemoteEditorJob = {
  serverId: string;
  serverName: string;
  key: string;
  filename: string;
  sourcePath: string | null;
  serverPath: string;
  state: string;
  stage: string;
  percent: number;
  imported: boolean;
  createdAt: number | null;
  error: string | null;
};

export type ResolvedFolderMove = {
  conflict: boolean;
  source: string;
  destination: string;
  moved: AssetFileMove | null;
  replaced: boolean;
};

export type ResolvedPlace = {
  path: string;
  label: string;
};

export type Server = {
  id: string;
  name: string;
  enabled: boolean;
  host: string;
  port: number;
  user: string;
  ffmpeg: string;
  ffprobe: string;
  mappings: Mapping[];
  analysisEnabled: boolean;
  catalogueEnabled: boolean;
  analysisRoot: string;
};

export type ServerCheckResult = {
  hostname: string;
  ffmpeg: string;
  ffprobe: string;
  mappings: string[];
  analysis: string | null;
};

export type Settings = {
  version: number;
  servers: Server[];
};

export type SimilarAsset = {
  asset: AssetListItem;
  distance: number;
};

export type SlideshowAudioSummary = {
  tracks: number;
  duration_seconds: number;
  playable_seconds: number;
};

export type SlideshowSettings = {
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
};

export type SonolinkSyncConfig = {
  token: string;
};

export type SonolinkSyncStatus = {
  connected: boolean;
  note?: string | null;
};

export type Source = {
  asset_id: number;
  asset_uuid: string | null;
  filename: string;
  path: string;
};

export type ThumbnailCacheTransfer = {
  available: number;
  reused: number;
  missing: number;
  invalid: number;
};

export type TimeBucket = {
  key: string;
  parent_key: string | null;
  label: string;
  level: string;
  asset_count: number;
};

export type TopazDownloadResponse = {
  download_url: string;
};

export type TopazJobStatus = {
  process_id: string;
  state: string;
  message: string;
};

export type TopazProcessResponse = {
  process_id: string;
  eta: number | null;
};

export type TopazStatusResponse = {
  status: string;
  progress: number | null;
  eta: number | null;
};

export type UninstallPlan = {
  token: string;
  targets: string[];
  retained: string[];
  notes: string[];
  registry_keys: string[];
  empty_directories: string[];
  executable: string;
};

export type VideoEditInfo = {
  duration: number;
  fps: number;
  width: number;
  height: number;
  has_audio: boolean;
  hdr: boolean;
  start_time: number;
  timecode: string | null;
  last_frame_time: number | null;
  dimensions_version: number;
};

export type VideoTechnicalInfo = {
  duration_seconds: number | null;
  container: string | null;
  codec: string | null;
};

export type WaveformProgress = {
  request_id: string;
  asset_id: number;
  duration: number;
  peaks: number[];
  progress: number;
};

export type WaveformResult = {
  duration: number;
  peaks: number[];
};
