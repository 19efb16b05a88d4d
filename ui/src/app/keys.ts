// The main view's keyboard: which action a key press stands for, given the event and the
// view's flags. The first rule that applies ends the handling; the listener carries it out.
import type { SourceTab } from "./sort";

export interface KeyInput {
  key: string;
  code?: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  repeat: boolean;
}

/** What the listener knows of the page when a key arrives. */
export interface KeyFlags {
  mac: boolean;
  relocatedOpen: boolean;
  relocatedBusy: boolean;
  messageOpen: boolean;
  confirmOpen: boolean;
  promptOpen: boolean;
  preferencesOpen: boolean;
  viewerOpen: boolean;
  slideshowOpen: boolean;
  trimOpen: boolean;
  /** An element `[aria-modal='true']` or `.preferences-backdrop` is shown. */
  modalShown: boolean;
  textField: boolean;
  inLocationPicker: boolean;
  inTreeRow: boolean;
  inTimeKey: boolean;
  inGrid: boolean;
  onButton: boolean;
  display: "grid" | "list";
  /** A track is loaded in the list player or the info panel shows an audio file. */
  listTrack?: boolean;
  /** The source tab, or null in the collection view. */
  tab: SourceTab | null;
  /** The viewer shows a video. */
  viewerVideo?: boolean;
  /** The list player holds a track. */
  trackLoaded?: boolean;
  /** The digits effect presets hold as shortcuts. */
  effectShortcuts?: string[];
  /** A modal other than the viewer is shown. */
  otherModalShown?: boolean;
}

export type KeyAction =
  | { kind: "pass" } // ends the handling, the page's own listeners see the key
  | { kind: "swallow" }
  | { kind: "closeRelocated" }
  | { kind: "closeMessage" }
  | { kind: "confirmDialog" }
  | { kind: "toggleSearch" }
  | { kind: "showCurrent" }
  | { kind: "copyFile" }
  | { kind: "panoramaSources" }
  | { kind: "sortFamily"; family: "name" | "captured" | "manual" }
  | { kind: "refreshFolder" }
  | { kind: "rating"; rating: number }
  | { kind: "listFocus"; delta: 1 | -1 }
  | { kind: "zoom"; step: 1 | -1 | 0 }
  | { kind: "collectionTrack"; add: boolean }
  | { kind: "reverseSort" }
  | { kind: "targetCollections" }
  | { kind: "targetInfo" }
  | { kind: "sourceTab"; tab: "folders" | "time" | "selection" }
  | { kind: "display"; display: "grid" | "list" }
  | { kind: "listLabel"; label: "filename" | "tags" }
  | { kind: "undo" }
  | { kind: "redo" }
  | { kind: "rotate"; direction: "left" | "right" }
  | { kind: "remove" }
  | { kind: "trash" }
  | { kind: "clearSelection" }
  | { kind: "invertSelection" }
  | { kind: "selectAll" }
  | { kind: "openViewer" }
  | { kind: "transform" }
  | { kind: "trackSeek"; direction: 1 | -1 }
  | { kind: "trackStep"; direction: 1 | -1 }
  | { kind: "effectShortcut"; digit: string }
  | { kind: "slideshowUndo" }
  | { kind: "openSlideshow" }
  | { kind: "closeSlideshow"; tab: "folders" | "time" | "selection" };

export interface KeyDecision {
  action: KeyAction;
  /** Cancel the browser's default action. */
  prevent: boolean;
  /** Stop the event here (no further listeners). */
  stop: boolean;
}

const decide = (action: KeyAction, prevent = true, stop = false): KeyDecision => ({ action, prevent, stop });

export const zoomStep = 0.12;
export const minZoom = 0.65;
export const maxZoom = 1.8;

/** The grid zoom after a zoom key, rounded to two decimals. */
export function nextZoom(zoom: number, step: 1 | -1 | 0): number {
  if (step === 0) return 1;
  const z = Math.min(maxZoom, Math.max(minZoom, zoom + step * zoomStep));
  return Math.round(z * 100) / 100;
}

/** The label of the primary modifier in the texts of this platform. */
export function primaryKeyLabel(mac: boolean): string {
  return mac ? "⌘" : "Strg+";
}

