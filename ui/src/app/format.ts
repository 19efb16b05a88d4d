// German number, size, duration and date texts of the interface, and the asset data text.

/**
 * Made on first use: the first format of each kind sets up its locale data (tens of ms), which
 * must not hold up the page's start.
 */
export function once<T>(make: () => T): () => T {
  let made: { value: T } | null = null;
  return () => (made ??= { value: make() }).value;
}

// Building a number format costs far more than using one; each count of decimals keeps its own.
const byDecimals = new Map<number, Intl.NumberFormat>();

function withFormat(n: number, maxDecimals: number): string {
  let f = byDecimals.get(maxDecimals);
  if (!f) {
    f = new Intl.NumberFormat("de-DE", { maximumFractionDigits: maxDecimals });
    byDecimals.set(maxDecimals, f);
  }
  return f.format(n);
}

function groupDigits(digits: string): string {
  let out = digits.slice(0, ((digits.length - 1) % 3) + 1);
  for (let at = out.length; at < digits.length; at += 3) out += "." + digits.slice(at, at + 3);
  return out;
}

/**
 * What the German format answers for a non-negative number, without building one: the first number
 * format of a page sets up its locale data (50–80 ms in the window's engine), on the path of the
 * first render. Like the format it rounds the shortest decimal form of the number half away from
 * zero and groups the whole part by thousands. Null where the format must decide (signs, exponents).
 */
function plainGerman(n: number, maxDecimals: number): string | null {
  if (!(n >= 0) || Object.is(n, -0) || !Number.isFinite(n) || !Number.isInteger(maxDecimals) || maxDecimals < 0 || maxDecimals > 20) return null;
  const text = String(n);
  if (text.includes("e")) return null;
  const point = text.indexOf(".");
  let whole = point < 0 ? text : text.slice(0, point);
  let fraction = point < 0 ? "" : text.slice(point + 1);
  if (fraction.length > maxDecimals) {
    const up = fraction.charCodeAt(maxDecimals) >= 53; // "5"
    fraction = fraction.slice(0, maxDecimals);
    if (up) {
      // The carry may run through the kept digits into the whole part ("9,96" → "10,0").
      const kept = whole + fraction;
      const next = (BigInt(kept) + 1n).toString().padStart(kept.length, "0");
      whole = next.slice(0, next.length - fraction.length);
      fraction = next.slice(next.length - fraction.length);
    }
  }
  fraction = fraction.replace(/0+$/, "");
  return fraction ? `${groupDigits(whole)},${fraction}` : groupDigits(whole);
}

export function germanNumber(n: number, maxDecimals = 0): string {
  return plainGerman(n, maxDecimals) ?? withFormat(n, maxDecimals);
}

/** Counts ("100.000"), as the German format with its default of three decimals writes them. */
export function countText(n: number): string {
  return germanNumber(n, 3);
}

/** A number as an input field shows it: German decimal comma, no digit grouping ("1,08", "6000"). */
export function inputNumberText(n: number, maxDecimals: number): string {
  if (!Number.isFinite(n)) return "";
  const f = 10 ** maxDecimals;
  return String(Math.round(n * f) / f).replace(".", ",");
}

/** A typed number: a comma or a point before the decimals, no grouping; null when it does not read. */
export function parseInputNumber(text: string): number | null {
  const t = text.trim();
  if (!/^-?(\d+([.,]\d*)?|[.,]\d+)$/.test(t)) return null;
  return Number(t.replace(",", "."));
}

/** The count in German form with its word in singular or plural: "1 Datei", "2.024 Dateien". */
export function countOf(n: number, one: string, many: string): string {
  return `${countText(n)} ${n === 1 ? one : many}`;
}

export const plural = (n: number, one: string, many: string) => (n === 1 ? one : many);

const presentText = (x: unknown) => x !== null && x !== undefined && x !== "";

// Stored facts carry the point of the metadata reader and their unit ("f/3.2", "10.27679443359375 mm").
function storedNumber(text: string): number | null {
  const t = text.trim().replace(",", ".");
  return /^\d+(\.\d+)?$/.test(t) ? Number(t) : null;
}

