// Activation, tab switches, selection clicks and the stored view state.
import { describe, expect, it } from "vitest";
import { initialViewState, type ViewState } from "./scope";
import {
  activateCollection, activateFolder, activateTimeBucket, persistViewState, selectionClick, switchTab, toggleMark, viewForAddedFolder,
} from "./viewState";

function memory(entries: Record<string, string> = {}) {
  const map = new Map(Object.entries(entries));
  return { map, getItem: (k: string) => map.get(k) ?? null, setItem: (k: string, v: string) => void map.set(k, v), removeItem: (k: string) => void map.delete(k) };
}
const v = (patch: Partial<ViewState> = {}): ViewState => ({ ...initialViewState(), ...patch });

describe("activation and tabs", () => {
  it("a collection sorted manually shows capture order in the time tab", () => {
    const s = memory();
    const inCollection = activateCollection(v(), 4, s);
    expect(inCollection.sort).toBe("manual");
    expect(switchTab(inCollection, "time", s)).toMatchObject({ mode: "source", tab: "time", sort: "captured_asc" });
  });

  it("a stored hit order applies in the selection tab only", () => {
    const s = memory({ "lumarko-sort:source": "selection_order" });
    expect(switchTab(v(), "selection", s).sort).toBe("selection_order");
    expect(switchTab(v(), "places", s).sort).toBe("captured_desc");
  });

  it("activating another folder clears the selection, the same folder keeps it", () => {
    const s = memory();
    const start = v({ activeFolderPath: "/a", selection: [1, 2], anchor: 0, searchResults: [5] });
    expect(activateFolder(start, "/a", s)).toMatchObject({ selection: [1, 2], searchResults: null });
    expect(activateFolder(start, "/b", s)).toMatchObject({ selection: [], anchor: null, activeFolderPath: "/b" });
    expect(activateFolder(start, "/b", s, true).selection).toEqual([1, 2]);
  });

  it("a time bucket sorts by capture time", () => {
    expect(activateTimeBucket(v({ sort: "name_asc", selection: [3] }), "2024-05")).toMatchObject({ tab: "time", activeTimeKey: "2024-05", sort: "captured_asc", selection: [] });
  });
});

describe("an added folder", () => {
  it.each([
    ["all folders list it", v(), null],
    ["its own folder lists it", v({ activeFolderPath: "/m/Fotos" }), null],
    ["a parent with subfolders lists it", v({ activeFolderPath: "/m" }), null],
    ["a parent without subfolders does not", v({ activeFolderPath: "/m", includeSubfolders: false }), "/m/Fotos"],
    ["a sibling whose name begins alike does not", v({ activeFolderPath: "/m/Foto" }), "/m/Fotos"],
    ["the selection tab does not", v({ tab: "selection", selection: [3] }), "/m/Fotos"],
    ["a collection does not", v({ mode: "collection", activeCollectionId: 2 }), "/m/Fotos"],
  ] as const)("%s", (_, state, shown) => {
    const out = viewForAddedFolder(state, "/m/Fotos", memory());
    if (shown === null) expect(out).toBeNull();
    else expect(out).toMatchObject({ mode: "source", tab: "folders", activeFolderPath: shown, searchResults: null });
  });

  it("Alle Ordner is the folders tab with no folder", () => {
    expect(activateFolder(v({ tab: "selection", activeFolderPath: "/m" }), null, memory())).toMatchObject({ tab: "folders", activeFolderPath: null });
  });
});

describe("selection clicks", () => {
  it.each([
    ["toggle adds", v(), 7, 2, "toggle", [], [7], 2],
    ["toggle removes", v({ selection: [7, 8] }), 7, 2, "toggle", [], [8], 2],
    ["add keeps a selected asset", v({ selection: [7] }), 7, 2, "add", [], [7], 2],
    ["range adds the span, keeps the anchor", v({ selection: [1], anchor: 0 }), 4, 3, "range", [1, 2, 3, 4], [1, 2, 3, 4], 0],
    ["range without an anchor adds one", v(), 4, 3, "range", [], [4], 3],
    ["places select exactly one", v({ tab: "places", selection: [1, 2] }), 4, 3, "toggle", [], [4], 3],
    ["search without results selects one", v({ tab: "search", selection: [1] }), 4, 3, "add", [], [4], 3],
  ] as const)("%s", (_, state, id, index, mode, span, selection, anchor) => {
    const out = selectionClick(state, id, index, mode, [...span]);
    expect([out.selection, out.anchor, out.currentAsset, out.focusedIndex]).toEqual([selection, anchor, id, index]);
  });
});

describe("stored view state", () => {
  it("writes only the parts that changed", () => {
    const s = memory();
    persistViewState(s, null, v());
    expect(Object.fromEntries(s.map)).toEqual({
      "lumarko-active-folder-path": "", "lumarko-active-time-key": "", "lumarko-active-location-key": "",
      "lumarko-active-collection-id": "", "lumarko-include-subfolders": "true", "lumarko-include-collection-subfolders": "true",
    });
    s.map.clear();
    persistViewState(s, v(), v({ activeCollectionId: 9, sort: "name_asc" }));
    expect(Object.fromEntries(s.map)).toEqual({ "lumarko-active-collection-id": "9" });
  });
});

describe("media and aspect marks", () => {
  it.each([
    ["a plain click marks", v(), "media", "image", false, "mark"],
    ["a second plain click unmarks", v({ mediaTypeMarks: { video: "none", audio: "none", image: "mark" } }), "media", "image", false, "none"],
    ["a filter click filters in all folders", v(), "media", "image", true, "filter"],
    ["a filter click filters in a collection", v({ mode: "collection" }), "media", "video", true, "filter"],
    ["no media filter in the time tab", v({ tab: "time" }), "media", "image", true, null],
    ["no aspect filter without an active folder", v(), "aspect", "3:2", true, null],
    ["an aspect filter in a folder", v({ activeFolderPath: "/p" }), "aspect", "3:2", true, "filter"],
  ] as const)("%s", (_, state, group, key, filter, out) => {
    const r = toggleMark(state, group, key, filter);
    if (out === null) expect(r).toBeNull();
    else expect((group === "media" ? r!.mediaTypeMarks : r!.aspectMarks)[key as never]).toBe(out);
  });
});
