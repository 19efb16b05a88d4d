// Rules of the image transform mode: the on-screen frame, the source rectangle behind it, the
// output size, aspect switches, typed sizes, resize handles and the overflow markers.
import { countText } from "../app/format";

export type AspectMode = "original" | "3:2" | "4:3" | "free" | "crop";
export interface Size {
  width: number;
  height: number;
}
export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

export const minTransformZoom = 0.05;
export const maxTransformZoom = 6;
export const maxOutputSide = 16384;
const marginX = 110;
const marginY = 145;

const round2 = (n: number) => Math.round(n * 100) / 100;
export const clampTransformZoom = (z: number) => round2(Math.min(maxTransformZoom, Math.max(minTransformZoom, z)));

/** Scales (w, h) into the window less its margins, at most by `limit`. */
export function fit(w: number, h: number, win: Size, limit = Infinity): Size {
  const a = Math.min(Math.max(1, win.width - marginX) / w, Math.max(1, win.height - marginY) / h, limit);
  return { width: Math.max(1, w * a), height: Math.max(1, h * a) };
}

export const roundedSize = (s: Size): Size => ({ width: Math.max(1, Math.round(s.width)), height: Math.max(1, Math.round(s.height)) });

export interface TransformInput {
  mode: AspectMode;
  W: number;
  H: number;
  frame: Size | null;
  zoom: number;
  ox: number;
  oy: number;
  /** The output width and height as typed. */
  outW: number;
  outH: number;
}

const aspectRatio = (mode: AspectMode, W: number, H: number) => (mode === "3:2" ? 3 / 2 : mode === "4:3" ? 4 / 3 : W / H);

/** The part of the source the frame stands for, or null when the values do not allow one. */
export function sourceRect(t: TransformInput): Rect | null {
  const { W, H, frame, zoom: z, ox, oy } = t;
  if (!(W > 0 && H > 0) || !frame || !(frame.width > 0 && frame.height > 0)) return null;
  const fw = frame.width;
  const fh = frame.height;
  const cropOf = (OW: number, OH: number): Rect | null => {
    if (!(OW > 0 && OH > 0 && z > 0)) return null;
    const w = Math.max(1, Math.round(OW / z));
    const h = Math.max(1, Math.round(OH / z));
    return { x: Math.round(W / 2 - w / 2 - (ox * w) / fw), y: Math.round(H / 2 - h / 2 - (oy * w) / fw), w, h };
  };
  if (t.mode === "free") {
    if (!(t.outW > 0 && t.outH > 0)) return null;
    const q = t.outW / t.outH;
    return cropOf(Math.min(W, H * q), Math.min(H, W / q));
  }
  if (t.mode === "crop") return cropOf(t.outW, t.outH);
  if (!(z > 0)) return null;
  const n = aspectRatio(t.mode, W, H);
  const r = W / H;
  let w: number;
  let h: number;
  if (n >= r) {
    h = Math.max(1, Math.round(H / z));
    w = Math.max(1, Math.round(h * n));
  } else {
    w = Math.max(1, Math.round(W / z));
    h = Math.max(1, Math.round(Math.round(W / z) / n));
  }
  return { x: Math.round(W / 2 - w / 2 - (ox * w) / fw), y: Math.round(H / 2 - h / 2 - (oy * h) / fh), w, h };
}

/** A typed size: a number rounded to at least 1, or null. */
export function typedSide(text: string): number | null {
  const n = Number(text.trim().replace(",", "."));
  if (text.trim() === "" || !Number.isFinite(n)) return null;
  return Math.max(1, Math.round(n));
}

/** The output size sent on saving; the height follows the rectangle outside `free` and `crop`. */
export function outputSize(mode: AspectMode, widthText: string, heightText: string, rect: Rect | null): Size | null {
  const width = typedSide(widthText);
  if (width === null) return null;
  if (mode === "free" || mode === "crop") {
    const height = typedSide(heightText);
    return height === null ? null : { width, height };
  }
  if (!rect) return null;
  return { width, height: Math.max(1, Math.round((width * rect.h) / rect.w)) };
}

/** The full transform state the viewer keeps while the mode is on. */
export interface TransformState {
  mode: AspectMode;
  frame: Size | null;
  zoom: number;
  ox: number;
  oy: number;
  rotation: number;
  widthText: string;
  heightText: string;
}

/** Entering: the image fitted into the window, its own size as the output; zoom and offset stay. */
export function enterTransform(W: number, H: number, win: Size, zoom: number, ox: number, oy: number): TransformState {
  return {
    mode: "original", frame: roundedSize(fit(W, H, win)), zoom: clampTransformZoom(zoom), ox, oy, rotation: 0,
    widthText: String(W), heightText: String(H),
  };
}

