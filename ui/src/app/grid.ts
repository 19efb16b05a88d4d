// Rules of the asset grid: geometry of the virtual window, pages, media types, aspect marks and
// the card labels.
import { assetWallClock, fileSizeText, runningTimeText } from "./format";

export const baseCellWidth = 210;
export const baseRowHeight = 190;
export const baseThumbHeight = 132;
export const listRowHeight = 54;
export const listThumbHeight = 38;
export const pageSize = 200;
export const overscanRows = 3;
export const columnCapAtZoomOne = 5;

export interface GridGeometry {
  cellWidth: number;
  rowHeight: number;
  thumbHeight: number;
  columns: number;
  rows: number;
  contentHeight: number;
}

export function gridGeometry(count: number, viewportWidth: number, zoom: number, list: boolean): GridGeometry {
  const cellWidth = Math.round(baseCellWidth * zoom);
  const rowHeight = list ? listRowHeight : Math.round(baseRowHeight * zoom);
  const thumbHeight = list ? listThumbHeight : Math.round(baseThumbHeight * zoom);
  const cap = zoom === 1 ? columnCapAtZoomOne : Infinity;
  const columns = list ? 1 : Math.max(1, Math.min(cap, Math.floor(viewportWidth / cellWidth)));
  const rows = Math.ceil(count / columns);
  return { cellWidth, rowHeight, thumbHeight, columns, rows, contentHeight: rows * rowHeight };
}

/** Asset indices [first, end) of the rows near the visible area. */
export function visibleWindow(g: GridGeometry, count: number, scrollTop: number, viewportHeight: number) {
  const firstRow = Math.max(0, Math.floor(scrollTop / g.rowHeight) - overscanRows);
  const endRow = Math.min(g.rows, Math.ceil((scrollTop + viewportHeight) / g.rowHeight) + overscanRows);
  return { first: firstRow * g.columns, end: Math.min(count, endRow * g.columns) };
}

export function pagesOf(first: number, end: number): number[] {
  const from = Math.floor(first / pageSize);
  const to = Math.floor(Math.max(first, end - 1) / pageSize);
  const out: number[] = [];
  for (let p = from; p <= to; p++) out.push(p);
  return out;
}

/** How far the view must scroll so that a row is visible; null when it already is. */
export function scrollToShow(rowTop: number, rowHeight: number, scrollTop: number, viewportHeight: number): number | null {
  if (rowTop < scrollTop) return rowTop;
  if (rowTop + rowHeight > scrollTop + viewportHeight) return rowTop + rowHeight - viewportHeight;
  return null;
}

export function centredScrollTop(rowTop: number, rowHeight: number, viewportHeight: number): number {
  return Math.max(0, rowTop - (viewportHeight - rowHeight) / 2);
}

const audioExt = new Set(["mp3", "m4a", "aac", "wav", "aif", "aiff", "flac", "ogg", "opus", "wma", "alac", "sd2"]);
const videoExt = new Set(["mp4", "m4v", "mov", "avi", "mkv", "webm", "mpg", "mpeg", "mts", "m2ts"]);

export type MediaType = "image" | "video" | "audio";

export function mediaTypeOf(extension: string | null | undefined): MediaType {
  const e = (extension ?? "").toLowerCase();
  return audioExt.has(e) ? "audio" : videoExt.has(e) ? "video" : "image";
}

const ratios: Record<string, number> = { "3:2": 1.5, "4:3": 4 / 3, "16:9": 16 / 9 };

/** Portrait and landscape both count; audio and assets without dimensions never match. */
export function matchesAspect(a: { extension?: string | null; width?: number | null; height?: number | null }, ratio: string): boolean {
  if (mediaTypeOf(a.extension) === "audio" || !a.width || !a.height || a.width <= 0 || a.height <= 0) return false;
  const r = ratios[ratio];
  if (!r) return false;
  return Math.abs(Math.max(a.width, a.height) / Math.min(a.width, a.height) / r - 1) <= 0.01;
}

export interface GridAsset {
  id: number;
  filename: string;
  path: string;
  extension: string;
  width?: number | null;
  height?: number | null;
  file_size?: number | null;
  modified_at?: number | null;
  captured_at?: number | null;
  rating?: number | null;
  audio_duration?: string | null;
  audio_title?: string | null;
  audio_artist?: string | null;
  audio_track?: string | null;
  silence_analyzed?: boolean;
  loudness_analyzed?: boolean;
  size_unknown?: boolean;
  is_missing?: boolean;
  is_trashed?: boolean;
}

export function detailLine(a: GridAsset): string {
  const type = mediaTypeOf(a.extension);
  const ext = (a.extension ?? "").toUpperCase();
  const size = fileSizeText(a.file_size);
  const dims = a.width && a.height ? `${a.width} × ${a.height}` : null;
  const duration = a.audio_duration ? runningTimeText(a.audio_duration) : "";
  if (type === "audio") return duration ? [ext, duration, size].join(" · ") : ext;
  if (type === "video") return (dims ? [duration || "—", dims, size] : [duration || "—", size]).join(" · ");
  return (dims ? [dims, size] : [ext, size]).join(" · ");
}

/** 05.03.2024 · 14:07:09 */
export function dateLabel(a: Pick<GridAsset, "captured_at" | "modified_at">): string {
  const d = assetWallClock(a);
  if (d === null || Number.isNaN(d.getTime())) return "";
  const p = (n: number) => String(n).padStart(2, "0");
  return `${p(d.getUTCDate())}.${p(d.getUTCMonth() + 1)}.${d.getUTCFullYear()} · ${p(d.getUTCHours())}:${p(d.getUTCMinutes())}:${p(d.getUTCSeconds())}`;
}

export function folderLabel(path: string): string {
  if (path.startsWith("iphone://")) return "iPhone";
  const parts = path.split("/").filter(Boolean);
  const folders = parts.slice(Math.max(0, parts.length - 3), parts.length - 1);
  return folders.length ? folders.join(" / ") : "Ordner unbekannt";
}

/** The title of an audio card's analysis marks: the analyses that exist, or null when none does. */
export function audioAnalysisTitle(a: Pick<GridAsset, "silence_analyzed" | "loudness_analyzed">): string | null {
  const done = [a.silence_analyzed ? "Audioblenden analysiert" : "", a.loudness_analyzed ? "Lautheit analysiert" : ""].filter(Boolean);
  return done.length ? done.join(" · ") : null;
}

export function tagsLabel(a: GridAsset): string {
  const parts = [a.audio_track, a.audio_title, a.audio_artist].map((x) => (x ?? "").trim()).filter(Boolean);
  return parts.length ? parts.join(" – ") : a.filename;
}

export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

/** Where the hover info sits: inside its card above the name, kept within the viewport. */
export function hoverInfoPlace(
  card: Box, thumbBottom: number | null, nameTop: number, view: Box, boxWidth: number, boxHeight: number,
): { left: number; top: number; maxWidth: number } {
  const top = Math.min(thumbBottom ?? card.top + 100, nameTop - 6, view.bottom - 6) - boxHeight;
  const left = Math.max(view.left + 8, Math.min(card.left + 14, view.right - 8 - boxWidth));
  return { left, top, maxWidth: view.right - view.left - 16 };
}
