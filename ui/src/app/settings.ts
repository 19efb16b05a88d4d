// Readers and writers of the interface settings in local storage ("lumarko-" keys): every
// reader validates and falls back to the default; no write ever throws.

export type KeyValueStorage = Pick<Storage, "getItem" | "setItem" | "removeItem">;

export function safeStorage(): KeyValueStorage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

/** Writes a setting; a full or missing storage loses the write, never the action. */
export function writeSetting(storage: KeyValueStorage | null, key: string, value: string | null): boolean {
  if (!storage) return false;
  try {
    if (value === null) storage.removeItem(key);
    else storage.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

export function readText(storage: KeyValueStorage | null, key: string): string | null {
  if (!storage) return null;
  try {
    return storage.getItem(key);
  } catch {
    return null;
  }
}

export function readBool(storage: KeyValueStorage | null, key: string, fallback: boolean): boolean {
  const v = readText(storage, key);
  return v === "true" ? true : v === "false" ? false : fallback;
}

/** A decimal integer in [min, max]; fractions, signs of garbage or out-of-range values are absent. */
export function readInt(storage: KeyValueStorage | null, key: string, min: number, max: number): number | null {
  const v = readText(storage, key);
  if (v === null || !/^-?\d+$/.test(v.trim())) return null;
  const n = Number(v.trim());
  return Number.isSafeInteger(n) && n >= min && n <= max ? n : null;
}

export function readNumber(storage: KeyValueStorage | null, key: string, min: number, max: number): number | null {
  const v = readText(storage, key);
  if (v === null || v.trim() === "") return null;
  const n = Number(v);
  return Number.isFinite(n) && n >= min && n <= max ? n : null;
}

export function readJson(storage: KeyValueStorage | null, key: string): unknown {
  const v = readText(storage, key);
  if (v === null || v === "") return undefined;
  try {
    return JSON.parse(v);
  } catch {
    return undefined;
  }
}

export function readChoice<T extends string>(storage: KeyValueStorage | null, key: string, choices: readonly T[], fallback: T): T {
  const v = readText(storage, key);
  return v !== null && (choices as readonly string[]).includes(v) ? (v as T) : fallback;
}

/** "" means none; a missing key too. */
export function readOptionalText(storage: KeyValueStorage | null, key: string): string | null {
  const v = readText(storage, key);
  return v ? v : null;
}

export const keys = {
  activeFolder: "lumarko-active-folder-path",
  activeTime: "lumarko-active-time-key",
  activeLocation: "lumarko-active-location-key",
  activeCollection: "lumarko-active-collection-id",
  includeSubfolders: "lumarko-include-subfolders",
  includeCollectionSubfolders: "lumarko-include-collection-subfolders",
  gridDisplay: "lumarko-grid-display",
  audioListLabel: "lumarko-audio-list-label",
  gridZoom: "lumarko-grid-zoom",
  scrollPositions: "lumarko-grid-scroll-positions",
  similarDistance: "lumarko-similar-distance",
  sourceWidth: "lumarko-source-pane-width-v1",
  targetWidth: "lumarko-target-pane-width-v1",
  sourceFontSize: "lumarko-source-folder-font-size-v1",
  targetFontSize: "lumarko-target-folder-font-size-v1",
  palette: "lumarko-color-palette-v1",
  gridBackground: "lumarko-grid-background",
  chromeBackground: "lumarko-chrome-background",
  partyMode: "lumarko-party-mode",
  loudnessPlayback: "lumarko-loudness-playback",
  mediaSeekSeconds: "lumarko-media-seek-seconds",
  snapshotSettings: "lumarko-snapshot-settings",
  serverAnalysesVisible: "lumarko-server-analyses-visible",
  autoBackupMinutes: "lumarko-auto-catalog-backup-minutes-v1",
  selectedAssets: "lumarko-selected-assets",
} as const;

export interface ViewSettings {
  activeFolderPath: string | null;
  activeTimeKey: string | null;
  activeLocationKey: string | null;
  activeCollectionId: number | null;
  includeSubfolders: boolean;
  includeCollectionSubfolders: boolean;
  display: "grid" | "list";
  listLabel: "filename" | "tags";
  zoom: number;
  similarDistance: number;
  sourceFontSize: number;
  targetFontSize: number;
}

export function readViewSettings(s: KeyValueStorage | null): ViewSettings {
  const collection = readText(s, keys.activeCollection);
  return {
    activeFolderPath: readOptionalText(s, keys.activeFolder),
    activeTimeKey: readOptionalText(s, keys.activeTime),
    activeLocationKey: readOptionalText(s, keys.activeLocation),
    activeCollectionId: collection && /^\d+$/.test(collection) ? Number(collection) : null,
    includeSubfolders: readBool(s, keys.includeSubfolders, true),
    includeCollectionSubfolders: readBool(s, keys.includeCollectionSubfolders, true),
    display: readChoice(s, keys.gridDisplay, ["grid", "list"] as const, "grid"),
    listLabel: readChoice(s, keys.audioListLabel, ["filename", "tags"] as const, "filename"),
    zoom: readNumber(s, keys.gridZoom, 0.65, 1.8) ?? 1,
    similarDistance: readInt(s, keys.similarDistance, 8, 48) ?? 26,
    sourceFontSize: readInt(s, keys.sourceFontSize, 12, 24) ?? 16,
    targetFontSize: readInt(s, keys.targetFontSize, 12, 24) ?? 16,
  };
}

export function readPaneWidths(s: KeyValueStorage | null): { source: number | null; target: number | null } {
  return { source: readInt(s, keys.sourceWidth, 180, 1200), target: readInt(s, keys.targetWidth, 200, 1200) };
}

export type PartyMode = "run" | "cut" | "dip" | "crossfade";

export function readPartyMode(s: KeyValueStorage | null): PartyMode {
  const v = readText(s, keys.partyMode);
  if (v === "fade") return "crossfade";
  if (v === "true") return "cut";
  return v === "run" || v === "cut" || v === "dip" || v === "crossfade" ? v : "crossfade";
}

export function readPlaybackSettings(s: KeyValueStorage | null) {
  const snap = readJson(s, keys.snapshotSettings) as { format?: unknown; jpegQuality?: unknown } | undefined;
  const quality = snap && typeof snap === "object" ? snap.jpegQuality : undefined;
  return {
    partyMode: readPartyMode(s),
    loudness: readText(s, keys.loudnessPlayback) !== "false",
    seekSeconds: readInt(s, keys.mediaSeekSeconds, 1, 3600) ?? 15,
    snapshot: {
      format: snap && typeof snap === "object" && (snap.format === "png" || snap.format === "jpg") ? snap.format : "jpg",
      jpegQuality:
        typeof quality === "number" && Number.isInteger(quality) && quality >= 1 && quality <= 100 ? quality : 95,
    },
  };
}

export const autoBackupChoices = [0, 5, 10, 15, 20, 25, 30, 35, 40, 45, 50, 55, 60];

export function readAutoBackupMinutes(s: KeyValueStorage | null): number {
  const n = readInt(s, keys.autoBackupMinutes, 0, 60);
  return n !== null && autoBackupChoices.includes(n) ? n : 15;
}

// Maps keyed by view or token grow with use; the newest entries are kept.
export const maxScrollPositions = 200;
export const maxFullScopeEntries = 20;

export function readScrollPositions(s: KeyValueStorage | null): Record<string, number> {
  const v = readJson(s, keys.scrollPositions);
  const out: Record<string, number> = {};
  if (!v || typeof v !== "object" || Array.isArray(v)) return out;
  for (const [k, top] of Object.entries(v)) if (typeof top === "number" && Number.isFinite(top) && top >= 0) out[k] = top;
  return out;
}

/** Remembers one view's scroll top; the oldest views are dropped beyond the cap. */
export function writeScrollPosition(s: KeyValueStorage | null, viewKey: string, top: number) {
  const map = readScrollPositions(s);
  delete map[viewKey];
  map[viewKey] = Math.max(0, Math.round(top));
  const entries = Object.entries(map);
  const kept = Object.fromEntries(entries.slice(Math.max(0, entries.length - maxScrollPositions)));
  writeSetting(s, keys.scrollPositions, JSON.stringify(kept));
}

export function fullScopeToken(now = Date.now(), random = Math.random): string {
  return `full-${now}-${random().toString(36).slice(2, 10)}`;
}

/** Hands an id list to the full window; older hand-overs beyond the cap are removed. */
export function writeFullScope(s: (KeyValueStorage & Pick<Storage, "key" | "length">) | null, token: string, assetIds: number[]) {
  if (!s) return false;
  const prefix = "lumarko-full-scope:";
  try {
    const existing: { key: string; time: number }[] = [];
    for (let i = 0; i < s.length; i++) {
      const k = s.key(i);
      if (k?.startsWith(prefix)) existing.push({ key: k, time: Number(k.slice(prefix.length).split("-")[1]) || 0 });
    }
    existing.sort((a, b) => a.time - b.time);
    for (const e of existing.slice(0, Math.max(0, existing.length - (maxFullScopeEntries - 1)))) s.removeItem(e.key);
  } catch {
    // A storage that cannot be listed is written as it is.
  }
  return writeSetting(s, prefix + token, JSON.stringify({ assetIds }));
}

/** The selection from the session storage: numbers only. */
export function readSelection(s: KeyValueStorage | null): number[] {
  const v = readJson(s, keys.selectedAssets);
  if (!Array.isArray(v)) return [];
  const out: number[] = [];
  for (const x of v) {
    if (typeof x === "number" && Number.isFinite(x)) out.push(x);
    else if (Array.isArray(x) && x.length === 2 && x.every(Number.isInteger) && x[0] <= x[1] && x[1] - x[0] < 10_000_000)
      for (let id = x[0]; id <= x[1]; id++) out.push(id);
  }
  return out;
}

/**
 * The selection as stored: runs of three or more consecutive ids become [first, last], so a
 * selection of a whole large view stays small; the order is kept.
 */
export function packSelection(ids: number[]): (number | [number, number])[] {
  const out: (number | [number, number])[] = [];
  for (let i = 0; i < ids.length; ) {
    let j = i;
    while (j + 1 < ids.length && ids[j + 1] === ids[j] + 1) j++;
    if (j - i >= 2) out.push([ids[i], ids[j]]);
    else for (let k = i; k <= j; k++) out.push(ids[k]);
    i = j + 1;
  }
  return out;
}

// Lists of tree rows the user collapsed.
function readList<T>(s: KeyValueStorage | null, key: string, keep: (x: unknown) => x is T): T[] {
  const v = readJson(s, key);
  return Array.isArray(v) ? v.filter(keep) : [];
}
const isText = (x: unknown): x is string => typeof x === "string";
const isId = (x: unknown): x is number => typeof x === "number" && Number.isInteger(x);

export function readCollapsed(s: KeyValueStorage | null) {
  return {
    folders: readList(s, "lumarko-collapsed-folder-paths", isText),
    folderDefaultDone: readText(s, "lumarko-folder-default-collapse-v1") === "1",
    timeKeys: readList(s, "lumarko-collapsed-time-keys", isText),
    locationKeys: readList(s, "lumarko-collapsed-location-keys", isText),
    collectionIds: readList(s, "lumarko-collapsed-collection-ids", isId),
  };
}

const aiQualities = ["auto", "low", "medium", "high", "xhigh", "max"] as const;
const aiSizes = ["auto", "original", "1536", "2048", "2560", "3840"] as const;

/** Missing members take their defaults; a member with an unknown value becomes "medium" or "auto". */
export function readAiOutput(s: KeyValueStorage | null): { quality: string; size: string } {
  const v = readJson(s, "lumarko-ai-output-v1");
  if (!v || typeof v !== "object" || Array.isArray(v)) return { quality: "high", size: "original" };
  const o = v as { quality?: unknown; size?: unknown };
  const pick = (x: unknown, list: readonly string[], missing: string, wrong: string) =>
    x === undefined ? missing : typeof x === "string" && list.includes(x) ? x : wrong;
  return { quality: pick(o.quality, aiQualities, "high", "medium"), size: pick(o.size, aiSizes, "original", "auto") };
}

export const defaultImageModel = "gpt-image-2.5-sunburst";
export const defaultImageModels = ["gpt-image-2.5-sunburst", "gpt-image-2", "gpt-image-1", "gpt-image-1-mini"];
const modelPattern = /^gpt-image-[A-Za-z0-9.-]+$/;

export function readImageModels(s: KeyValueStorage | null): { model: string; models: string[] } {
  const model = readText(s, "lumarko-openai-image-model-v1");
  const models = readList(s, "lumarko-openai-image-models-v1", (x): x is string => typeof x === "string" && modelPattern.test(x));
  return {
    model: model && modelPattern.test(model) ? model : defaultImageModel,
    models: models.length > 0 ? models : defaultImageModels,
  };
}

/** The macOS programs the list starts with; elsewhere it starts empty below the desktop's own choices. */
export const defaultOpenWithApps = ["Vorschau", "Affinity", "Topaz Photo", "Topaz Gigapixel"];

export function readOpenWithApps(s: KeyValueStorage | null, mac: boolean): string[] {
  const fallback = mac ? defaultOpenWithApps : [];
  const raw = readText(s, "lumarko-open-with-apps");
  if (raw === null || raw.trim() === "") return fallback;
  const parsed = readJson(s, "lumarko-open-with-apps");
  // An older form kept one application per line.
  const list = Array.isArray(parsed) ? parsed.filter(isText) : parsed === undefined ? raw.split("\n") : [];
  const names = list.map((x) => x.trim()).filter(Boolean);
  return names.length > 0 ? names : fallback;
}

/** Whether edits made in an application come back into the catalogue. */
export function openWithReturns(s: KeyValueStorage | null, app: string): boolean {
  const v = readJson(s, "lumarko-open-with-return-v1");
  const stored = v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>)[app] : undefined;
  return typeof stored === "boolean" ? stored : !app.toLowerCase().includes("affinity");
}

export function readAffinityQuality(s: KeyValueStorage | null) {
  return readChoice(s, "lumarko-affinity-jpeg-quality", ["highest", "high", "medium", "low"] as const, "high");
}

export function readTopazNoticeVersion(s: KeyValueStorage | null): string | null {
  const v = readText(s, "lumarko-topaz-upload-notice-version-v1");
  return v && /^\d+\.\d+$/.test(v) ? v : null;
}

export const defaultSlideshowSettings = {
  standzeit: 5000,
  blendendauer: 1000,
  scale_start: 1,
  scale_ende: 1.04,
  bewegung: 0.8,
  startbild: 300,
  blendzeit: 1000,
  bild_loop: false,
  audio_loop: true,
  audio: true,
  export_2400: true,
};

/** Stored members of the right type are merged over the defaults. */
export function readSlideshowDefaults(s: KeyValueStorage | null): typeof defaultSlideshowSettings {
  const v = readJson(s, "lumarko-slideshow-defaults-v1");
  const out = { ...defaultSlideshowSettings };
  if (!v || typeof v !== "object" || Array.isArray(v)) return out;
  for (const [k, d] of Object.entries(defaultSlideshowSettings)) {
    const x = (v as Record<string, unknown>)[k];
    if (typeof x === typeof d && (typeof x !== "number" || Number.isFinite(x))) (out as Record<string, unknown>)[k] = x;
  }
  return out;
}
