// Widths of the two side panes from the window width and the stored widths.

export const sourceMin = 180;
export const targetMin = 200;
export const workspaceMin = 320;
export const dividers = 12;

export function defaultSourceWidth(w: number): number {
  return w <= 1120 ? 190 : Math.min(250, Math.max(180, 0.18 * w));
}

export function defaultTargetWidth(w: number): number {
  return w <= 1120 ? 210 : Math.min(270, Math.max(200, 0.2 * w));
}

export function paneWidths(w: number, stored: { source: number | null; target: number | null }) {
  const source = Math.min(stored.source ?? defaultSourceWidth(w), Math.max(sourceMin, w - targetMin - workspaceMin - dividers));
  const target = Math.min(stored.target ?? defaultTargetWidth(w), Math.max(targetMin, w - source - workspaceMin - dividers));
  return { source, target };
}

/** A width set by drag or key: rounded and kept between the side's minimum and what the window leaves. */
export function clampPaneWidth(side: "source" | "target", value: number, w: number, otherWidth: number): number {
  const min = side === "source" ? sourceMin : targetMin;
  const max = Math.max(min, w - otherWidth - workspaceMin - dividers);
  return Math.min(max, Math.max(min, Math.round(value)));
}

/** Keeps a position inside the window with an 8 px margin. */
export function clampToWindow(p: number, size: number, windowSize: number): number {
  const start = Number.isFinite(p) ? p : 8;
  return Math.max(8, Math.min(start, windowSize - size - 8));
}