/** The action a key press stands for, or null when the main listener leaves it alone. */
export function keyAction(e: KeyInput, f: KeyFlags): KeyDecision | null {
  const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
  // The primary modifier: Command on macOS, Control elsewhere; the other one must not be held.
  const primary = f.mac ? e.metaKey && !e.ctrlKey : e.ctrlKey && !e.metaKey;
  const m = primary && !e.altKey;
  const mPlain = m && !e.shiftKey;
  const plain = !e.ctrlKey && !e.metaKey && !e.altKey;
  const isKey = (letter: string) => key === letter || e.code === `Key${letter.toUpperCase()}`;

  if (f.relocatedOpen) {
    if (key === "Escape") return f.relocatedBusy ? decide({ kind: "swallow" }) : decide({ kind: "closeRelocated" });
    if (key === "Tab" || f.onButton) return decide({ kind: "pass" }, false);
    return decide({ kind: "swallow" });
  }
  if (f.messageOpen) return key === "Escape" ? decide({ kind: "closeMessage" }, true, true) : decide({ kind: "pass" }, false, true);

  if (mPlain && isKey("f")) {
    if (e.repeat) return decide({ kind: "swallow" });
    if (f.viewerOpen || f.slideshowOpen || f.trimOpen || f.modalShown) return null;
    return decide({ kind: "toggleSearch" });
  }

  if (f.textField || f.inLocationPicker || f.trimOpen) return null;
  if (f.inTreeRow && (key === "ArrowUp" || key === "ArrowDown") && !e.metaKey && !e.ctrlKey && !e.altKey && (!e.shiftKey || f.inTimeKey))
    return null;

  if (m && e.shiftKey && isKey("a")) {
    if (f.viewerOpen) return null;
    return e.repeat ? decide({ kind: "swallow" }, true, true) : decide({ kind: "transform" }, true, true);
  }

  if (mPlain && /^[1-9]$/.test(key) && f.effectShortcuts?.includes(key)) {
    if (f.preferencesOpen || f.confirmOpen || f.promptOpen || f.slideshowOpen || f.otherModalShown) return null;
    return e.repeat ? decide({ kind: "swallow" }, true, true) : decide({ kind: "effectShortcut", digit: key }, true, true);
  }
  if (mPlain && isKey("z") && f.slideshowOpen) return decide({ kind: "slideshowUndo" });

  if (key === "Enter" && f.confirmOpen && !f.onButton) return decide({ kind: "confirmDialog" });

  // A focused button keeps its own Space.
  if (key === " " && plain && !f.onButton && !f.confirmOpen && !f.promptOpen && !f.preferencesOpen) {
    if (f.viewerOpen) return null;
    return e.repeat ? decide({ kind: "swallow" }, true, true) : decide({ kind: "openViewer" }, true, true);
  }

  if (key === "j" && plain) return decide({ kind: "showCurrent" });

  // The list player: M+Left/Right seek without a viewer, M+Up/Down change the track.
  if (m && f.trackLoaded) {
    if (!f.viewerOpen && (key === "ArrowLeft" || key === "ArrowRight"))
      return decide({ kind: "trackSeek", direction: key === "ArrowRight" ? 1 : -1 }, true, true);
    if (!f.viewerVideo && (key === "ArrowUp" || key === "ArrowDown"))
      return decide({ kind: "trackStep", direction: key === "ArrowDown" ? 1 : -1 }, true, true);
  }

  if (f.viewerOpen) return null;

  const dialogOpen = f.confirmOpen || f.promptOpen || f.preferencesOpen;
  if (key === "Escape" && dialogOpen) return decide({ kind: "pass" }, false);

  if (key === "c" && (e.ctrlKey || e.metaKey) && !e.shiftKey && !e.altKey && f.inGrid) return decide({ kind: "copyFile" });
  if (dialogOpen) return null;

  if (mPlain && !f.slideshowOpen) {
    if (key === "p") return decide({ kind: "panoramaSources" });
    const family = key === "n" ? "name" : key === "d" ? "captured" : key === "e" ? "manual" : null;
    if (family) {
      if (e.repeat || (f.tab === "time" && family !== "captured")) return decide({ kind: "swallow" });
      return decide({ kind: "sortFamily", family });
    }
  }
  if (f.mac && e.ctrlKey && !e.metaKey && !e.shiftKey && !e.altKey && isKey("a")) return decide({ kind: "refreshFolder" });

  const arrow = key === "ArrowUp" || key === "ArrowDown" || key === "ArrowLeft" || key === "ArrowRight";
  if (arrow && f.inGrid) return null;
  if (plain && !e.shiftKey && /^[0-5]$/.test(key) && f.inGrid) return decide({ kind: "rating", rating: Number(key) });
  if (plain && !e.shiftKey && f.display === "list" && (key === "ArrowUp" || key === "ArrowDown"))
    return decide({ kind: "listFocus", delta: key === "ArrowDown" ? 1 : -1 });
  if (m && f.display === "list" && f.listTrack && (key === "+" || key === "=" || key === "-"))
    return decide({ kind: "collectionTrack", add: key !== "-" });
  if (m && (key === "+" || key === "=")) return decide({ kind: "zoom", step: 1 });
  if (m && key === "-") return decide({ kind: "zoom", step: -1 });
  if (mPlain && key === "0") return decide({ kind: "zoom", step: 0 });

  if (plain && !e.shiftKey) {
    switch (key) {
      case "u":
        return f.slideshowOpen ? null : decide({ kind: "reverseSort" });
      case "s":
        return decide({ kind: "targetCollections" });
      case "i":
        return decide({ kind: "targetInfo" });
      case "e":
        return decide({ kind: "openSlideshow" });
      case "o":
      case "z":
      case "a": {
        const tab = key === "o" ? "folders" : key === "z" ? "time" : "selection";
        return decide(f.slideshowOpen ? { kind: "closeSlideshow", tab } : { kind: "sourceTab", tab });
      }
      case "g":
      case "r":
        return decide({ kind: "display", display: "grid" });
      case "l":
        return decide({ kind: "display", display: "list" });
      case "n":
        return f.display === "list" ? decide({ kind: "listLabel", label: "filename" }) : null;
      case "t":
        return f.display === "list" ? decide({ kind: "listLabel", label: "tags" }) : null;
    }
  }

  if (m && isKey("z")) return decide(e.shiftKey ? { kind: "redo" } : { kind: "undo" });
  if (mPlain && (key === "l" || key === "r")) return decide({ kind: "rotate", direction: key === "l" ? "left" : "right" });
  if ((key === "Delete" || key === "Backspace") && !e.altKey) {
    if (m) return decide({ kind: "trash" });
    if (!e.ctrlKey && !e.metaKey) return decide({ kind: "remove" });
  }
  if (key === "Escape") return decide({ kind: "clearSelection" });
  if (mPlain && key === "i") return decide({ kind: "invertSelection" });
  if (mPlain && isKey("a") && !e.repeat) return decide({ kind: "selectAll" });
  return null;
}