export const rectOf = (s: TransformState, W: number, H: number) =>
  sourceRect({ mode: s.mode, W, H, frame: s.frame, zoom: s.zoom, ox: s.ox, oy: s.oy, outW: Number(s.widthText), outH: Number(s.heightText) });

/** One of the aspect buttons. */
export function switchAspect(s: TransformState, mode: AspectMode, W: number, H: number, win: Size): TransformState {
  const r = rectOf(s, W, H);
  if (mode === "free") {
    const OW = typedSide(s.widthText) ?? W;
    const OH = typedSide(s.heightText) ?? H;
    return { ...s, mode, widthText: String(OW), heightText: String(OH), frame: roundedSize(fit(OW, OH, win)), zoom: 1, ox: 0, oy: 0 };
  }
  if (mode === "crop") {
    const out = r ? { width: Math.max(1, Math.round(r.w * s.zoom)), height: Math.max(1, Math.round(r.h * s.zoom)) } : { width: W, height: H };
    const fw = s.frame?.width ?? 0;
    const frame = roundedSize(fit(out.width, out.height, win, r && fw > 0 ? fw / (r.w * s.zoom) : Infinity));
    const ox = r ? ((W / 2 - r.x - r.w / 2) * frame.width) / r.w : 0;
    const oy = r ? ((H / 2 - r.y - r.h / 2) * frame.height) / r.h : 0;
    return { ...s, mode, widthText: String(out.width), heightText: String(out.height), frame, ox, oy };
  }
  const a = aspectRatio(mode, W, H);
  const stageW = win.width - marginX;
  const stageH = win.height - marginY;
  let i = s.frame?.height ?? Math.min(stageH, stageW / (W / H));
  let width = i * a;
  if (width > stageW || i > stageH) {
    const k = Math.min(stageW / width, stageH / i);
    width *= k;
    i *= k;
  }
  const src = W / H;
  const zoom = clampTransformZoom(Math.max(a / src, src / a));
  return { ...s, mode, zoom, frame: roundedSize({ width, height: i }) };
}

/** A width (or height) typed into the size fields. */
export function typeSize(s: TransformState, side: "width" | "height", text: string, W: number, H: number, win: Size): TransformState {
  const next = side === "width" ? { ...s, widthText: text } : { ...s, heightText: text };
  const value = typedSide(text);
  if (value === null || !s.frame) return next;
  if (s.mode === "crop") {
    const oldW = typedSide(s.widthText) ?? value;
    const oldH = typedSide(s.heightText) ?? value;
    const newW = side === "width" ? value : oldW;
    const newH = side === "height" ? value : oldH;
    const frame = roundedSize(fit(newW, newH, win, s.frame.width / oldW));
    return {
      ...next, frame,
      ox: s.ox * (frame.width / s.frame.width) * (oldW / newW),
      oy: s.oy * (frame.height / s.frame.height) * (oldH / newH),
    };
  }
  if (s.mode === "free") {
    const newW = side === "width" ? value : typedSide(s.widthText) ?? W;
    const newH = side === "height" ? value : typedSide(s.heightText) ?? H;
    return { ...next, frame: roundedSize(fit(newW, newH, win)), zoom: 1, ox: 0, oy: 0 };
  }
  if (side === "height") {
    const r = rectOf(s, W, H);
    if (r) return { ...next, widthText: String(Math.max(1, Math.round((value * r.w) / r.h))) };
  }
  return next;
}

export type Edge = "n" | "ne" | "e" | "se" | "s" | "sw" | "w" | "nw";
export const edges: Edge[] = ["n", "ne", "e", "se", "s", "sw", "w", "nw"];
export const edgeLabels: Record<Edge, string> = {
  n: "Ausschnittrand oben", ne: "Ausschnittrand oben rechts", e: "Ausschnittrand rechts", se: "Ausschnittrand unten rechts",
  s: "Ausschnittrand unten", sw: "Ausschnittrand unten links", w: "Ausschnittrand links", nw: "Ausschnittrand oben links",
};

/** Dragging a resize handle by (dx, dy) screen pixels from the state at the press. */
export function resizeByHandle(press: TransformState, edge: Edge, dx: number, dy: number, W: number, H: number, win: Size): TransformState {
  const r = rectOf(press, W, H);
  if (!r || !press.frame || press.mode !== "crop") return press;
  const z = press.zoom;
  const sdx = (dx * r.w) / press.frame.width;
  const sdy = (dy * r.h) / press.frame.height;
  let left = r.x;
  let right = r.x + r.w;
  let top = r.y;
  let bottom = r.y + r.h;
  if (edge.includes("w")) left = Math.min(left + sdx, right - 1 / z);
  if (edge.includes("e")) right = Math.max(right + sdx, left + 1 / z);
  if (edge.includes("n")) top = Math.min(top + sdy, bottom - 1 / z);
  if (edge.includes("s")) bottom = Math.max(bottom + sdy, top + 1 / z);
  const clampOut = (v: number) => Math.min(maxOutputSide, Math.max(1, Math.round(v)));
  const outW = clampOut((right - left) * z);
  const outH = clampOut((bottom - top) * z);
  const w = Math.max(1, Math.round(outW / z));
  const h = Math.max(1, Math.round(outH / z));
  const x = edge.includes("w") ? right - w : left;
  const y = edge.includes("n") ? bottom - h : top;
  const frame = roundedSize(fit(outW, outH, win, press.frame.width / (r.w * z)));
  return {
    ...press, frame, widthText: String(outW), heightText: String(outH),
    ox: ((W / 2 - w / 2 - x) * frame.width) / w,
    oy: ((H / 2 - h / 2 - y) * frame.width) / w,
  };
}

