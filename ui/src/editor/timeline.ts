// The cut editor's model: markers and the regions between them, selection carried over marker
// changes, key-frame snapping, zoom around a point, time texts (seconds, frames, timecode), and
// the editing steps on the editor's whole state. Every function here depends only on its arguments.
import { countOf, countText } from "../app/format";

export interface Marker {
  id: string;
  time: number;
}

export interface Region {
  id: string;
  start: number;
  end: number;
  index: number;
}

export interface ExportRegion {
  start: number;
  end: number;
  number: number;
}

export interface TimelineView {
  zoom: number;
  offset: number;
}

export interface VideoFacts {
  fps?: number | null;
  timecode?: string | null;
}

export type TimeMode = "sec" | "fr" | "tc";

export const firstRegionId = "file-start";
export const minGap = 0.001;
/** Neighbouring markers may lie this close: 1 ms less a rounding allowance. */
export const neighbourGap = 0.001 - 1e-9;
export const maxVideoRegions = 12;
export const defaultFps = 25;
export const filmstripCount = 15;
export const holdMs = 500;

export const ms = (x: number) => Math.round(x * 1000) / 1000;
const positive = (d: number) => Number.isFinite(d) && d > 0;

/** The markers sorted, with duplicates, reserved ids and times too near an end or a neighbour dropped. */
export function cleanMarkers(duration: number, markers: readonly Marker[]): Marker[] {
  if (!positive(duration)) return [];
  const sorted = [...markers].filter((m) => m && Number.isFinite(m.time)).sort((a, b) => a.time - b.time);
  const kept: Marker[] = [];
  const seen = new Set<string>();
  for (const m of sorted) {
    if (!m.id || m.id === firstRegionId || seen.has(m.id)) continue;
    if (m.time < minGap || duration - m.time < minGap) continue;
    if (kept.length > 0 && m.time - kept[kept.length - 1].time < neighbourGap) continue;
    seen.add(m.id);
    kept.push({ id: m.id, time: m.time });
  }
  return kept;
}

export function regionsOf(duration: number, markers: readonly Marker[]): Region[] {
  if (!positive(duration)) return [];
  const clean = cleanMarkers(duration, markers);
  const starts = [0, ...clean.map((m) => m.time)];
  return starts.map((start, k) => ({
    id: k === 0 ? firstRegionId : clean[k - 1].id,
    start,
    end: k < clean.length ? clean[k].time : duration,
    index: k,
  }));
}

export function regionAt(regions: readonly Region[], t: number): Region | null {
  if (regions.length === 0) return null;
  const hit = regions.find((r) => r.start <= t && t < r.end);
  if (hit) return hit;
  return t < regions[0].start ? regions[0] : regions[regions.length - 1];
}

function neighbours(duration: number, clean: Marker[], i: number) {
  return { lo: (i > 0 ? clean[i - 1].time : 0) + minGap, hi: (i + 1 < clean.length ? clean[i + 1].time : duration) - minGap };
}

/** Moves one marker freely, kept 1 ms away from its neighbours and the ends. */
export function moveMarker(duration: number, markers: readonly Marker[], id: string, time: number): Marker[] {
  const clean = cleanMarkers(duration, markers);
  const i = clean.findIndex((m) => m.id === id);
  if (i < 0 || !Number.isFinite(time)) return clean;
  const { lo, hi } = neighbours(duration, clean, i);
  clean[i] = { id, time: Math.min(hi, Math.max(lo, time)) };
  return clean;
}

export function toggleId(ids: readonly string[], id: string): string[] {
  return ids.includes(id) ? ids.filter((x) => x !== id) : [...ids, id];
}

/** The new regions that overlap a selected old one. */
export function carriedSelection(oldRegions: readonly Region[], newRegions: readonly Region[], selected: readonly string[]): string[] {
  const picked = oldRegions.filter((r) => selected.includes(r.id));
  return newRegions.filter((n) => picked.some((o) => n.start < o.end && n.end > o.start)).map((n) => n.id);
}

export function exportRegions(regions: readonly Region[], selected: readonly string[]): ExportRegion[] {
  return regions.filter((r) => selected.includes(r.id)).map((r) => ({ start: r.start, end: r.end, number: r.index + 1 }));
}

