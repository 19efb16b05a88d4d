// The one typed client through which every view calls the core's commands: one operation per
// command, positional values in, the argument object (camelCase keys) built here.
import { invoke, type Invoke } from "../shell/core";
import { journaled, unprompted } from "./failureJournal";
import type {
  AiOutputOptions,
  AssetCatalogSnapshot,
  AssetFileMove,
  AssetKeywordSnapshot,
  AssetListItem,
  AssetScope,
  AssetStats,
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
  CatalogStats,
  CleanupResult,
  CollectionNode,
  CollectionTransferResult,
  CropRequest,
  DerivedAsset,
  EditorPreparationStatus,
  ExcludedFolderEntry,
  JobProgress,
  JsonValue,
  LocationBucket,
  ManualFolderWatch,
  ManualLocation,
  MoveAction,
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
} from "./types";

export { errorText } from "./errors";
export type { AssetCatalogSnapshot, CatalogFileResult, SimilarAsset, UninstallPlan } from "./types";

export function makeClient(call: Invoke = invoke) {
  return {
    initializeApp: () => call<null>("initialize_app"),
    mediaServerBase: () => call<string>("media_server_base"),
    missingMediaComponents: () => call<string[]>("missing_media_components"),
    openFfmpegDownload: () => call<null>("open_ffmpeg_download"),
    selectFfmpegFolder: () => call<string | null>("select_ffmpeg_folder"),
    loadUserEffectPresets: () => call<JsonValue>("load_user_effect_presets"),
    setServerAnalysesVisible: (visible: boolean) => call<null>("set_server_analyses_visible", { visible }),
    editorPreparationStatus: () => call<EditorPreparationStatus>("editor_preparation_status"),
    editorPreparationActivity: (busy: boolean) => call<null>("editor_preparation_activity", { busy }),
    editorPreparationControl: (action: "pause" | "resume" | "cancel") => call<null>("editor_preparation_control", { action }),
    editorDataAvailability: (assetIds: number[]) => call<number[]>("editor_data_availability", { assetIds }),
    remoteEditorJobs: () => call<RemoteEditorJob[]>("remote_editor_jobs"),
    cancelRemoteEditorJob: (serverId: string, key: string) => call<null>("cancel_remote_editor_job", { serverId, key }),
    cancelRelinkSearch: () => call<null>("cancel_relink_search"),
    cancelMissingSearch: () => call<null>("cancel_missing_search"),

    addAssetsToCollection: (nodeId: number, assetIds: number[]) => call<number>("add_assets_to_collection", { nodeId, assetIds }),
    removeAssetsFromCollection: (nodeId: number, assetIds: number[]) =>
      call<number>("remove_assets_from_collection", { nodeId, assetIds }),
    setCollectionAssetOrder: (nodeId: number, assetIds: number[]) => call<null>("set_collection_asset_order", { nodeId, assetIds }),
    reorderAssets: (nodeId: number, assetIds: number[], targetAssetId: number, placeAfter: boolean) =>
      call<null>("reorder_assets", { nodeId, assetIds, targetAssetId, placeAfter }),
    listFolderAssetOrder: (folderPath: string, includeSubfolders: boolean) =>
      call<number[]>("list_folder_asset_order", { folderPath, includeSubfolders }),
    setFolderAssetOrder: (folderPath: string, assetIds: number[]) => call<null>("set_folder_asset_order", { folderPath, assetIds }),
    reorderFolderAssets: (folderPath: string, assetIds: number[], targetAssetId: number, placeAfter: boolean, includeSubfolders: boolean, initialOrder: number[] | null) =>
      call<null>("reorder_folder_assets", { folderPath, assetIds, targetAssetId, placeAfter, includeSubfolders, initialOrder }),
    moveFileToFolderResolved: (assetId: number | null, sourcePath: string | null, targetFolder: string, action: MoveAction) =>
      call<ResolvedFolderMove>("move_file_to_folder_resolved", { assetId, sourcePath, targetFolder, action }),
    moveAssetFiles: (moves: AssetFileMove[]) => call<AssetFileMove[]>("move_asset_files", { moves }),

    catalogInfo: () => call<CatalogInfo>("catalog_info"),
    catalogStats: () => call<CatalogStats>("catalog_stats"),
    catalogCleanup: (kind: string) => call<CatalogCleanupResult>("catalog_cleanup", { kind }),
    catalogNavigation: () => call<CatalogNavigation>("catalog_navigation"),
    catalogBackupStatus: () => call<CatalogBackupStatus>("catalog_backup_status"),
    // The names of the saved places.
    listManualLocations: () => call<ManualLocation[]>("list_manual_locations").then(placeNames),
    hideManualLocation: (name: string) => call<null>("hide_manual_location", { name }),
    missingLocationAddressCount: () => call<number>("missing_location_address_count"),
    startLocationAddressBackfill: () => call<null>("start_location_address_backfill"),
    listTimeBuckets: () => call<TimeBucket[]>("list_time_buckets"),
    listCollections: () => call<CollectionNode[]>("list_collections"),
    listCollectionAssetOrder: (nodeId: number) => call<number[]>("list_collection_asset_order", { nodeId }),
    manualFolderWatches: () => call<ManualFolderWatch[]>("manual_folder_watches"),
    manualFolderWatchScope: (recursive: boolean) => call<ManualFolderWatch[]>("manual_folder_watch_scope", { recursive }),

    // Source folders and collections of the sidebars.
    folderIsAvailable: (path: string) => call<boolean>("folder_is_available", { path }),
    renameSourceFolder: (path: string, name: string) => call<string>("rename_source_folder", { path, name }),
    moveSourceFolder: (path: string, targetParent: string) => call<string>("move_source_folder", { path, targetParent }),
    createSourceSubfolder: (parentPath: string, name: string) => call<string>("create_source_subfolder", { parentPath, name }),
    removeRootFolder: (path: string) => call<number>("remove_root_folder", { path }),
    reassignSourceFolder: (path: string, destination: string) => call<string>("reassign_source_folder", { path, destination }),
    revealFolderInFinder: (path: string) => call<null>("reveal_folder_in_finder", { path }),
    manualFolderWatchSet: (path: string, enabled: boolean, recursive: boolean) =>
      call<ManualFolderWatch[]>("manual_folder_watch_set", { path, enabled, recursive }),
    listExcludedFolders: (parentPath: string) => call<ExcludedFolderEntry[]>("list_excluded_folders", { parentPath }),
    restoreExcludedFolders: (paths: string[]) => call<number>("restore_excluded_folders", { paths }),
    searchRelocatedFiles: (folder: string, searchFolder: string) => call<RelocationPlan>("search_relocated_files", { folder, searchFolder }),
    findMissingAssets: (assetIds: number[]) => call<number[]>("find_missing_assets", { assetIds, reportProgress: true }),
    startPartySilenceAnalysis: (assetIds: number[]) => call<null>("start_party_silence_analysis", { assetIds }),
    startLoudnessAnalysis: (assetIds: number[]) => call<null>("start_loudness_analysis", { assetIds }),
    listLocationBuckets: () => call<LocationBucket[]>("list_location_buckets"),
    createCollection: (name: string, parentId: number | null) => call<number>("create_collection", { name, parentId }),
    renameCollection: (nodeId: number, name: string) => call<null>("rename_collection", { nodeId, name }),
    deleteCollection: (nodeId: number) => call<null>("delete_collection", { nodeId }),
    moveCollectionAt: (nodeId: number, parentId: number | null, targetId: number | null, placement: string) =>
      call<null>("move_collection_at", { nodeId, parentId, targetId, placement }),
    exportCollection: (nodeId: number, exportName: string) => call<CollectionTransferResult>("export_collection", { nodeId, exportName }),
    exportCollectionSlideshow: (nodeId: number, sync = false) =>
      call<CollectionTransferResult>("export_collection_slideshow", { nodeId, sync }),
    importCollection: () => call<CollectionTransferResult>("import_collection"),
    importSlideshow: () => call<CollectionTransferResult>("import_slideshow"),
    sonolinkPullPlaylists: () => call<PlaylistPullResult>("sonolink_pull_playlists"),
    sonolinkUnpair: () => call<SonolinkSyncStatus>("sonolink_unpair"),
    sonolinkPublishCollection: (nodeId: number) => call<PublishedPlaylist>("sonolink_publish_collection", { nodeId }),

    /** The system's folder picker under `title`, the action it chooses for. */
    chooseFolder: (title: string, initialDirectory: string | null = null) =>
      call<string | null>("choose_folder", { title, initialDirectory }),
    startImport: (path: string) => call<null>("start_import", { path }),
    refreshFolder: (path: string) => call<null>("start_import", { path, refresh: true }),
    importProgress: () => call<JobProgress>("import_progress"),
    startMetadataBackfill: () => call<null>("start_metadata_backfill"),

    startThumbnailBackfill: () => call<null>("start_thumbnail_backfill"),
    thumbnailProgress: () => call<JobProgress>("thumbnail_progress"),
    startAnalysisBackfill: () => call<null>("start_analysis_backfill"),
    analysisProgress: () => call<JobProgress>("analysis_progress"),
    locationAddressProgress: () => call<JobProgress>("location_address_progress"),
    partySilenceProgress: () => call<JobProgress>("party_silence_progress"),
    loudnessProgress: () => call<JobProgress>("loudness_progress"),

    assetStats: (query: string, scope: AssetScope) => call<AssetStats>("asset_stats", { query, ...scope }),
    countAssets: (query: string, scope: AssetScope) => call<number>("count_assets", { query, ...scope }),
    listAssets: (offset: number, limit: number, query: string, scope: AssetScope, sortOrder: string) =>
      call<AssetListItem[]>("list_assets", { offset, limit, query, ...scope, sortOrder }),
    listAssetIds: (query: string, scope: AssetScope, sortOrder: string) =>
      call<number[]>("list_asset_ids", { query, ...scope, sortOrder, maxResults: null }),
    assetData: (id: number) => call<AssetListItem | null>("asset_data", { id }),
    thumbnailData: (id: number) => call<string | null>("thumbnail_data", { id }),
    cancelImport: () => call<null>("cancel_import"),
    cancelThumbnailBackfill: () => call<null>("cancel_thumbnail_backfill"),
    cancelAnalysisBackfill: () => call<null>("cancel_analysis_backfill"),
    cancelLocationAddressBackfill: () => call<null>("cancel_location_address_backfill"),
    cancelPartySilenceAnalysis: () => call<null>("cancel_party_silence_analysis"),
    cancelLoudnessAnalysis: () => call<null>("cancel_loudness_analysis"),
    findSimilarAssets: (assetId: number, maxDistance = 26, limit = 1000) =>
      call<SimilarAsset[]>("find_similar_assets", { assetId, maxDistance, limit }),

    // Actions on assets from the grid's menus.
    removeAssetsFromCatalog: (assetIds: number[]) => call<AssetCatalogSnapshot[]>("remove_assets_from_catalog", { assetIds }),
    restoreAssetsToCatalog: (snapshots: AssetCatalogSnapshot[]) => call<null>("restore_assets_to_catalog", { snapshots }),
    trashAssets: (assetIds: number[]) => call<number>("trash_assets", { assetIds }),
    restoreTrashedAssets: (assetIds: number[]) => call<number>("restore_trashed_assets", { assetIds }),
    renameAssetFile: (id: number, name: string) => call<AssetFileMove>("rename_asset_file", { id, name }),
    refreshAssetPreview: (id: number) => call<null>("refresh_asset_preview", { id }),
    prepareEditorData: (assetIds: number[]) => call<EditorPreparationStatus>("prepare_editor_data", { assetIds }),
    setRating: (id: number, rating: number) => call<null>("set_rating", { id, rating }),
    rotateAsset: (id: number, direction: "left" | "right") => call<null>("rotate_asset", { id, direction }),
    assetKeywordSnapshots: (assetIds: number[]) => call<AssetKeywordSnapshot[]>("asset_keyword_snapshots", { assetIds }),
    restoreAssetKeywordSnapshots: (snapshots: AssetKeywordSnapshot[]) => call<null>("restore_asset_keyword_snapshots", { snapshots }),
    setAssetKeywords: (assetIds: number[], keywords: string, append: boolean) =>
      call<null>("set_asset_keywords", { assetIds, keywords, append }),
    modifyAssetKeywords: (assetIds: number[], previous: string, replacement: string) =>
      call<null>("modify_asset_keywords", { assetIds, previous, replacement }),
    setAssetLocationAddresses: (assetIds: number[], address: string) => call<null>("set_asset_location_addresses", { assetIds, address }),
    createManualLocation: (name: string) => call<null>("create_manual_location", { name }),
    renameManualLocation: (previous: string, replacement: string) => call<null>("rename_manual_location", { previous, replacement }),
    setAssetManualDate: (assetIds: number[], date: string) => call<null>("set_asset_manual_date", { assetIds, date }),
    setAudioMetadata: (assetIds: number[], field: string, value: string) => call<null>("set_audio_metadata", { assetIds, field, value }),
    copyAssetFile: (id: number) => call<null>("copy_asset_file", { id }),
    resolveLocation: (query: string, latitude: number | null, longitude: number | null) =>
      call<ResolvedPlace[]>("resolve_location", { query, latitude, longitude }),
    setAssetLocationAddress: (assetId: number, address: string) => call<null>("set_asset_location_address", { assetId, address }),
    openMapCoordinates: (latitude: number, longitude: number) => call<null>("open_map_coordinates", { latitude, longitude }),
    audioTextTrack: (assetId: number) => call<string | null>("audio_text_track", { assetId }),
    audioTechnicalMetadata: (assetId: number) =>
      call<AudioTechnicalInfo | null>("audio_technical_metadata", { assetId }),
    videoTechnicalMetadata: (assetId: number) =>
      call<VideoTechnicalInfo | null>("video_technical_metadata", { assetId }),
    audioAnalysis: (assetId: number) => call<AudioAnalysis | null>("audio_analysis", { assetId }),
    validateVideoEncodingCommand: (command: string) => call<null>("validate_video_encoding_command", { command }),
    chooseOpenWithApp: () => call<string | null>("choose_open_with_app"),
    panoramaSourceAssetIds: (id: number) => call<number[]>("panorama_source_asset_ids", { id }),

    // Catalogue files.
    saveCatalog: () => call<CatalogFileResult>("save_catalog"),
    saveCatalogAs: () => call<CatalogFileResult>("save_catalog_as"),
    newCatalog: (name: string) => call<CatalogFileResult>("new_catalog", { name }),
    addCatalog: () => call<CatalogFileResult>("add_catalog"),
    replaceCatalog: () => call<CatalogFileResult>("replace_catalog"),
    replaceCatalogFromBackup: () => call<CatalogFileResult>("replace_catalog_from_backup"),
    createCatalogBackup: () => call<string>("create_catalog_backup"),
    pruneCatalogBackupsToThree: (backupPrefix: string) => call<number>("prune_catalog_backups_to_three", { backupPrefix }),
    compareCatalogBackup: () => call<CatalogBackupComparison>("compare_catalog_backup"),
    revealSavedCatalog: () => call<null>("reveal_saved_catalog_in_finder"),

    // Catalogue-wide dialogs: relocated files, uninstall, pairing, file servers.
    applyRelocatedFiles: (plan: RelocationPlan) => call<number>("apply_relocated_files", { plan }),
    uninstallPlan: (catalogs: boolean, affinity: boolean, extraCatalogs: string[]) =>
      call<UninstallPlan>("uninstall_plan", { catalogs, affinity, extraCatalogs }),
    uninstallSelectCatalogs: () => call<string[]>("uninstall_select_catalogs"),
    uninstallExecute: (token: string) => call<null>("uninstall_execute", { token }),
    sonolinkPair: (code: string) => call<SonolinkSyncStatus>("sonolink_pair", { code }),
    remoteVideoSettings: () => call<Settings>("remote_video_settings"),
    saveRemoteVideoSettings: (settings: Settings) => call<null>("save_remote_video_settings", { settings }),
    checkRemoteVideoServer: (server: Server) => call<ServerCheckResult>("check_remote_video_server", { server }),
    analysisCleanup: (keys: string[]) => call<CleanupResult>("analysis_cleanup", { keys }),
    // A null path goes out as it is; the core answers it with its error text.
    assetDataForPath: (path: string | null) => call<AssetListItem | null>("asset_data_for_path", { path }),
    revealAssetInFinder: (id: number) => call<null>("reveal_asset_in_finder", { id }),

    // The viewer and the full window.
    // Mostly the viewer's own fallback when the browser cannot draw a file; it then says so in its
    // own words, without the core's reason.
    previewData: (id: number) => unprompted(() => call<string | null>("preview_data", { id })),
    videoFrameRate: (id: number) => call<number>("video_frame_rate", { id }),
    // An asset not yet known leaves its id out; the core then answers with its error text.
    videoStepTime: (assetId: number | undefined, time: number, direction: -1 | 1) =>
      call<number>("video_step_time", { assetId, time, direction }),
    saveVideoFrame: (id: number, imageBase64: string, snapshotFormat: string, frameNumber: number, time?: number, jpegQuality?: number) =>
      call<DerivedAsset>("save_video_frame", { id, imageBase64, snapshotFormat, frameNumber, time, jpegQuality }),
    openAssetsWith: (ids: number[], appName: string, collectionId: number | null, watchOutputs: boolean) =>
      call<null>("open_assets_with", { ids, appName, collectionId, watchOutputs }),
    openAssetWith: (id: number, appName: string, collectionId: number | null, watchOutputs: boolean) =>
      call<null>("open_asset_with", { id, appName, collectionId, watchOutputs }),
    /** The desktop's programs for the files' type, its default first. */
    openWithApps: (ids: number[]) => call<OpenWithApp[]>("open_with_apps", { ids }),
    generateNormalMaps: (assetIds: number[]) => call<DerivedAsset[]>("generate_normal_maps", { assetIds }),
    generateSpecularMaps: (assetIds: number[]) => call<DerivedAsset[]>("generate_specular_maps", { assetIds }),

    // The cut editor; a request id lets `cancelMediaAnalysis` stop the work behind it.
    videoEditInfo: (assetId: number) => call<VideoEditInfo>("video_edit_info", { assetId }),
    audioPreviewSamples: (assetId: number, time: number) => call<AudioPreviewSamples>("audio_preview_samples", { assetId, time }),
    audioWaveform: (assetId: number, part: { requestId?: string; start?: number; end?: number } = {}) =>
      call<WaveformResult>("audio_waveform", { assetId, ...part }),
    videoKeyframes: (assetId: number, requestId: string) => call<number[]>("video_keyframes", { assetId, requestId }),
    cancelMediaAnalysis: (requestId: string) => call<null>("cancel_media_analysis", { requestId }),
    videoCutPlan: (assetId: number, regions: AudioRegion[], reencode: boolean) =>
      call<AudioRegion[]>("video_cut_plan", { assetId, regions, reencode }),
    videoFilmstrip: (assetId: number, start: number, end: number, times: number[]) =>
      call<string[]>("video_filmstrip", { assetId, start, end, times }),
    exportVideoRegions: (assetId: number, regions: AudioRegion[], jobId: string, reencode: boolean, quality: string, encodingCommand: string | null) =>
      call<RegionExportResult>("export_video_regions", { assetId, regions, jobId, reencode, quality, encodingCommand }),
    saveAudioMarkers: (assetId: number, catalogPath: string, sourcePath: string, markers: AudioMarker[]) =>
      call<null>("save_audio_markers", { assetId, catalogPath, sourcePath, markers }),
    audioMarkerState: (assetId: number) => call<AudioMarkerState>("audio_marker_state", { assetId }),
    exportAudioRegions: (assetId: number, regions: AudioRegion[], jobId: string, reencode: boolean) =>
      call<RegionExportResult>("export_audio_regions", { assetId, regions, jobId, reencode }),

    // The list player.
    cachedLoudnessGain: (assetId: number) => call<number | null>("cached_loudness_gain", { assetId }),
    partySilence: (assetId: number) => call<PartySilence>("party_silence", { assetId }),
    playableAudioPath: (assetId: number) => call<string | null>("playable_audio_path", { assetId }),
    /**
     * `notPlayable`: the web view just failed to play the file as it is, from `address`, which the
     * core asks again before it believes the failure.
     */
    playableVideoPath: (assetId: number, notPlayable = false, address?: string) =>
      call<string | null>("playable_video_path", notPlayable ? { assetId, notPlayable, ...(address ? { address } : {}) } : { assetId }),
    /** The web view played the file from its own address: its kind needs no copy. */
    videoPlayedDirectly: (assetId: number) => call<null>("playable_video_path", { assetId, playedDirectly: true }),
    updateAudioDuration: (assetId: number, durationSeconds: number) =>
      call<null>("update_audio_duration", { assetId, durationSeconds }),

    // Keys of the outside image services (kept in the keyring) and the model list.
    openaiApiKeyConfigured: () => call<boolean>("openai_api_key_configured"),
    topazApiKeyConfigured: () => call<boolean>("topaz_api_key_configured"),
    listOpenaiImageModels: () => call<string[]>("list_openai_image_models"),
    openOpenaiCreditGrants: () => call<null>("open_openai_credit_grants"),
    saveOpenaiApiKey: (apiKey: string) => call<null>("save_openai_api_key", { apiKey }),
    testOpenaiApiKey: () => call<null>("test_openai_api_key"),
    removeOpenaiApiKey: () => call<null>("remove_openai_api_key"),
    saveTopazApiKey: (apiKey: string) => call<null>("save_topaz_api_key", { apiKey }),
    removeTopazApiKey: () => call<null>("remove_topaz_api_key"),

    // Image edits, AI results and conversions: each answers the file it wrote.
    retouchImagesWithOpenai: (assetIds: number[], instruction: string, model: string | null, output: AiOutputOptions) =>
      call<DerivedAsset>("retouch_images_with_openai", { assetIds, instruction, model, output }),
    // Without a model the core takes its default.
    upscaleImageWithTopaz: (assetId: number, model?: string) => call<DerivedAsset>("upscale_image_with_topaz", { assetId, model }),
    sharpenImageAsset: (assetId: number, strength: string) => call<DerivedAsset>("sharpen_image_asset", { assetId, strength }),
    scaleImageAsset: (assetId: number, width: number, height: number) =>
      call<DerivedAsset>("scale_image_asset", { assetId, width, height }),
    cropAsset: (crop: CropRequest) => call<DerivedAsset>("crop_asset", { ...crop }),
    // The number of intermediate files removed.
    discardEffectIntermediates: (assetIds: number[], sourceAssetId: number, finalAssetId: number) =>
      call<number>("discard_effect_intermediates", { assetIds, sourceAssetId, finalAssetId }),
    requireFfmpeg: () => call<null>("require_ffmpeg"),
    convertAssetToM4a: (assetId: number, requestId: string) => call<DerivedAsset>("convert_asset_to_m4a", { assetId, requestId }),
    convertVideoToMp4: (assetId: number, quality: string, requestId: string, encodingCommand: string | null) =>
      call<DerivedAsset>("convert_video_to_mp4", { assetId, quality, requestId, encodingCommand }),
    cancelMediaConversion: (requestId: string) => call<null>("cancel_media_conversion", { requestId }),
    saveUserEffectPresets: (presets: readonly object[]) => call<null>("save_user_effect_presets", { presets }),

    // A collection's slideshow project.
    slideshowProjectExists: (collectionId: number) => call<boolean>("slideshow_project_exists", { collectionId }),
    slideshowActiveAssetOrder: (collectionId: number) => call<number[]>("slideshow_active_asset_order", { collectionId }),
    setSlideshowActiveAssetOrder: (collectionId: number, assetIds: number[]) =>
      call<null>("set_slideshow_active_asset_order", { collectionId, assetIds }),
    slideshowSettings: (collectionId: number) => call<SlideshowSettings>("slideshow_settings", { collectionId }),
    setSlideshowSettings: (collectionId: number, settings: SlideshowSettings) =>
      call<null>("set_slideshow_settings", { collectionId, settings }),
    slideshowAudioSummary: (collectionId: number) => call<SlideshowAudioSummary>("slideshow_audio_summary", { collectionId }),
  };
}

export type Client = ReturnType<typeof makeClient>;

export const api: Client = makeClient(journaled(invoke));

function placeNames(reply: ManualLocation[]): string[] {
  return reply.map((p) => p.name).filter((n) => typeof n === "string");
}