export interface Overflow {
  top: boolean;
  right: boolean;
  bottom: boolean;
  left: boolean;
}

/** Which edges of the rectangle reach beyond the (rotated) image. */
export function overflowMarkers(r: Rect, W: number, H: number, rotation: number): Overflow {
  const out: Overflow = { top: r.y < -1, right: r.x + r.w > W + 1, bottom: r.y + r.h > H + 1, left: r.x < -1 };
  if (Math.abs(rotation) < 0.05) return out;
  const t = (rotation * Math.PI) / 180;
  const cx = W / 2;
  const cy = H / 2;
  const outside = (px: number, py: number) => {
    const u = cx + Math.cos(t) * (px - cx) + Math.sin(t) * (py - cy);
    const v = cy - Math.sin(t) * (px - cx) + Math.cos(t) * (py - cy);
    return u < 0 || u >= W || v < 0 || v >= H;
  };
  const x0 = r.x;
  const x1 = r.x + r.w - 1;
  const y0 = r.y;
  const y1 = r.y + r.h - 1;
  const xm = (x0 + x1) / 2;
  const ym = (y0 + y1) / 2;
  out.top ||= [x0, xm, x1].some((x) => outside(x, y0));
  out.bottom ||= [x0, xm, x1].some((x) => outside(x, y1));
  out.left ||= [y0, ym, y1].some((y) => outside(x0, y));
  out.right ||= [y0, ym, y1].some((y) => outside(x1, y));
  return out;
}

export const overflowTitles: Record<keyof Overflow, string> = {
  top: "Der Ausschnitt reicht oben über das Bild hinaus",
  right: "Der Ausschnitt reicht rechts über das Bild hinaus",
  bottom: "Der Ausschnitt reicht unten über das Bild hinaus",
  left: "Der Ausschnitt reicht links über das Bild hinaus",
};

/** The rotation text with one decimal and a decimal comma. */
export const rotationText = (deg: number) => deg.toFixed(1).replace(".", ",");
export const zoomText = (z: number) => z.toFixed(2).replace(".", ",");

/** A typed rotation: clamped to ±180 and rounded to one decimal, or null when it does not parse. */
export function parseRotation(text: string): number | null {
  const t = text.trim();
  if (!/^-?(\d+([.,]\d*)?|[.,]\d+)$/.test(t)) return null;
  const n = Number(t.replace(",", "."));
  if (!Number.isFinite(n)) return null;
  return Math.round(Math.min(180, Math.max(-180, n)) * 10) / 10;
}

/** A typed offset: an optional minus and digits, rounded; null otherwise. */
export function parseOffset(text: string): number | null {
  return /^-?\d+$/.test(text.trim()) ? Math.round(Number(text.trim())) : null;
}

/** A typed zoom within 0.05 … 6 (comma allowed), or null. */
export function parseZoom(text: string): number | null {
  const n = Number(text.trim().replace(",", "."));
  if (text.trim() === "" || !Number.isFinite(n) || n < minTransformZoom || n > maxTransformZoom) return null;
  return n;
}

export function cropLabel(W: number, H: number, r: Rect | null): string {
  return `Original ${countText(W)} × ${countText(H)} · Ausschnitt ${r ? `${countText(r.w)} × ${countText(r.h)}` : "…"}`;
}

/** The image's on-screen size and place inside the frame. */
export function imageBox(W: number, H: number, frame: Size | null, r: Rect | null): Size | null {
  if (!frame || !r) return null;
  return { width: (W * frame.width) / r.w, height: (H * frame.width) / r.w };
}

/** The arguments of `crop_asset` for a rectangle and output size. */
export function cropArgs(assetId: number, r: Rect, out: Size, s: TransformState) {
  return {
    assetId, cropX: r.x, cropY: r.y, cropWidth: r.w, cropHeight: r.h, outputWidth: out.width, outputHeight: out.height,
    cropZoom: s.zoom, cropOffsetX: s.ox, cropOffsetY: s.oy, cropRotation: s.rotation, fixedOutput: false,
  };
}