/** First index whose key frame is not below t. */
function lowerBound(keys: readonly number[], t: number): number {
  let lo = 0;
  let hi = keys.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (keys[mid] < t) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

/** The key frame nearest to t within [lower, upper]; the earlier one on a tie. */
export function nearestKeyFrame(keys: readonly number[], t: number, lower: number, upper: number): number | null {
  const inside = (k: number | undefined): k is number => k !== undefined && k >= lower && k <= upper;
  const around = (at: number) => [keys[at - 1], keys[at]].filter(inside);
  let candidates = around(lowerBound(keys, t));
  if (candidates.length === 0) candidates = around(lowerBound(keys, t < lower ? lower : upper));
  let best: number | null = null;
  for (const k of candidates) if (best === null || Math.abs(k - t) < Math.abs(best - t)) best = k;
  return best;
}

/** Every marker on its nearest key frame, or null when one finds none or two would meet. */
export function snapAllMarkers(duration: number, markers: readonly Marker[], keys: readonly number[]): Marker[] | null {
  const out: Marker[] = [];
  for (const m of markers) {
    const k = nearestKeyFrame(keys, m.time, minGap, duration - minGap);
    if (k === null) return null;
    if (out.length > 0 && k - out[out.length - 1].time < neighbourGap) return null;
    out.push({ id: m.id, time: k });
  }
  return out;
}

export function moveMarkerToKeyFrame(duration: number, markers: readonly Marker[], id: string, time: number, keys: readonly number[]): Marker[] {
  const list = [...markers];
  const i = list.findIndex((m) => m.id === id);
  if (i < 0) return list;
  const { lo, hi } = neighbours(duration, list, i);
  const k = nearestKeyFrame(keys, time, lo, hi);
  if (k === null) return list;
  list[i] = { id, time: k };
  return list;
}

/** Markers on key frames; those that would meet another or an end are dropped (merged). */
export function snapAndMergeMarkers(duration: number, markers: readonly Marker[], keys: readonly number[]): { markers: Marker[]; merged: number } {
  const out: Marker[] = [];
  for (const m of markers) {
    const k = nearestKeyFrame(keys, m.time, 0, duration);
    if (k === null || k < minGap || duration - k < minGap) continue;
    if (out.length > 0 && k - out[out.length - 1].time < neighbourGap) continue;
    out.push({ id: m.id, time: k });
  }
  return { markers: out, merged: markers.length - out.length };
}

/** Zoom by a factor so that the anchor keeps its place on the screen. */
export function zoomView(duration: number, view: TimelineView, anchor: number, factor: number): TimelineView {
  if (!positive(duration)) return { zoom: 1, offset: 0 };
  const z = Math.max(1, view.zoom * factor);
  if (!Number.isFinite(z) || !(duration / z > 0)) return view;
  const a = duration / view.zoom;
  const at = Math.min(view.offset + a, Math.max(view.offset, anchor));
  const s = (at - view.offset) / a;
  const c = duration / z;
  return { zoom: z, offset: Math.min(duration - c, Math.max(0, at - s * c)) };
}

export function clampIntoRegion(t: number, start: number, end: number, endExclusive: boolean): number {
  if (t < start || (endExclusive && t >= end)) return start;
  return Math.min(t, end);
}

// m:ss, h:mm:ss from one hour on: the viewer's clock.

/** Seconds with three decimals and a decimal comma. */
export const secondsText = (t: number) => `${(Number.isFinite(t) && t > 0 ? t : 0).toFixed(3).replace(".", ",")} s`;

export function frameFacts(v: VideoFacts | null | undefined) {
  const f = v?.fps != null && Number.isFinite(v.fps) && v.fps > 0 ? v.fps : defaultFps;
  const F = Math.max(1, Math.round(f));
  const D = (v?.timecode ?? "").includes(";") && (F === 30 || F === 60) ? F / 15 : 0;
  return { f, F, D };
}

/** The frame count of a timecode text, or null when it is no valid label. */
export function parseTimecode(text: string, F: number, D: number): number | null {
  const m = /^(\d{1,2}):(\d{2}):(\d{2})[:;](\d{2,3})$/.exec(text.trim());
  if (!m) return null;
  const [h, mi, s, fr] = m.slice(1).map(Number);
  if (h > 23 || mi > 59 || s > 59 || fr >= F) return null;
  if (D > 0 && s === 0 && mi % 10 !== 0 && fr < D) return null;
  const l = h * 60 + mi;
  return (h * 3600 + mi * 60 + s) * F + fr - D * (l - Math.floor(l / 10));
}

export function formatTimecode(count: number, F: number, d: number): string {
  let i = Math.max(0, Math.floor(count));
  if (d > 0) {
    const t10 = F * 600 - d * 9;
    const t1 = F * 60 - d;
    const q = Math.floor(i / t10);
    const r = i % t10;
    i = i + d * 9 * q + d * Math.max(0, Math.floor((r - d) / t1));
  }
  const frames = i % F;
  const total = Math.floor(i / F);
  const two = (n: number) => String(n).padStart(2, "0");
  const hh = Math.floor(total / 3600) % 24;
  const mm = Math.floor((total % 3600) / 60);
  const ss = total % 60;
  return `${two(hh)}:${two(mm)}:${two(ss)}${d > 0 ? ";" : ":"}${two(frames)}`;
}

/** The field text of a time: without the unit suffix. `fromZero` counts timecode from 0 (durations). */
export function videoFieldText(t: number, mode: TimeMode, facts: VideoFacts | null | undefined, fromZero = false): string {
  const x = Number.isFinite(t) && t > 0 ? t : 0;
  const { f, F, D } = frameFacts(facts);
  if (mode === "sec") return x.toFixed(3).replace(".", ",");
  const n = Math.floor(x * f + 0.0001);
  if (mode === "fr") return String(n);
  if (fromZero) return formatTimecode(n, F, 0);
  const start = parseTimecode(facts?.timecode ?? "", F, D) ?? 0;
  return formatTimecode(start + n, F, D);
}

export function videoTimeText(t: number, mode: TimeMode, facts: VideoFacts | null | undefined, fromZero = false): string {
  const text = videoFieldText(t, mode, facts, fromZero);
  return mode === "sec" ? `${text} s` : mode === "fr" ? `${text} fr` : text;
}

/** Seconds of a field text, or null when it does not parse. */
export function parseFieldText(text: string, mode: TimeMode, facts: VideoFacts | null | undefined): number | null {
  const { f, F, D } = frameFacts(facts);
  if (mode === "tc") {
    const n = parseTimecode(text, F, D);
    if (n === null) return null;
    const start = parseTimecode(facts?.timecode ?? "", F, D) ?? 0;
    let diff = n - start;
    if (diff < 0) diff += F * 86400 - D * 1296;
    return diff / f;
  }
  const t = text.trim();
  if (!/^\d+([.,]\d+)?$/.test(t)) return null;
  const v = Number(t.replace(",", "."));
  if (mode === "fr") return Number.isInteger(v) && !/[.,]/.test(t) ? v / f : null;
  return v;
}

export function filmstripTimes(start: number, end: number, count = filmstripCount): number[] {
  return Array.from({ length: count }, (_, i) => ms(start + ((end - start) * (i + 0.5)) / count));
}

export interface MarkerDrag {
  markerId: string;
  pointerId: number;
  pressedAt: number;
  anchorX: number;
  markerTime: number;
  secondsPerPixel: number;
}

/** The dragged marker's time, or null while it is still held (first 500 ms) or for another pointer. */
export function markerDragPosition(drag: MarkerDrag, pointerId: number, x: number, now: number): number | null {
  if (pointerId !== drag.pointerId) return null;
  if (now - drag.pressedAt < holdMs) {
    drag.anchorX = x;
    return null;
  }
  return drag.markerTime + (x - drag.anchorX) * drag.secondsPerPixel;
}

/** The waveform strokes of the visible window, as one SVG path (1600 × 240 box). */
export function waveformPath(
  peaks: readonly number[], span: { start: number; length: number }, view: { offset: number; width: number },
): string {
  const P = peaks.length;
  if (P === 0 || !(span.length > 0) || !(view.width > 0)) return "";
  const i0 = Math.max(0, Math.floor(((view.offset - span.start) / span.length) * P));
  const i1 = Math.min(P, Math.ceil(((view.offset + view.width - span.start) / span.length) * P));
  const step = Math.max(1, Math.ceil((i1 - i0) / 2000));
  let d = "";
  for (let i = i0; i < i1; i += step) {
    let m = 0;
    const end = Math.min(i1, i + step);
    for (let j = i; j < end; j++) if (peaks[j] > m) m = peaks[j];
    const x = ((span.start + (i / P) * span.length - view.offset) / view.width) * 1600;
    d += "M" + hundredths(x) + " " + hundredths(120 - m * 112) + "V" + hundredths(120 + m * 112);
  }
  return d;
}

/** A number with two decimals; redrawn on every zoom and pan step, where toFixed was the cost. */
function hundredths(v: number): string {
  const n = Math.round(v * 100);
  const a = n < 0 ? -n : n;
  const c = a % 100;
  return (n < 0 ? "-" : "") + (a - c) / 100 + (c < 10 ? ".0" : ".") + c;
}

/** The editor's undoable state: markers, the chosen regions and marker, playhead and timeline view. */
export interface EditState {
  markers: Marker[];
  currentId: string;
  selected: string[];
  selectedMarker: string | null;
  position: number;
  selectionOnly: boolean;
  view: TimelineView;
  reencode: boolean;
}

export const maxMarkersText = "Maximal 12 Bereiche (11 Marker). Zum Ändern einen vorhandenen Marker verschieben oder entfernen.";
export const minGapText = "Marker innerhalb der Datei setzen, mit mindestens 1 ms Abstand";
export const takenText = "Dieser Schnittpunkt hat bereits einen Marker.";
export const noCutText = "Kein weiterer Schnittpunkt innerhalb des Videos; Neucodierung einschalten oder vorhandene Marker verwenden.";
export const keyframesPendingText = "Schnittpunkte werden noch ermittelt …";

/**
 * A marker at the playhead (on the nearest cut point for a video without re-encoding), the new
 * marker's region current and the selection carried over; or the notice why none is set.
 */
export function addMarker(
  duration: number, e: EditState, o: { video: boolean; keyframes: readonly number[] | null; newId: () => string },
): { state: EditState } | { notice: string } {
  if (o.video && e.markers.length >= maxVideoRegions - 1) return { notice: maxMarkersText };
  let t: number;
  if (o.video && !e.reencode) {
    if (o.keyframes === null) return { notice: keyframesPendingText };
    const k = nearestKeyFrame(o.keyframes, e.position, 0.001, duration - 0.001);
    if (k === null) return { notice: noCutText };
    t = k;
  } else t = ms(e.position);
  const marker = { id: o.newId(), time: t };
  const cleaned = cleanMarkers(duration, [...e.markers, marker]);
  if (!cleaned.some((m) => m.id === marker.id)) return { notice: o.video && !e.reencode ? takenText : minGapText };
  return {
    state: {
      ...e, markers: cleaned, selectedMarker: null, currentId: marker.id,
      selected: carriedSelection(regionsOf(duration, e.markers), regionsOf(duration, cleaned), e.selected),
    },
  };
}

/** Without the chosen marker: the playhead's region becomes current; null when none is chosen. */
export function removeChosenMarker(duration: number, s: EditState): EditState | null {
  const id = s.selectedMarker;
  if (!id) return null;
  const markers = s.markers.filter((m) => m.id !== id);
  const next = regionsOf(duration, markers);
  return {
    ...s, markers, selectedMarker: null, currentId: regionAt(next, s.position)?.id ?? firstRegionId,
    selected: carriedSelection(regionsOf(duration, s.markers), next, s.selected),
  };
}

/** No markers: the whole file is one region, chosen when anything was chosen. */
export function removeAllMarkers(s: EditState): EditState {
  return { ...s, markers: [], selectedMarker: null, currentId: firstRegionId, selected: s.selected.length > 0 ? [firstRegionId] : [] };
}

/** Re-encoding off: every marker on a cut point, those that meet merged, the selection carried over. */
export function snapToCutPoints(duration: number, s: EditState, keys: readonly number[]): { state: EditState; merged: number } {
  const { markers, merged } = snapAndMergeMarkers(duration, s.markers, keys);
  const next = regionsOf(duration, markers);
  return {
    merged,
    state: {
      ...s, reencode: false, markers,
      selectedMarker: markers.some((m) => m.id === s.selectedMarker) ? s.selectedMarker : null,
      selected: carriedSelection(regionsOf(duration, s.markers), next, s.selected),
      currentId: regionAt(next, s.position)?.id ?? firstRegionId,
    },
  };
}

export function snapNoteText(merged: number, primary: string): string {
  const k = merged > 0 ? ` ${merged} ${merged === 1 ? "Markierung" : "Markierungen"} zusammengeführt.` : "";
  return `Marker an mögliche Schnittpunkte angepasst.${k} Mit ${primary}Z rückgängig.`;
}

/** A region button: chosen or not; the playhead goes to the start of the region then current. */
export function toggleRegion(regions: readonly Region[], s: EditState, id: string): EditState {
  const selected = toggleId(s.selected, id);
  const currentId = selected.includes(id) ? id : selected[0] ?? firstRegionId;
  const r = regions.find((x) => x.id === currentId);
  return { ...s, selected, currentId, selectedMarker: null, position: r ? r.start : s.position };
}

/** A press on the audio timeline: the playhead there, its region chosen too and current. */
export function pressRegionAt(regions: readonly Region[], s: EditState, t: number): EditState {
  const r = regionAt(regions, t);
  const selected = r && !s.selected.includes(r.id) ? [...s.selected, r.id] : s.selected;
  return { ...s, selected, currentId: r?.id ?? s.currentId, selectedMarker: null, position: t };
}

/** The view moved so that t shows, centred when it lay outside. */
export function keepInView(duration: number, view: TimelineView, t: number): TimelineView {
  const w = duration / view.zoom;
  return t < view.offset || t > view.offset + w ? { ...view, offset: Math.min(duration - w, Math.max(0, t - w / 2)) } : view;
}

/** The undo label of a pointer gesture that ended. */
export function gestureLabel(before: EditState, after: EditState, wasDrag: boolean): string {
  return JSON.stringify(before.markers) !== JSON.stringify(after.markers) ? "Audio: Marker verschoben" : wasDrag ? "Audio: Marker ausgewählt" : "Audio: Cursor gesetzt";
}

/**
 * The chosen regions and the one played: its bounds are the cut plan's for a video without
 * re-encoding (none until the plan is there), else the region's own.
 */
export function playedRegion(regions: readonly Region[], s: EditState, planned: boolean, plan: readonly ExportRegion[] | null) {
  const chosen = regions.filter((r) => s.selected.includes(r.id));
  const current = chosen.find((r) => r.id === s.currentId) ?? chosen[0] ?? null;
  const bounds = current ? (planned ? plan?.find((x) => x.number === current.index + 1) ?? null : { start: current.start, end: current.end }) : null;
  const start = bounds?.start ?? 0;
  const end = bounds?.end ?? 0;
  return { chosen, current, start, end, valid: current !== null && end > start };
}

export type RegionGuard = "none" | "pause" | "toStart" | "stopAtEnd";

/**
 * What keeps "Auswahl hören" inside the played region: a video waits for a usable cut plan, a
 * seeking or loading element is left alone, before the region it jumps to the start, at its end it stops.
 */
export function regionGuard(o: {
  held: boolean; usablePlan: boolean; seeking: boolean; ready: boolean; valid: boolean; time: number; start: number; end: number;
}): RegionGuard {
  if (o.held) return "none";
  if (!o.usablePlan) return "pause";
  if (o.seeking || !o.ready) return "none";
  if (!o.valid) return "pause";
  if (o.time < o.start - 0.002) return "toStart";
  return o.time >= o.end ? "stopAtEnd" : "none";
}

/** What an export's reply says: the clips or tracks made, and what failed after how many of them. */
export function exportOutcome(video: boolean, made: number, total: number, error?: string | null): { notice: string | null; message: string } {
  return {
    notice: made > 0 ? `${video ? countOf(made, "Videoclip", "Videoclips") : countOf(made, "Track", "Tracks")} exportiert` : null,
    message: error ? `${error} Bereits exportiert: ${countText(made)} von ${countText(total)}.` : "",
  };
}

/** The export's message when the view could not be reloaded after it. */
export function reloadFailedText(message: string, error: string): string {
  return `${message} Kataloganzeige konnte nicht aktualisiert werden: ${error}`.trim();
}
