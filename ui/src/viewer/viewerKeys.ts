// The viewer's keyboard: which action a key press stands for while the viewer is open. The first
// row that applies wins; the viewer carries the action out.

export interface ViewerKeyInput {
  key: string;
  code?: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  repeat: boolean;
}

export interface ViewerKeyFlags {
  mac: boolean;
  kind: "image" | "video" | "audio";
  device: boolean;
  textField: boolean;
  menuOpen: boolean;
  transform: boolean;
  editorOpen: boolean;
  index: number;
  count: number;
  hasMetadata: boolean;
}

export type ViewerAction =
  | { kind: "skipVideo"; direction: -1 | 1 }
  | { kind: "closeMenu" }
  | { kind: "snapshot" }
  | { kind: "transform" }
  | { kind: "nudge"; dx: number; dy: number }
  | { kind: "zoom"; step: 1 | -1 | 0 }
  | { kind: "seek"; direction: -1 | 1 }
  | { kind: "frameStep"; direction: -1 | 1 }
  | { kind: "rotate"; direction: "left" | "right" }
  | { kind: "trash" }
  | { kind: "remove" }
  | { kind: "space" }
  | { kind: "escape" }
  | { kind: "fullscreen" }
  | { kind: "down" }
  | { kind: "navigate"; delta: -1 | 1 }
  | { kind: "rating"; rating: number }
  | { kind: "none" };

export interface ViewerKeyDecision {
  action: ViewerAction;
  /** Stop the event from reaching other listeners too. */
  stop: boolean;
}

const d = (action: ViewerAction, stop = false): ViewerKeyDecision => ({ action, stop });

/**
 * While the editor exports, the keys that would leave the shown asset, the viewer or the window's
 * full screen, and the refusal each gets: `wait` for navigation and full screen, `finish` for closing.
 */
export function exportKeyRefusal(e: ViewerKeyInput, fullscreen: boolean): "wait" | "finish" | null {
  if (e.ctrlKey || e.metaKey || e.altKey) return null;
  const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
  if (key === "ArrowLeft" || key === "ArrowRight" || key === "ArrowUp" || key === "f") return "wait";
  if (key === "Escape" || key === "ArrowDown") return fullscreen ? "wait" : "finish";
  return null;
}

/** The action of a key press, or null when the viewer leaves the key alone. */
export function viewerKeyAction(e: ViewerKeyInput, f: ViewerKeyFlags): ViewerKeyDecision | null {
  if (f.editorOpen) return null;
  const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
  const m = f.mac ? e.metaKey && !e.ctrlKey : e.ctrlKey && !e.metaKey;
  const plain = !e.ctrlKey && !e.metaKey && !e.altKey;
  const video = f.kind === "video";

  if (m && !e.altKey && video && !f.textField && (key === "ArrowUp" || key === "ArrowDown"))
    return e.repeat ? d({ kind: "none" }, true) : d({ kind: "skipVideo", direction: key === "ArrowUp" ? -1 : 1 }, true);
  if (f.textField) return null;
  if (key === "Escape" && f.menuOpen) return d({ kind: "closeMenu" });
  if (m && !e.altKey && video && (key === "x" || e.code === "KeyX")) return d({ kind: "snapshot" });
  if (m && e.shiftKey && !e.altKey && (key === "a" || e.code === "KeyA")) return d(f.transform ? { kind: "none" } : { kind: "transform" });
  if (f.transform && plain) {
    const nudge = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] }[key];
    if (nudge) return d({ kind: "nudge", dx: nudge[0], dy: nudge[1] });
  }
  if (m && !e.altKey && (key === "+" || key === "=")) return d({ kind: "zoom", step: 1 });
  if (m && !e.altKey && key === "-") return d({ kind: "zoom", step: -1 });
  if (m && !e.altKey && key === "0") return d({ kind: "zoom", step: 0 });
  if (m && !e.altKey && (e.code === "ArrowRight" || e.code === "ArrowLeft" || (!e.code && (key === "ArrowRight" || key === "ArrowLeft"))))
    return d({ kind: "seek", direction: (e.code || key) === "ArrowRight" ? 1 : -1 }, true);
  if (e.altKey && !e.ctrlKey && !e.metaKey && !e.shiftKey && video && (key === "ArrowRight" || key === "ArrowLeft"))
    return d(f.hasMetadata ? { kind: "frameStep", direction: key === "ArrowRight" ? 1 : -1 } : { kind: "none" });
  if (m && !e.altKey && !f.device && (key === "l" || key === "r")) return d({ kind: "rotate", direction: key === "l" ? "left" : "right" });
  if ((key === "Delete" || key === "Backspace") && !e.altKey && !f.device) {
    if (m) return d({ kind: "trash" });
    if (!e.ctrlKey && !e.metaKey) return d({ kind: "remove" });
  }
  if (key === " " && plain) return e.repeat ? d({ kind: "none" }, true) : d({ kind: "space" }, true);
  if (key === "Escape") return d({ kind: "escape" });
  if (!plain) return null;
  if (key === "f" || key === "ArrowUp") return d({ kind: "fullscreen" });
  if (key === "ArrowDown") return d({ kind: "down" });
  if (key === "ArrowLeft") return f.index > 0 ? d({ kind: "navigate", delta: -1 }) : d({ kind: "none" });
  if (key === "ArrowRight") return f.index + 1 < f.count ? d({ kind: "navigate", delta: 1 }) : d({ kind: "none" });
  if (/^[0-5]$/.test(key) && !f.device) return d({ kind: "rating", rating: Number(key) });
  return null;
}

/** The viewer zoom after a zoom key: 0.25 steps within 1 and the limit, two decimals. */
export function viewerZoom(zoom: number, step: 1 | -1 | 0, limit: number): number {
  if (step === 0) return 1;
  return Math.round(Math.min(limit, Math.max(1, zoom + step * 0.25)) * 100) / 100;
}
