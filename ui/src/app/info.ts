// The info panel's rules: which sections an asset shows and the texts of its rows.
import { exposureFacts, germanNumber, once, countText } from "./format";
export { apertureText, cameraText, exposureFacts, focalLengthText, shutterText } from "./format";
import { mediaTypeOf } from "./grid";

export const tooltipDelayMs = 180;
export const empty = "—";

/** "1:02:03" with hours, else "2:03", as audio lengths are stored; "—" when unknown. */
export function durationText(seconds: number | null | undefined): string {
  if (seconds === null || seconds === undefined || !Number.isFinite(seconds) || seconds < 0) return empty;
  const total = Math.floor(seconds);
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const ss = String(total % 60).padStart(2, "0");
  return h > 0 ? `${h}:${String(m).padStart(2, "0")}:${ss}` : `${m}:${ss}`;
}

const present = (x: unknown) => x !== null && x !== undefined && x !== "";

export function joinPresent(parts: unknown[], sep: string): string {
  const kept = parts.filter(present).map(String);
  return kept.length > 0 ? kept.join(sep) : empty;
}

/** "44,1 kHz · 320 kbit/s"; either half may be missing. */
export function rateText(sampleRate: number | null | undefined, bitRate: number | null | undefined): string {
  return joinPresent(
    [
      sampleRate && Number.isFinite(sampleRate) ? `${germanNumber(sampleRate / 1000, 1)} kHz` : null,
      bitRate && Number.isFinite(bitRate) ? `${Math.round(bitRate / 1000)} kbit/s` : null,
    ],
    " · ",
  );
}

export function decimalText(v: number | null | undefined, maxDecimals: number): string {
  return v === null || v === undefined || !Number.isFinite(v) ? empty : germanNumber(v, maxDecimals);
}

const oneDecimal = once(() => new Intl.NumberFormat("de-DE", { minimumFractionDigits: 1, maximumFractionDigits: 1 }));

/** Exactly one decimal and a degree sign. */
export function rotationText(v: number | null | undefined): string {
  if (v === null || v === undefined || !Number.isFinite(v)) return empty;
  return `${oneDecimal().format(v)}°`;
}

export function exposureText(a: { aperture?: string | null; shutter?: string | null; focal_length?: string | null; iso?: string | null }): string {
  return joinPresent(exposureFacts(a), " · ");
}

/** Present parts joined, a part equal to the one before (ignoring case) left out: "MP3", not "MP3 · MP3". */
export function distinctJoin(parts: unknown[], sep: string): string {
  const kept: string[] = [];
  for (const p of parts)
    if (present(p) && String(p).trim().toLowerCase() !== kept[kept.length - 1]?.trim().toLowerCase()) kept.push(String(p));
  return kept.length > 0 ? kept.join(sep) : empty;
}

export function starsText(rating: number | null | undefined): string {
  return rating && rating > 0 ? "★".repeat(Math.min(5, Math.round(rating))) : empty;
}

export interface EditTarget {
  /** "3 ausgewählte Dateien" or "Fokus-Datei". */
  label: string;
  /** "Auswahl" or "Bild". */
  short: string;
}

export function editTarget(selectionCount: number): EditTarget {
  return selectionCount > 1
    ? { label: `${countText(selectionCount)} ausgewählte Dateien`, short: "Auswahl" }
    : { label: "Fokus-Datei", short: "Bild" };
}

export interface InfoKinds {
  audio: boolean;
  video: boolean;
}

export function infoKinds(extension: string | null | undefined): InfoKinds {
  const t = mediaTypeOf(extension);
  return { audio: t === "audio", video: t === "video" };
}

export interface CropFields {
  crop_zoom?: number | null;
  crop_offset_x?: number | null;
  crop_offset_y?: number | null;
  crop_rotation?: number | null;
}

export function hasCrop(a: CropFields): boolean {
  return [a.crop_zoom, a.crop_offset_x, a.crop_offset_y, a.crop_rotation].some((v) => v !== null && v !== undefined);
}

/** Whether the automatic reverse lookup applies: coordinates but no address yet. */
export function wantsReverseLookup(a: { location_address?: string | null; gps_latitude?: number | null; gps_longitude?: number | null }): boolean {
  return (
    (a.location_address ?? "").trim() === "" &&
    typeof a.gps_latitude === "number" && Number.isFinite(a.gps_latitude) &&
    typeof a.gps_longitude === "number" && Number.isFinite(a.gps_longitude)
  );
}

export const audioTagFields = [
  ["title", "Titel"],
  ["artist", "Künstler"],
  ["album", "Album"],
  ["album_artist", "Album-Künstler"],
  ["track", "Track"],
  ["disc", "CD"],
  ["date", "Jahr"],
  ["genre", "Genre"],
  ["composer", "Komponist"],
  ["comment", "Kommentar"],
] as const;

export type AudioTagField = (typeof audioTagFields)[number][0];

export function audioTagTexts(a: Record<string, unknown>): Record<AudioTagField, string> {
  const out = {} as Record<AudioTagField, string>;
  for (const [field] of audioTagFields) {
    const v = a[`audio_${field}`];
    out[field] = typeof v === "string" ? v : "";
  }
  return out;
}

/** The tooltip's corner: it follows the pointer and stays inside the window. */
export function tooltipPosition(x: number, y: number, windowWidth: number) {
  return { left: Math.max(12, Math.min(windowWidth - 540, x + 12)), top: y + 14 };
}

/** The saved places a picker offers for the typed text: at most 20, compared in German lower case. */
export function savedPlaceMatches(names: string[], text: string, max = 20): string[] {
  const needle = text.trim().toLocaleLowerCase("de-DE");
  return names.filter((n) => n.toLocaleLowerCase("de-DE").includes(needle)).slice(0, max);
}

/** The last part of a place path ("Deutschland › Köln" → "Köln"). */
export function lastPlacePart(path: string): string {
  const parts = path.split("›");
  return (parts[parts.length - 1] ?? path).trim();
}

export interface Rect {
  left: number;
  right: number;
  top: number;
}

/** Where the place picker floats beside its text area. */
export function pickerPosition(field: Rect, windowWidth: number, windowHeight: number) {
  const width = Math.min(580, windowWidth - 32);
  const maxHeight = Math.min(520, windowHeight - 32);
  const left =
    field.left >= width + 32 ? field.left - width - 12 : Math.max(16, Math.min(field.right - width, windowWidth - width - 16));
  const top = Math.max(16, Math.min(field.top, windowHeight - maxHeight - 16));
  return { left, top, width, maxHeight };
}