function withoutAffix(text: string, affix: RegExp): string {
  return text.trim().replace(affix, "").trim();
}

/** "f/3,2" from "f/3.2" or "3.2"; text that is no number stays as stored; 0 (unknown to the camera) is nothing. */
export function apertureText(stored: string | null | undefined): string | null {
  if (!presentText(stored)) return null;
  const n = storedNumber(withoutAffix(stored!, /^f\s*\/?/i));
  if (n === 0) return null;
  return n === null ? stored!.trim() : `f/${germanNumber(n, 1)}`;
}

// Exposure times are written without digit grouping, as cameras show them ("1/1000 s").
const ungrouped = (n: number) => String(Math.round(n * 10) / 10).replace(".", ",");

/** "1/1000 s" and "0,5 s"; the unit once. */
export function shutterText(stored: string | null | undefined): string | null {
  if (!presentText(stored)) return null;
  const t = withoutAffix(stored!, /\s*s(ec)?$/i);
  const fraction = /^(\d+)\s*\/\s*(\S+)$/.exec(t);
  if (fraction) {
    const den = storedNumber(fraction[2]);
    if (den !== null) return `${fraction[1]}/${ungrouped(den)} s`;
  }
  const n = storedNumber(t);
  return n === null ? stored!.trim() : `${ungrouped(n)} s`;
}

/** "10,3 mm" from "10.27679443359375 mm"; 0 (a lens that reports none) is nothing. */
export function focalLengthText(stored: string | null | undefined): string | null {
  if (!presentText(stored)) return null;
  const n = storedNumber(withoutAffix(stored!, /\s*mm$/i));
  if (n === 0) return null;
  return n === null ? stored!.trim() : `${germanNumber(n, 1)} mm`;
}

/** Each exposure fact once, in German form: "f/3,2 · 1/1000 s · 10,3 mm · ISO 400". */
export function exposureFacts(a: { aperture?: string | null; shutter?: string | null; focal_length?: string | null; iso?: string | null }): string[] {
  return [apertureText(a.aperture), shutterText(a.shutter), focalLengthText(a.focal_length), presentText(a.iso) ? `ISO ${String(a.iso).trim()}` : null]
    .filter((x): x is string => x !== null);
}

/** Make and model, the make left out where the model already begins with it ("Canon EOS 400D DIGITAL"). */
export function cameraText(make: string | null | undefined, model: string | null | undefined): string {
  const mk = (make ?? "").trim();
  const md = (model ?? "").trim();
  if (!mk || !md) return mk || md;
  const lower = md.toLowerCase();
  const word = mk.split(/\s+/)[0].toLowerCase();
  const begins = (head: string) => lower === head || lower.startsWith(head + " ") || lower.startsWith(head + "-");
  return begins(mk.toLowerCase()) || begins(word) ? md : `${mk} ${md}`;
}

const units = ["B", "KB", "MB", "GB", "TB"];

export function fileSizeText(size: number | null | undefined): string {
  if (!size || size <= 0 || !Number.isFinite(size)) return "0 B";
  const u = Math.min(Math.floor(Math.log(size) / Math.log(1024)), 4);
  return `${germanNumber(size / 1024 ** u, 1)} ${units[u]}`;
}

/**
 * A stored running time ("3:07", minutes may pass 59, seconds may carry a fraction) as the cards
 * show it: m:ss, and h:mm:ss from one hour on. A text of another form is shown as it is.
 */
export function runningTimeText(text: string): string {
  const t = text.trim();
  const parts = t.split(":");
  if (parts.length < 2 || parts.length > 3 || !parts.every((p, i) => (i === parts.length - 1 ? /^\d+([.,]\d+)?$/ : /^\d+$/).test(p)))
    return text;
  const total = parts.reduce((sum, p) => sum * 60 + Number(p.replace(",", ".")), 0);
  const s = Math.floor(total);
  const h = Math.floor(s / 3600);
  const mm = Math.floor((s % 3600) / 60);
  const ss = String(s % 60).padStart(2, "0");
  return h > 0 ? `${h}:${String(mm).padStart(2, "0")}:${ss}` : `${mm}:${ss}`;
}

