// What the viewer and the full window need to know of an asset's media: its kind, its address
// with a fresh revision, and the playable copy some formats need.
import { mediaUrl } from "../app/mediaUrl";
import { mediaTypeOf, type GridAsset } from "../app/grid";
import { countText } from "../app/format";
import { api } from "../api/client";
import { createStore } from "../app/store";

export type ViewerAsset = GridAsset & {
  duration_seconds?: number | null;
  audio_album?: string | null;
  camera_make?: string | null;
  camera_model?: string | null;
  lens?: string | null;
  iso?: string | null;
  aperture?: string | null;
  shutter?: string | null;
  focal_length?: string | null;
};

export const mediaKind = (a: { extension?: string | null; path?: string }) => mediaTypeOf(a.extension);
export const isUnshownVideo = (a: { extension?: string | null }) => ["mpg", "mpeg"].includes((a.extension ?? "").toLowerCase());
export const mpgText = "Das Format mpg kann nicht dargestellt werden.";
export const isDeviceItem = (a: { path?: string }) => (a.path ?? "").startsWith("iphone://");
const aiffExt = ["aif", "aiff", "aifc"];
export const isAiff = (a: { extension?: string | null }) => aiffExt.includes((a.extension ?? "").toLowerCase());

/** The asset's media address; the revision makes every build a fresh load. */
export function assetMediaUrl(base: string, a: Pick<GridAsset, "id" | "path" | "modified_at">, now = Date.now()): string {
  return `${mediaUrl(base, a.path)}?asset=${a.id}&modified=${a.modified_at ?? 0}&revision=${now}`;
}

// Neighbours loaded ahead, by asset: the viewer shows one of them under the address it was
// loaded from, so the load and decode already done are used (a fresh revision would load anew).
const preloadedUrls = new Map<string, string>();
const preloadKey = (base: string, a: Pick<GridAsset, "id" | "path" | "modified_at">) => `${base}|${a.id}|${a.path}|${a.modified_at ?? 0}`;

export function setPreloadedUrls(base: string, items: { asset: Pick<GridAsset, "id" | "path" | "modified_at">; url: string }[]) {
  preloadedUrls.clear();
  for (const { asset, url } of items) preloadedUrls.set(preloadKey(base, asset), url);
  aheadStore.set({ urls: [] });
}

/** The neighbours' addresses once loaded; the viewer draws them under a cover at their shown size. */
export const aheadStore = createStore({ urls: [] as string[] });

/** The address the viewer shows an asset from: the preloaded one when there is one, else a fresh one. */
export function shownMediaUrl(base: string, a: Pick<GridAsset, "id" | "path" | "modified_at">): string {
  return preloadedUrls.get(preloadKey(base, a)) ?? assetMediaUrl(base, a);
}

/**
 * The address of a copy the web view can play, for AIFF files and for videos the core knows the
 * web view fails on (`notPlayable`: it just did, on this file); null for the others.
 */
export async function playableUrl(
  base: string, a: Pick<GridAsset, "id" | "path" | "extension" | "modified_at">, notPlayable = false, failedAddress?: string,
): Promise<string | null> {
  const ext = (a.extension ?? "").toLowerCase();
  if (aiffExt.includes(ext)) {
    const p = await api.playableAudioPath(a.id);
    return mediaUrl(base, p || a.path);
  }
  if (mediaTypeOf(ext) === "video" && !isUnshownVideo(a)) {
    const p = await api.playableVideoPath(a.id, notPlayable, failedAddress);
    return p ? `${mediaUrl(base, p)}?asset=${a.id}&modified=${a.modified_at ?? 0}&revision=${Date.now()}` : null;
  }
  return null;
}

/** Whether `url` is the asset's own file, not a playable copy. */
export function isOwnAddress(base: string, a: Pick<GridAsset, "path">, url: string): boolean {
  return url.split("?")[0] === mediaUrl(base, a.path);
}

/** Tells the core that a video played from its own address; a failure changes nothing shown. */
export function tellPlayedDirectly(a: Pick<GridAsset, "id" | "extension">) {
  if (mediaTypeOf((a.extension ?? "").toLowerCase()) !== "video" || isUnshownVideo(a)) return;
  void api.videoPlayedDirectly(a.id).catch(() => {}); // a lost report only leaves the kind copied a while longer
}

const skipVideoExt = new Set(["mp4", "mov", "m4v", "avi", "mkv", "webm", "mts", "m2ts"]);
export const isSkipVideo = (extension: string | null | undefined) => skipVideoExt.has((extension ?? "").toLowerCase());
export const skipPageSize = 128;

/**
 * The index of the next video from `index` in `direction`, reading pages of at most 128, or null.
 * `page(offset, limit)` lists that part of the view.
 */
export async function findVideo(
  index: number, direction: -1 | 1, count: number,
  page: (offset: number, limit: number) => Promise<{ extension?: string | null }[]>,
): Promise<number | null> {
  let pos = index + direction;
  while (pos >= 0 && pos < count) {
    const offset = direction > 0 ? pos : Math.max(0, pos - (skipPageSize - 1));
    const limit = direction > 0 ? Math.min(skipPageSize, count - pos) : pos - offset + 1;
    const items = await page(offset, limit);
    if (items.length === 0) return null;
    if (direction > 0) {
      for (let i = 0; i < items.length; i++) if (isSkipVideo(items[i].extension)) return offset + i;
      pos = offset + items.length;
      if (items.length < limit) return null;
    } else {
      for (let i = Math.min(items.length, limit) - 1; i >= 0; i--) if (isSkipVideo(items[i].extension)) return offset + i;
      pos = offset - 1;
    }
  }
  return null;
}


/** The header's size: the stored one, or whether the core still looks for it or found none. */
export function viewerSizeText(a: Pick<GridAsset, "width" | "height" | "size_unknown">): string {
  if (a.width && a.height) return `${countText(a.width)} × ${countText(a.height)}`;
  return a.size_unknown ? "Abmessungen unbekannt" : "Abmessungen werden ermittelt";
}
