// The full window's keyboard: which action a key press stands for. The first row that applies
// wins; a matched key's default is prevented and it goes no further. The window carries it out.
import type { ViewerKeyInput } from "./viewerKeys";

export interface FullWindowKeyFlags {
  mac: boolean;
  kind: "image" | "video" | "audio";
  trashAsk: boolean;
  menuOpen: boolean;
}

export type FullWindowAction =
  | { kind: "trashAsk"; confirm: boolean }
  | { kind: "closeMenu" }
  | { kind: "crop" }
  | { kind: "snapshot" }
  | { kind: "zoom"; step: 1 | -1 | 0 }
  | { kind: "rotate"; direction: "left" | "right" }
  | { kind: "askTrash" }
  | { kind: "remove" }
  | { kind: "frameStep"; direction: -1 | 1 }
  | { kind: "skipVideo"; direction: -1 | 1 }
  | { kind: "seek"; direction: -1 | 1 }
  | { kind: "space" }
  | { kind: "close" }
  | { kind: "navigate"; delta: -1 | 1 }
  | { kind: "none" };

/** The action of a key press, or null when the window leaves the key alone. */
export function fullWindowKeyAction(e: ViewerKeyInput, f: FullWindowKeyFlags): FullWindowAction | null {
  const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
  const m = f.mac ? e.metaKey && !e.ctrlKey : e.ctrlKey && !e.metaKey;
  const plain = !e.ctrlKey && !e.metaKey && !e.altKey;
  const video = f.kind === "video";
  if (f.trashAsk) {
    if (key === "Escape") return { kind: "trashAsk", confirm: false };
    if (key === "Enter") return { kind: "trashAsk", confirm: true };
    return null;
  }
  if (key === "Escape" && f.menuOpen) return { kind: "closeMenu" };
  if ((e.ctrlKey || e.metaKey) && e.shiftKey && !e.altKey && (key === "a" || e.code === "KeyA")) return { kind: "crop" };
  if (m && !e.altKey && video && (key === "x" || e.code === "KeyX")) return { kind: "snapshot" };
  if (m && !e.altKey && (key === "+" || key === "=" || key === "-" || key === "0")) return { kind: "zoom", step: key === "0" ? 0 : key === "-" ? -1 : 1 };
  if (m && !e.altKey && !e.shiftKey && (key === "l" || key === "r")) return { kind: "rotate", direction: key === "l" ? "left" : "right" };
  if ((key === "Delete" || key === "Backspace") && !e.altKey && (!e.ctrlKey || m)) return m ? { kind: "askTrash" } : { kind: "remove" };
  if (e.altKey && !e.ctrlKey && !e.metaKey && !e.shiftKey && video && (key === "ArrowLeft" || key === "ArrowRight"))
    return { kind: "frameStep", direction: key === "ArrowRight" ? 1 : -1 };
  // Once per press: a held key skips no further.
  if (m && !e.altKey && video && (key === "ArrowUp" || key === "ArrowDown"))
    return e.repeat ? { kind: "none" } : { kind: "skipVideo", direction: key === "ArrowUp" ? -1 : 1 };
  if (m && !e.altKey && (e.code === "ArrowRight" || e.code === "ArrowLeft")) return { kind: "seek", direction: e.code === "ArrowRight" ? 1 : -1 };
  if (!plain) return null;
  if (key === " ") return e.repeat ? { kind: "none" } : { kind: "space" };
  if (key === "Escape" || key === "ArrowDown" || key === "f") return { kind: "close" };
  if (key === "ArrowLeft" || key === "ArrowRight") return { kind: "navigate", delta: key === "ArrowRight" ? 1 : -1 };
  if (key === "ArrowUp") return { kind: "none" };
  return null;
}
