// The cut editor's key table: Escape always, nothing while typing, held keys act once.
import { describe, expect, it } from "vitest";
import { editorKeyAction, type EditorKeyFlags } from "./editorKeys";
import type { ViewerKeyInput } from "../viewer/viewerKeys";

const k = (key: string, over: Partial<ViewerKeyInput> = {}): ViewerKeyInput => ({
  key, code: over.code, ctrlKey: false, metaKey: false, shiftKey: false, altKey: false, repeat: false, ...over,
});
const flags = (over: Partial<EditorKeyFlags> = {}): EditorKeyFlags => ({ mac: false, video: false, typing: false, markerChosen: false, ...over });

describe("cut editor keys", () => {
  it.each<[string, ViewerKeyInput, Partial<EditorKeyFlags>, unknown]>([
    ["Escape while typing still leaves", k("Escape"), { typing: true }, { kind: "escape" }],
    ["M while typing is the field's", k("m"), { typing: true }, null],
    ["M sets a marker", k("m"), {}, { kind: "marker" }],
    ["M with a chosen marker removes it", k("m"), { markerChosen: true }, { kind: "removeMarker" }],
    ["a held M does nothing more", k("m", { repeat: true }), {}, { kind: "none" }],
    ["Alt+M removes all markers (µ on the Mac keyboard)", k("µ", { altKey: true }), {}, { kind: "removeAll" }],
    ["Delete without a chosen marker is left alone", k("Delete"), {}, null],
    ["Backspace removes the chosen marker", k("Backspace"), { markerChosen: true }, { kind: "removeMarker" }],
    ["Ctrl+Z undoes", k("z", { ctrlKey: true }), {}, { kind: "undo", back: true }],
    ["Ctrl+Shift+Z redoes", k("Z", { ctrlKey: true, shiftKey: true }), {}, { kind: "undo", back: false }],
    ["Cmd+Z on the Mac", k("z", { metaKey: true }), { mac: true }, { kind: "undo", back: true }],
    ["Ctrl and the numpad plus zoom in", k("+", { ctrlKey: true, code: "NumpadAdd" }), {}, { kind: "zoom", factor: 2 }],
    ["Ctrl and the typographic minus zoom out", k("−", { ctrlKey: true }), {}, { kind: "zoom", factor: 0.5 }],
    ["Ctrl+0 shows everything", k("0", { ctrlKey: true }), {}, { kind: "zoomAll" }],
    ["any other Ctrl key is swallowed", k("q", { ctrlKey: true }), {}, { kind: "none" }],
    ["Ctrl+Right seeks", k("ArrowRight", { ctrlKey: true }), {}, { kind: "seek", direction: 1 }],
    ["Left steps back", k("ArrowLeft"), {}, { kind: "step", direction: -1 }],
    ["Ctrl+X on a video is a snapshot", k("x", { ctrlKey: true }), { video: true }, { kind: "snapshot" }],
    ["F on a video toggles full screen", k("f"), { video: true }, { kind: "fullscreen" }],
    ["F on audio is left alone", k("f"), {}, null],
    ["Space plays or pauses", k(" "), {}, { kind: "play" }],
  ])("%s", (_, key, over, expected) => expect(editorKeyAction(key, flags(over))).toEqual(expected));
});
