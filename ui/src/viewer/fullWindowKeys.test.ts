// The full window's key table: first matching row wins.
import { describe, expect, it } from "vitest";
import { fullWindowKeyAction, type FullWindowKeyFlags } from "./fullWindowKeys";
import type { ViewerKeyInput } from "./viewerKeys";

const k = (key: string, over: Partial<ViewerKeyInput> = {}): ViewerKeyInput => ({
  key, code: over.code, ctrlKey: false, metaKey: false, shiftKey: false, altKey: false, repeat: false, ...over,
});
const flags = (over: Partial<FullWindowKeyFlags> = {}): FullWindowKeyFlags => ({ mac: false, kind: "image", trashAsk: false, menuOpen: false, ...over });

describe("full window keys", () => {
  it.each<[string, ViewerKeyInput, Partial<FullWindowKeyFlags>, unknown]>([
    ["Enter confirms the open trash question", k("Enter"), { trashAsk: true }, { kind: "trashAsk", confirm: true }],
    ["other keys wait while it is open", k("ArrowRight"), { trashAsk: true }, null],
    ["Escape closes an open menu first", k("Escape"), { menuOpen: true }, { kind: "closeMenu" }],
    ["Escape closes the window", k("Escape"), {}, { kind: "close" }],
    ["Ctrl+Shift+A asks for the crop", k("A", { ctrlKey: true, shiftKey: true }), {}, { kind: "crop" }],
    ["Ctrl+X on a video is a snapshot", k("x", { ctrlKey: true }), { kind: "video" }, { kind: "snapshot" }],
    ["Ctrl+X on a picture is nothing", k("x", { ctrlKey: true }), {}, null],
    ["Cmd+X on the Mac", k("x", { metaKey: true }), { kind: "video", mac: true }, { kind: "snapshot" }],
    ["Ctrl+0 resets the zoom", k("0", { ctrlKey: true }), {}, { kind: "zoom", step: 0 }],
    ["Ctrl+L rotates left", k("l", { ctrlKey: true }), {}, { kind: "rotate", direction: "left" }],
    ["Delete removes", k("Delete"), {}, { kind: "remove" }],
    ["Ctrl+Backspace asks before trashing", k("Backspace", { ctrlKey: true }), {}, { kind: "askTrash" }],
    ["Ctrl+Backspace on the Mac is no command", k("Backspace", { ctrlKey: true }), { mac: true }, null],
    ["Alt+Right steps a frame", k("ArrowRight", { altKey: true }), { kind: "video" }, { kind: "frameStep", direction: 1 }],
    ["Ctrl+Up skips to the previous video", k("ArrowUp", { ctrlKey: true }), { kind: "video" }, { kind: "skipVideo", direction: -1 }],
    ["a held Ctrl+Down skips no further", k("ArrowDown", { ctrlKey: true, repeat: true }), { kind: "video" }, { kind: "none" }],
    ["Ctrl+Right by code seeks", k("ArrowRight", { ctrlKey: true, code: "ArrowRight" }), {}, { kind: "seek", direction: 1 }],
    ["Space toggles", k(" "), {}, { kind: "space" }],
    ["a held Space does nothing more", k(" ", { repeat: true }), {}, { kind: "none" }],
    ["F closes", k("F"), {}, { kind: "close" }],
    ["Left goes back", k("ArrowLeft"), {}, { kind: "navigate", delta: -1 }],
    ["Up is swallowed", k("ArrowUp"), {}, { kind: "none" }],
    ["Alt+Up is left alone", k("ArrowUp", { altKey: true }), {}, null],
  ])("%s", (_, key, over, expected) => expect(fullWindowKeyAction(key, flags(over))).toEqual(expected));
});