const textTags = ["INPUT", "TEXTAREA", "SELECT"];

/** True for inputs, text areas and anything editable. */
export function isTextField(t: EventTarget | null): boolean {
  if (!(t instanceof Element)) return false;
  const el = t as HTMLElement;
  return textTags.includes(el.tagName) || el.isContentEditable || el.closest("[contenteditable='true']") !== null;
}

/** The flags of the page that the event target and the document tell. */
export function domFlags(target: EventTarget | null, doc: Document = document) {
  const el = target instanceof Element ? target : null;
  // Every key walks the whole page here: one walk answers all three while none of them is open.
  const anyOpen = doc.querySelector(".audio-trim, [aria-modal='true'], .preferences-backdrop") !== null;
  return {
    textField: isTextField(target),
    inLocationPicker: el?.closest(".location-picker") != null,
    inTreeRow: el?.closest(".sidebar .tree-row") != null,
    inTimeKey: el?.closest("[data-time-key]") != null,
    inGrid: el?.closest(".grid-viewport") != null,
    onButton: el?.closest("button") != null,
    trimOpen: anyOpen && doc.querySelector(".audio-trim") !== null,
    modalShown: anyOpen && doc.querySelector("[aria-modal='true'], .preferences-backdrop") !== null,
    otherModalShown: anyOpen && doc.querySelector("[aria-modal='true']:not(.viewer), .preferences-backdrop") !== null,
  };
}
