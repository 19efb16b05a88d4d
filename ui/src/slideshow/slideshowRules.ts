// The slideshow's rules: show order (pictures before audio), candidates, the edits of the
// show order, the length field, and the player's start offset, hold times and motion.
import { once } from "../app/format";
import { defaultSlideshowSettings } from "../app/settings";

export type SlideshowSettings = typeof defaultSlideshowSettings;

export interface ShowAsset {
  id: number;
  filename: string;
  extension?: string | null;
  path: string;
  modified_at?: number | null;
}

const audioExt = new Set(["mp3", "m4a", "aac", "wav", "aif", "aiff", "flac", "ogg", "opus", "wma", "alac", "sd2"]);

export function isAudioAsset(a: Pick<ShowAsset, "extension"> | undefined): boolean {
  return a !== undefined && audioExt.has((a.extension ?? "").toLowerCase());
}

/** Pictures (and ids without an asset) first, then audio, each group in its given order. */
export function orderedIds(ids: number[], byId: Map<number, ShowAsset>): number[] {
  const audio = ids.filter((id) => isAudioAsset(byId.get(id)));
  return [...ids.filter((id) => !isAudioAsset(byId.get(id))), ...audio];
}

export function showAssets(active: number[], byId: Map<number, ShowAsset>) {
  const show = orderedIds(active, byId).map((id) => byId.get(id)).filter((a): a is ShowAsset => a !== undefined);
  return { show, pictures: show.filter((a) => !isAudioAsset(a)), audio: show.filter(isAudioAsset) };
}

const collator = once(() => new Intl.Collator("de", { numeric: true, sensitivity: "base" }));

/** The collection's assets outside the show: pictures then audio in collection order, or by name. */
export function candidateAssets(assets: ShowAsset[], active: number[], sort: "collection" | "name", descending: boolean): ShowAsset[] {
  const inShow = new Set(active);
  const rest = assets.filter((a) => !inShow.has(a.id));
  let list = sort === "name"
    ? [...rest].sort((a, b) => collator().compare(a.filename, b.filename))
    : [...rest.filter((a) => !isAudioAsset(a)), ...rest.filter(isAudioAsset)];
  if (descending) list = list.reverse();
  return list;
}

/** Inserts `ids` not yet in the show after `current` (at the end without one). */
export function insertIntoShow(active: number[], current: number | null, ids: number[]): number[] | null {
  const added = [...new Set(ids)].filter((id) => !active.includes(id));
  if (added.length === 0) return null;
  const at = current === null ? -1 : active.indexOf(current);
  const pos = at < 0 ? active.length : at + 1;
  return [...active.slice(0, pos), ...added, ...active.slice(pos)];
}

/** Removal from the show: the remaining ids and the picture that becomes current. */
export function removeFromShow(active: number[], byId: Map<number, ShowAsset>, current: number | null, remove: number[]) {
  const gone = new Set(remove.filter((id) => active.includes(id)));
  if (gone.size === 0) return null;
  const before = showAssets(active, byId).pictures.map((a) => a.id);
  const ids = active.filter((id) => !gone.has(id));
  const left = showAssets(ids, byId).pictures.map((a) => a.id);
  const oldPos = current === null ? -1 : before.indexOf(current);
  let next: number | null = null;
  if (oldPos >= 0 && left.length > 0) next = left[Math.min(oldPos, left.length - 1)];
  else if (ids.length > 0) next = ids[0];
  const firstRemoved = orderedIds(active, byId).find((id) => gone.has(id)) ?? null;
  return { ids, current: next, firstRemoved, pictures: left };
}

/** Moves `moved` (taken in show order) before the target, or after it. */
export function reorderShow(active: number[], byId: Map<number, ShowAsset>, moved: number[], target: number, after: boolean): number[] | null {
  const set = new Set(moved);
  if (set.has(target)) return null;
  const order = orderedIds(active, byId);
  const moving = order.filter((id) => set.has(id));
  const rest = order.filter((id) => !set.has(id));
  const at = rest.indexOf(target);
  if (at < 0 || moving.length === 0) return null;
  const pos = after ? at + 1 : at;
  return [...rest.slice(0, pos), ...moving, ...rest.slice(pos)];
}

/** Earlier show orders, newest last. */
export class OrderUndo {
  private stack: number[][] = [];
  push(ids: number[]) {
    this.stack.push([...ids]);
  }
  pop(): number[] | null {
    return this.stack.pop() ?? null;
  }
  get size() {
    return this.stack.length;
  }
}

/** The show length in whole seconds. */
export function showLengthSeconds(pictures: number, s: Pick<SlideshowSettings, "standzeit" | "blendzeit">): number {
  return Math.max(0, Math.round((pictures * s.standzeit + s.blendzeit) / 1000));
}

/** Minutes (not limited to 59) and two-digit seconds. */
export function minutesSeconds(seconds: number): string {
  const t = Math.max(0, Math.round(seconds));
  return `${Math.floor(t / 60)}:${String(t % 60).padStart(2, "0")}`;
}

/** "m:ss" (seconds 0 to 59) or plain seconds; null when unreadable. */
export function parseLength(text: string): number | null {
  const t = text.trim();
  const m = /^(\d+):(\d{1,2})$/.exec(t);
  if (m) return Number(m[2]) <= 59 ? Number(m[1]) * 60 + Number(m[2]) : null;
  return /^\d+$/.test(t) ? Number(t) : null;
}

/** The hold time that gives the typed length, or null when the text restores the computed one. */
export function standzeitForLength(text: string, pictures: number, blendzeit: number): number | null {
  const seconds = parseLength(text);
  if (seconds === null || pictures <= 0) return null;
  return Math.max(100, Math.round((seconds * 1000 - blendzeit) / pictures));
}

/** The least hold of a picture; a stored 0 (a cleared field) would flip pictures without pause. */
export const minHoldMs = 100;

/** The times the player uses: holds of at least 100 ms, no negative fade or start delay. */
export function playerTimes(s: SlideshowSettings) {
  const pos = (n: number) => (Number.isFinite(n) ? Math.max(0, n) : 0);
  return {
    standzeit: Math.max(minHoldMs, Number.isFinite(s.standzeit) ? s.standzeit : minHoldMs),
    blendendauer: pos(s.blendendauer),
    blendzeit: pos(s.blendzeit),
    startbild: pos(s.startbild),
  };
}

export const previewMs = 15000;

/** Where the show starts: the first index and its hold, for a full run or the last 15 s. */
export function playerStart(n: number, s: SlideshowSettings, preview: boolean) {
  const t = playerTimes(s);
  const total = n * t.standzeit + t.blendzeit;
  const offset = preview ? Math.max(0, total - previewMs) : 0;
  const index = Math.max(0, Math.min(n - 1, Math.floor(offset / t.standzeit)));
  const hold = Math.max(0, t.standzeit - (offset % t.standzeit));
  return { total, offset, index, hold };
}

/** The drift of picture k: start and end transforms. */
export function motion(k: number, s: Pick<SlideshowSettings, "scale_start" | "scale_ende" | "bewegung">) {
  const amp = Math.max(0, (Math.max(s.scale_start, s.scale_ende) - 1) * 50 * s.bewegung);
  const x = Math.sin((k + 1) * 17.31) * amp;
  const y = Math.cos((k + 1) * 29.17) * amp;
  const n = (v: number) => (Object.is(v, -0) ? 0 : v);
  return {
    amplitude: amp,
    from: `translate(${n(x)}vw, ${n(y)}vw) scale(${s.scale_start})`,
    to: `translate(${n(-x)}vw, ${n(-y)}vw) scale(${s.scale_ende})`,
  };
}
