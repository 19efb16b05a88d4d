// The cut editor's keyboard: which action a key press stands for. Escape works everywhere, the
// other keys not while typing into a field. A matched key goes no further.
import type { KeyInput as ViewerKeyInput } from "../app/keys";

export interface EditorKeyFlags {
  mac: boolean;
  video: boolean;
  /** The focus is in a text, number, select or editable field (not a range slider). */
  typing: boolean;
  markerChosen: boolean;
}

export type EditorAction =
  | { kind: "escape" }
  | { kind: "snapshot" }
  | { kind: "fullscreen" }
  | { kind: "seek"; direction: -1 | 1 }
  | { kind: "undo"; back: boolean }
  | { kind: "zoom"; factor: number }
  | { kind: "zoomAll" }
  | { kind: "removeAll" }
  | { kind: "step"; direction: -1 | 1 }
  | { kind: "marker" }
  | { kind: "removeMarker" }
  | { kind: "play" }
  | { kind: "none" };

/** The action of a key press, or null when the editor leaves the key alone. Held keys act once. */
export function editorKeyAction(e: ViewerKeyInput, f: EditorKeyFlags): EditorAction | null {
  const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
  const m = f.mac ? e.metaKey && !e.ctrlKey : e.ctrlKey && !e.metaKey;
  const anyMod = e.ctrlKey || e.metaKey;
  const once = (a: EditorAction): EditorAction => (e.repeat ? { kind: "none" } : a);
  if (key === "Escape") return { kind: "escape" };
  if (f.typing) return null;
  if (m && !e.altKey && !e.shiftKey && f.video && (key === "x" || e.code === "KeyX")) return once({ kind: "snapshot" });
  if (key === "f" && !anyMod && !e.altKey && f.video) return once({ kind: "fullscreen" });
  if (m && !e.altKey) {
    if (key === "ArrowLeft" || key === "ArrowRight") return { kind: "seek", direction: key === "ArrowRight" ? 1 : -1 };
    if (key === "z" || e.code === "KeyZ") return { kind: "undo", back: !e.shiftKey };
    if (key === "+" || key === "=" || e.code === "NumpadAdd") return { kind: "zoom", factor: 2 };
    if (key === "-" || key === "−" || e.code === "NumpadSubtract") return { kind: "zoom", factor: 0.5 };
    if (key === "0") return { kind: "zoomAll" };
    return { kind: "none" };
  }
  if (e.altKey && !anyMod && !e.shiftKey && (key === "m" || e.code === "KeyM" || key === "µ")) return once({ kind: "removeAll" });
  if ((key === "ArrowLeft" || key === "ArrowRight") && !anyMod && !e.shiftKey) return { kind: "step", direction: key === "ArrowRight" ? 1 : -1 };
  if (key === "m" && !anyMod && !e.altKey) return once(f.markerChosen ? { kind: "removeMarker" } : { kind: "marker" });
  if ((key === "Delete" || key === "Backspace") && !anyMod && !e.altKey && f.markerChosen) return { kind: "removeMarker" };
  if (key === " " && !anyMod && !e.altKey) return once({ kind: "play" });
  return null;
}