/** How many characters at the end of a file name stay visible when a card cuts the name. */
export const nameTailChars = 12;

/**
 * A file name as the part a card may cut and the end it keeps: derived files differ at the end
 * ("Radtour VP9 lang.01_B02.mp4", "clip.000051.jpg"), so the cut goes in the middle.
 */
export function nameParts(name: string): [string, string] {
  const chars = Array.from(name);
  if (chars.length <= nameTailChars) return ["", name];
  return [chars.slice(0, -nameTailChars).join(""), chars.slice(-nameTailChars).join("")];
}

/** Hours and zero-padded minutes: 65 minutes read "1:05 h". */
export function durationHoursText(seconds: number): string {
  const minutes = Math.floor(Math.max(0, seconds) / 60);
  return `${Math.floor(minutes / 60)}:${String(minutes % 60).padStart(2, "0")} h`;
}

/** The header's counts; the running time only where something runs (a photo folder has none). */
export function viewCountsText(count: number, bytes: number, seconds: number): string {
  const base = `${countOf(count, "Datei", "Dateien")} · ${fileSizeText(bytes)}`;
  return seconds > 0 ? `${base} · ${durationHoursText(seconds)}` : base;
}

/** The status text's tooltip: the copy hint, led by the whole text when the line cuts it. */
export function statusTitle(text: string, cut: boolean, hint: string): string {
  return cut ? `${text}\n${hint}` : hint;
}

// The fields toLocaleString("de-DE") shows, built once ("16.12.2026, 01:27:55").
const dateTime = once(() => new Intl.DateTimeFormat("de-DE", { year: "numeric", month: "numeric", day: "numeric", hour: "numeric", minute: "numeric", second: "numeric" }));

const wallClockDateTime = once(() => new Intl.DateTimeFormat("de-DE", { year: "numeric", month: "numeric", day: "numeric", hour: "numeric", minute: "numeric", second: "numeric", timeZone: "UTC" }));

function formatted(seconds: number | null | undefined, format: () => Intl.DateTimeFormat): string {
  if (seconds === null || seconds === undefined || !Number.isFinite(seconds)) return "-";
  const d = new Date(seconds * 1000);
  // Out of the date range both answer "Invalid Date"; format() would throw.
  return Number.isNaN(d.getTime()) ? d.toLocaleString("de-DE") : format().format(d);
}

/** A real instant (modification, backup, job times) in this machine's local time. */
export function dateText(seconds: number | null | undefined): string {
  return formatted(seconds, dateTime);
}

/** A capture time as the camera wrote it: stored as if it were UTC, so shown in UTC in every zone. */
export function captureTimeText(seconds: number | null | undefined): string {
  return formatted(seconds, wallClockDateTime);
}

/**
 * An asset's time as one wall clock (read its getUTC… fields): the capture time as written, else
 * the modification time in local time, as the core sorts and buckets them.
 */
export function assetWallClock(a: { captured_at?: number | null; modified_at?: number | null }): Date | null {
  if (a.captured_at !== null && a.captured_at !== undefined) return new Date(a.captured_at * 1000);
  if (a.modified_at === null || a.modified_at === undefined) return null;
  const local = new Date(a.modified_at * 1000);
  return new Date(local.getTime() - local.getTimezoneOffset() * 60_000);
}

export function folderOf(path: string): string {
  const at = path.lastIndexOf("/");
  return at > 0 ? path.slice(0, at) : path;
}

export function coordinatesText(lat: number | null | undefined, lon: number | null | undefined): string {
  if (lat === null || lat === undefined || lon === null || lon === undefined) return "-";
  return `${germanNumber(lat, 6)}, ${germanNumber(lon, 6)}`;
}

const audioExtensions = ["mp3", "m4a", "aac", "wav", "aif", "aiff", "flac", "ogg", "opus", "wma", "alac", "sd2"];

