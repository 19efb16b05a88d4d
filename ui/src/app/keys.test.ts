import { describe, expect, it } from "vitest";
import { domFlags, keyAction, nextZoom, type KeyFlags, type KeyInput } from "./keys";

const base: KeyFlags = {
  mac: false, relocatedOpen: false, relocatedBusy: false, messageOpen: false, confirmOpen: false, promptOpen: false,
  preferencesOpen: false, viewerOpen: false, slideshowOpen: false, trimOpen: false, modalShown: false, textField: false,
  inLocationPicker: false, inTreeRow: false, inTimeKey: false, inGrid: false, onButton: false, display: "grid", tab: "folders",
};

function press(chord: string, flags: Partial<KeyFlags> = {}, extra: Partial<KeyInput> = {}) {
  const parts = chord.split("+");
  const key = parts.pop()!;
  const e: KeyInput = {
    key: key === "Plus" ? "+" : key,
    ctrlKey: parts.includes("Ctrl"), metaKey: parts.includes("Meta"), shiftKey: parts.includes("Shift"), altKey: parts.includes("Alt"),
    repeat: false, ...extra,
  };
  return keyAction(e, { ...base, ...flags });
}
const kind = (chord: string, flags: Partial<KeyFlags> = {}, extra: Partial<KeyInput> = {}) => {
  const d = press(chord, flags, extra);
  return d === null ? null : d.action.kind === "pass" ? "pass" : JSON.stringify(d.action).replace(/"kind":/, "").replace(/"/g, "");
};

describe("keyAction", () => {
  it.each<[string, Partial<KeyFlags>, string | null]>([
    ["3", { inGrid: true }, "{rating,rating:3}"],
    [" ", {}, "{openViewer}"],
    [" ", { viewerOpen: true }, null],
    [" ", { confirmOpen: true }, null],
    [" ", { onButton: true }, null],
    ["Ctrl+Shift+A", {}, "{transform}"],
    ["Ctrl+Shift+A", { viewerOpen: true }, null],
    ["3", {}, null],
    ["Ctrl+n", {}, "{sortFamily,family:name}"],
    ["Ctrl+n", { tab: "time" }, "{swallow}"],
    ["Ctrl+d", { tab: "time" }, "{sortFamily,family:captured}"],
    ["u", {}, "{reverseSort}"],
    ["u", { slideshowOpen: true }, null],
    ["Ctrl+a", {}, "{selectAll}"],
    ["Ctrl+A", {}, "{selectAll}"],
    ["Ctrl+a", { mac: true }, "{refreshFolder}"],
    ["Meta+a", { mac: true }, "{selectAll}"],
    ["Ctrl+i", {}, "{invertSelection}"],
    ["Escape", {}, "{clearSelection}"],
    ["Escape", { confirmOpen: true }, "pass"],
    ["Escape", { messageOpen: true }, "{closeMessage}"],
    ["Escape", { relocatedOpen: true }, "{closeRelocated}"],
    ["Escape", { relocatedOpen: true, relocatedBusy: true }, "{swallow}"],
    ["x", { relocatedOpen: true }, "{swallow}"],
    ["Tab", { relocatedOpen: true }, "pass"],
    ["a", {}, "{sourceTab,tab:selection}"],
    ["a", { textField: true }, null],
    ["o", {}, "{sourceTab,tab:folders}"],
    ["z", {}, "{sourceTab,tab:time}"],
    ["Ctrl+z", {}, "{undo}"],
    ["Ctrl+Shift+Z", {}, "{redo}"],
    ["Ctrl+z", { textField: true }, null],
    ["Ctrl+z", { viewerOpen: true }, null],
    ["Ctrl+l", {}, "{rotate,direction:left}"],
    ["Ctrl+r", {}, "{rotate,direction:right}"],
    ["Delete", {}, "{remove}"],
    ["Backspace", {}, "{remove}"],
    ["Ctrl+Delete", {}, "{trash}"],
    ["Alt+Delete", {}, null],
    ["Ctrl+Delete", { mac: true }, null],
    ["Meta+Backspace", { mac: true }, "{trash}"],
    ["Ctrl+c", { inGrid: true }, "{copyFile}"],
    ["Ctrl+c", {}, null],
    ["Ctrl+p", {}, "{panoramaSources}"],
    ["Ctrl+n", { confirmOpen: true }, null],
    ["Enter", { confirmOpen: true }, "{confirmDialog}"],
    ["Enter", { confirmOpen: true, onButton: true }, null],
    ["j", {}, "{showCurrent}"],
    ["Ctrl+f", {}, "{toggleSearch}"],
    ["Ctrl+f", { textField: true }, "{toggleSearch}"],
    ["Ctrl+f", { modalShown: true }, null],
    ["Ctrl+f", { viewerOpen: true }, null],
    ["Ctrl+Shift+f", {}, null],
    ["ArrowDown", { display: "list" }, "{listFocus,delta:1}"],
    ["ArrowDown", { display: "list", inGrid: true }, null],
    ["ArrowDown", { inTreeRow: true }, null],
    ["Shift+ArrowDown", { inTreeRow: true, display: "list" }, null],
    ["Ctrl+Plus", {}, "{zoom,step:1}"],
    ["Ctrl+=", {}, "{zoom,step:1}"],
    ["Ctrl+-", {}, "{zoom,step:-1}"],
    ["Ctrl+0", {}, "{zoom,step:0}"],
    // With a track in the list display, plus and minus go to the active collection instead.
    ["Ctrl+Plus", { display: "list", listTrack: true }, "{collectionTrack,add:true}"],
    ["Ctrl+=", { display: "list", listTrack: true }, "{collectionTrack,add:true}"],
    ["Ctrl+-", { display: "list", listTrack: true }, "{collectionTrack,add:false}"],
    ["Ctrl+Plus", { display: "grid", listTrack: true }, "{zoom,step:1}"],
    ["Ctrl+Plus", { display: "list" }, "{zoom,step:1}"],
    ["n", { display: "list" }, "{listLabel,label:filename}"],
    ["t", { display: "list" }, "{listLabel,label:tags}"],
    ["t", {}, null],
    ["l", {}, "{display,display:list}"],
    ["r", {}, "{display,display:grid}"],
    ["s", {}, "{targetCollections}"],
    ["i", {}, "{targetInfo}"],
    ["s", { trimOpen: true }, null],
    ["q", {}, null],
    ["Ctrl+ArrowRight", { trackLoaded: true }, "{trackSeek,direction:1}"],
    ["Ctrl+ArrowLeft", { trackLoaded: true, inGrid: true }, "{trackSeek,direction:-1}"],
    ["Ctrl+ArrowLeft", { trackLoaded: true, viewerOpen: true }, null],
    ["Ctrl+ArrowDown", { trackLoaded: true, viewerOpen: true }, "{trackStep,direction:1}"],
    ["Ctrl+ArrowUp", { trackLoaded: true, viewerOpen: true, viewerVideo: true }, null],
    ["Ctrl+ArrowDown", {}, null],
  ])("%s with %j", (chord, flags, expected) => expect(kind(chord, flags)).toBe(expected));

  it("acts once on held keys and finds F and A by their physical code", () => {
    expect(kind("Ctrl+f", {}, { repeat: true })).toBe("{swallow}");
    expect(kind("Ctrl+a", {}, { repeat: true })).toBeNull();
    expect(kind("Ctrl+Shift+a", {}, {})).toBe("{transform}");
    // A keyboard layout whose F key gives another letter still toggles the search.
    expect(kind("Ctrl+ф", {}, { code: "KeyF" })).toBe("{toggleSearch}");
  });

  it("cancels the default of table keys and stops a message dialog's keys", () => {
    expect(press("Ctrl+n")).toMatchObject({ prevent: true, stop: false });
    expect(press("Escape", { messageOpen: true })).toMatchObject({ prevent: true, stop: true });
    expect(press("Escape", { confirmOpen: true })).toMatchObject({ prevent: false });
  });
});

describe("slideshow and effect keys", () => {
  const fx = { effectShortcuts: ["3"] };
  it.each<[string, Partial<KeyFlags>, string | null]>([
    ["e", {}, "{openSlideshow}"],
    ["e", { slideshowOpen: true }, "{openSlideshow}"],
    ["o", { slideshowOpen: true }, "{closeSlideshow,tab:folders}"],
    ["z", { slideshowOpen: true }, "{closeSlideshow,tab:time}"],
    ["a", { slideshowOpen: true }, "{closeSlideshow,tab:selection}"],
    ["Ctrl+z", { slideshowOpen: true }, "{slideshowUndo}"],
    ["Ctrl+Shift+Z", { slideshowOpen: true }, "{redo}"],
    ["Ctrl+3", fx, "{effectShortcut,digit:3}"],
    ["Ctrl+3", { ...fx, viewerOpen: true }, "{effectShortcut,digit:3}"],
    ["Meta+3", { ...fx, mac: true }, "{effectShortcut,digit:3}"],
    ["Ctrl+4", fx, null],
    ["Ctrl+Shift+3", fx, null],
    ["Ctrl+Alt+3", fx, null],
    ["Ctrl+3", { ...fx, slideshowOpen: true }, null],
    ["Ctrl+3", { ...fx, preferencesOpen: true }, null],
    ["Ctrl+3", { ...fx, otherModalShown: true }, null],
    ["Ctrl+3", { ...fx, textField: true }, null],
    ["Ctrl+0", fx, "{zoom,step:0}"],
  ])("%s with %j", (chord, flags, expected) => expect(kind(chord, flags)).toBe(expected));

  it("runs a held effect shortcut once", () => {
    expect(kind("Ctrl+3", { effectShortcuts: ["3"] }, { repeat: true })).toBe("{swallow}");
  });
});

describe("nextZoom", () => {
  it.each([
    [1, 1, 1.12],
    [1.75, 1, 1.8],
    [0.7, -1, 0.65],
    [1.36, 0, 1],
    [1.12, -1, 1],
  ] as const)("%d step %d gives %d", (zoom, step, expected) => expect(nextZoom(zoom, step)).toBe(expected));
});

describe("domFlags", () => {
  it.each([
    ["", { trimOpen: false, modalShown: false, otherModalShown: false }],
    ['<div class="audio-trim"></div>', { trimOpen: true, modalShown: false, otherModalShown: false }],
    ['<div class="viewer" aria-modal="true"></div>', { trimOpen: false, modalShown: true, otherModalShown: false }],
    ['<div role="dialog" aria-modal="true"></div>', { trimOpen: false, modalShown: true, otherModalShown: true }],
    ['<div class="preferences-backdrop"></div><div class="audio-trim"></div>', { trimOpen: true, modalShown: true, otherModalShown: true }],
  ])("reads the open layers of %j", (html, expected) => {
    const doc = document.implementation.createHTMLDocument();
    doc.body.innerHTML = html;
    expect(domFlags(null, doc)).toMatchObject(expected);
  });
});