export interface AssetRecordForText {
  filename?: string | null;
  path?: string | null;
  extension?: string | null;
  file_size?: number | null;
  width?: number | null;
  height?: number | null;
  captured_at?: number | null;
  modified_at?: number | null;
  camera_make?: string | null;
  camera_model?: string | null;
  lens?: string | null;
  aperture?: string | null;
  shutter?: string | null;
  focal_length?: string | null;
  iso?: string | null;
  location_name?: string | null;
  gps_area?: string | null;
  location_address?: string | null;
  gps_latitude?: number | null;
  gps_longitude?: number | null;
  ai_prompt?: string | null;
  keywords?: string | null;
  rating?: number | null;
  audio_duration?: string | null;
  audio_title?: string | null;
  audio_artist?: string | null;
  audio_album?: string | null;
  audio_album_artist?: string | null;
  audio_track?: string | null;
  audio_disc?: string | null;
  audio_date?: string | null;
  audio_genre?: string | null;
  audio_composer?: string | null;
  audio_comment?: string | null;
}

export interface AudioTechnical {
  format?: string | null;
  codec?: string | null;
  sample_rate?: number | null;
  bit_rate?: number | null;
}

const v = (x: unknown) => (x === null || x === undefined || x === "" ? "-" : String(x));
const joined = (parts: unknown[], sep: string) => parts.filter((p) => p !== null && p !== undefined && p !== "").join(sep);

export function assetDataText(a: AssetRecordForText, audio?: AudioTechnical | null): string {
  const path = a.path ?? "";
  const folder = path ? folderOf(path) : "";
  const ext = (a.extension ?? path.split(".").pop() ?? "").toLowerCase();
  if (audioExtensions.includes(ext)) {
    const rate = joined(
      [
        audio?.sample_rate ? `${germanNumber(audio.sample_rate / 1000, 1)} kHz` : null,
        audio?.bit_rate ? `${Math.round(audio.bit_rate / 1000)} kbit/s` : null,
      ],
      " · ",
    );
    return [
      `Name: ${v(a.filename)}`, `Ordner: ${v(folder)}`, `Pfad: ${v(path)}`, `Dateigroesse: ${fileSizeText(a.file_size)}`,
      `Laufzeit: ${v(a.audio_duration)}`, `Format: ${v(joined([audio?.format, audio?.codec?.toLowerCase() === audio?.format?.toLowerCase() ? null : audio?.codec], " · "))}`, `Rate: ${v(rate)}`,
      `Titel: ${v(a.audio_title)}`, `Künstler: ${v(a.audio_artist)}`, `Album: ${v(a.audio_album)}`,
      `Album-Künstler: ${v(a.audio_album_artist)}`, `Track: ${v(a.audio_track)}`, `CD: ${v(a.audio_disc)}`,
      `Jahr: ${v(a.audio_date)}`, `Genre: ${v(a.audio_genre)}`, `Komponist: ${v(a.audio_composer)}`,
      `Kommentar: ${v(a.audio_comment)}`, `Geaendert: ${dateText(a.modified_at)}`, `Bewertung: ${a.rating ?? 0}`,
    ].join("\n");
  }
  const size = a.width && a.height ? `${a.width} x ${a.height}` : "-";
  const exposure = exposureFacts(a).join(" | ");
  return [
    `Name: ${v(a.filename)}`, `Ordner: ${v(folder)}`, `Pfad: ${v(path)}`, `Dateigroesse: ${fileSizeText(a.file_size)}`,
    `Abmessungen: ${size}`, `Aufnahme: ${captureTimeText(a.captured_at)}`, `Geaendert: ${dateText(a.modified_at)}`,
    `Kamera: ${v(cameraText(a.camera_make, a.camera_model))}`, `Objektiv: ${v(a.lens)}`, `Belichtung: ${v(exposure)}`,
    `Ort: ${v(a.location_name)}`, `EXIF-Ort: ${v(a.gps_area)}`, `Adresse: ${v(a.location_address)}`,
    `Koordinaten: ${coordinatesText(a.gps_latitude, a.gps_longitude)}`, `KI-Prompt: ${v(a.ai_prompt)}`,
    `Schlagworte: ${v(a.keywords)}`, `Bewertung: ${a.rating ?? 0}`,
  ].join("\n");
}
