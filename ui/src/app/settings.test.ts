// Storage readers: every stored form that counts as absent, the palette, and the capped maps.
import { describe, expect, it } from "vitest";
import { defaultPalette, paletteProperties, readPalette } from "./palette";
import {
  defaultImageModels, defaultOpenWithApps, defaultSlideshowSettings, maxFullScopeEntries, maxScrollPositions, openWithReturns,
  readAffinityQuality, readAiOutput, readAutoBackupMinutes, readCollapsed, readImageModels, readOpenWithApps, readPaneWidths,
  readSlideshowDefaults, readTopazNoticeVersion, readPartyMode, readPlaybackSettings, readScrollPositions,
  packSelection, readSelection, readViewSettings, writeFullScope, writeScrollPosition, writeSetting,
} from "./settings";
import { readSort, writeSort } from "./sort";

function memory(entries: Record<string, string> = {}, quota = Infinity) {
  const map = new Map(Object.entries(entries));
  return {
    map,
    getItem: (k: string) => map.get(k) ?? null,
    setItem: (k: string, v: string) => {
      const used = [...map].reduce((n, [a, b]) => n + a.length + b.length, 0) - (map.has(k) ? k.length + map.get(k)!.length : 0);
      if (used + k.length + v.length > quota) throw new DOMException("full", "QuotaExceededError");
      map.set(k, v);
    },
    removeItem: (k: string) => void map.delete(k),
    key: (i: number) => [...map.keys()][i] ?? null,
    get length() {
      return map.size;
    },
  };
}

describe("pane widths in storage", () => {
  it.each([
    ["250", "300", 250, 300],
    ["179", "199", null, null],
    ["250.5", "1201", null, null],
    ["", "abc", null, null],
    ["1200", "200", 1200, 200],
  ])("%j / %j", (s, t, source, target) => {
    expect(readPaneWidths(memory({ "lumarko-source-pane-width-v1": s, "lumarko-target-pane-width-v1": t }))).toEqual({ source, target });
  });
});

describe("view settings", () => {
  it("defaults for an empty storage and for garbage", () => {
    const garbage = memory({
      "lumarko-include-subfolders": "ja", "lumarko-grid-display": "kacheln", "lumarko-grid-zoom": "2",
      "lumarko-active-collection-id": "x1", "lumarko-source-folder-font-size-v1": "11", "lumarko-similar-distance": "26.5",
    });
    for (const s of [memory(), garbage, null])
      expect(readViewSettings(s)).toEqual({
        activeFolderPath: null, activeTimeKey: null, activeLocationKey: null, activeCollectionId: null,
        includeSubfolders: true, includeCollectionSubfolders: true, display: "grid", listLabel: "filename",
        zoom: 1, similarDistance: 26, sourceFontSize: 16, targetFontSize: 16,
      });
  });

  it("reads valid values", () => {
    const s = memory({
      "lumarko-active-folder-path": "/p", "lumarko-active-collection-id": "12", "lumarko-include-subfolders": "false",
      "lumarko-grid-display": "list", "lumarko-grid-zoom": "1.35", "lumarko-target-folder-font-size-v1": "24",
    });
    expect(readViewSettings(s)).toMatchObject({ activeFolderPath: "/p", activeCollectionId: 12, includeSubfolders: false, display: "list", zoom: 1.35, targetFontSize: 24 });
  });

  it.each([
    ["fade", "crossfade"], ["true", "cut"], ["dip", "dip"], ["laut", "crossfade"], [null, "crossfade"],
  ])("party mode %j plays as %s", (stored, mode) => {
    expect(readPartyMode(memory(stored === null ? {} : { "lumarko-party-mode": stored }))).toBe(mode);
  });

  it("playback settings fall back member by member", () => {
    const s = memory({ "lumarko-loudness-playback": "nein", "lumarko-media-seek-seconds": "0", "lumarko-snapshot-settings": '{"format":"png","jpegQuality":101}' });
    expect(readPlaybackSettings(s)).toEqual({ partyMode: "crossfade", loudness: true, seekSeconds: 15, snapshot: { format: "png", jpegQuality: 95 } });
  });
});

describe("sort in storage", () => {
  it.each([
    [{}, { kind: "source" }, "captured_desc"],
    [{}, { kind: "collection", id: 3 }, "manual"],
    [{}, { kind: "collection", id: null }, "captured_desc"],
    [{ "lumarko-sort:source": "bogus" }, { kind: "source" }, "captured_desc"],
    [{ "lumarko-sort:source": "bogus", "lumarko-sort": "name_asc" }, { kind: "source" }, "name_asc"],
    [{ "lumarko-sort:3": "rating_desc" }, { kind: "collection", id: 3 }, "rating_desc"],
    [{ "lumarko-sort": "name_asc" }, { kind: "collection", id: 3 }, "manual"],
    [{ "lumarko-sort:collection:all": "duration_asc" }, { kind: "collection", id: null }, "duration_asc"],
  ] as const)("%j for %j", (stored, view, key) => expect(readSort(memory(stored), view)).toBe(key));

  it("a source sort is also the general sort", () => {
    const s = memory();
    writeSort(s, { kind: "source" }, "name_desc");
    writeSort(s, { kind: "collection", id: 2 }, "manual_desc");
    expect(Object.fromEntries(s.map)).toEqual({ "lumarko-sort:source": "name_desc", "lumarko-sort": "name_desc", "lumarko-sort:collection:2": "manual_desc" });
  });
});

describe("palette", () => {
  it("keeps the default for an invalid member and the other stored colours", () => {
    const p = readPalette(memory({ "lumarko-color-palette-v1": JSON.stringify({ accent: "red", panel: "#112233", chromeBackground: "#EDF1EF" }) }));
    expect(p).toEqual({ ...defaultPalette, panel: "#112233" });
  });

  it.each([
    [{ "lumarko-color-palette-v1": "{kaputt", "lumarko-grid-background": "#000000", "lumarko-chrome-background": "#edf1ef" }, { gridBackground: "#000000", chromeBackground: "#d6d6d6" }],
    [{ "lumarko-chrome-background": "#101010" }, { chromeBackground: "#101010" }],
    [{ "lumarko-color-palette-v1": "[1]", "lumarko-grid-background": "grün" }, {}],
  ])("older keys when the palette is unreadable: %j", (stored, patch) => {
    expect(readPalette(memory(stored))).toEqual({ ...defaultPalette, ...patch });
  });

  it("the accent recolours every property derived from it", () => {
    const props = paletteProperties({ ...defaultPalette, accent: "#ff0000" });
    for (const k of ["--app-accent", "--app-accent-drop", "--app-accent-select", "--app-focus-ring"]) expect(props[k]).toBe("#ff0000");
    expect(Object.keys(props)).toHaveLength(26);
  });
});

describe("bounded stores and full storage", () => {
  it("a full storage loses the write without throwing", () => {
    const s = memory({}, 10);
    expect(writeSetting(s, "lumarko-grid-zoom", "1.25")).toBe(false);
    expect(() => writeScrollPosition(s, "source:folders:all:sub", 100)).not.toThrow();
    expect(writeFullScope(s, "full-1-a", [1, 2, 3])).toBe(false);
  });

  it("keeps only the newest scroll positions", () => {
    const s = memory();
    for (let i = 0; i < maxScrollPositions + 30; i++) writeScrollPosition(s, `view-${i}`, i);
    writeScrollPosition(s, "view-40", 7.6);
    const map = readScrollPositions(s);
    expect(Object.keys(map)).toHaveLength(maxScrollPositions);
    expect(map["view-0"]).toBeUndefined();
    expect(Object.keys(map).slice(-1)[0]).toBe("view-40");
    expect(map["view-40"]).toBe(8);
  });

  it("keeps only the newest full-window hand-overs", () => {
    const s = memory({ "lumarko-grid-zoom": "1" });
    for (let i = 0; i < maxFullScopeEntries + 5; i++) writeFullScope(s, `full-${1000 + i}-x${i}`, [i]);
    const tokens = [...s.map.keys()].filter((k) => k.startsWith("lumarko-full-scope:"));
    expect(tokens).toHaveLength(maxFullScopeEntries);
    expect(tokens).not.toContain("lumarko-full-scope:full-1000-x0");
    expect(s.map.get(`lumarko-full-scope:full-${1000 + maxFullScopeEntries + 4}-x${maxFullScopeEntries + 4}`)).toBe(JSON.stringify({ assetIds: [maxFullScopeEntries + 4] }));
    expect(s.map.get("lumarko-grid-zoom")).toBe("1");
  });

  it("the selection keeps numbers only", () => {
    expect(readSelection(memory({ "lumarko-selected-assets": '[3,"4",null,5]' }))).toEqual([3, 5]);
    expect(readSelection(memory({ "lumarko-selected-assets": "{}" }))).toEqual([]);
  });

  it("stores runs of consecutive ids as pairs and reads them back in order", () => {
    const ids = [9, 1, 2, 3, 4, 7, 8, 20, 21, 22];
    const packed = packSelection(ids);
    expect(packed).toEqual([9, [1, 4], 7, 8, [20, 22]]);
    expect(readSelection(memory({ "lumarko-selected-assets": JSON.stringify(packed) }))).toEqual(ids);
    expect(JSON.stringify(packSelection(Array.from({ length: 100_000 }, (_, i) => i + 1)))).toBe("[[1,100000]]");
    // A pair that is no run is left out.
    expect(readSelection(memory({ "lumarko-selected-assets": "[[5,2],[1.5,3],4]" }))).toEqual([4]);
  });
});

describe("settings of other views", () => {
  it.each([
    [undefined, { quality: "high", size: "original" }],
    ['{"quality":"ultra"}', { quality: "medium", size: "original" }],
    ['{"quality":"max","size":"4096"}', { quality: "max", size: "auto" }],
    ["[1]", { quality: "high", size: "original" }],
  ])("AI output %j", (stored, out) => {
    expect(readAiOutput(memory(stored === undefined ? {} : { "lumarko-ai-output-v1": stored }))).toEqual(out);
  });

  it("image models drop invalid ids; a list without one counts as absent", () => {
    expect(readImageModels(memory({ "lumarko-openai-image-model-v1": "dall-e", "lumarko-openai-image-models-v1": '["x","gpt-image-3"]' })))
      .toEqual({ model: "gpt-image-2.5-sunburst", models: ["gpt-image-3"] });
    expect(readImageModels(memory({ "lumarko-openai-image-models-v1": '["x"]' })).models).toEqual(defaultImageModels);
  });

  it.each([
    [undefined, defaultOpenWithApps, []],
    ['["GIMP"," Krita "]', ["GIMP", "Krita"], ["GIMP", "Krita"]],
    ["GIMP\nDarktable\n", ["GIMP", "Darktable"], ["GIMP", "Darktable"]],
    ["[]", defaultOpenWithApps, []],
  ])("open-with apps %j (macOS, elsewhere)", (stored, onMac, elsewhere) => {
    const s = memory(stored === undefined ? {} : { "lumarko-open-with-apps": stored });
    expect([readOpenWithApps(s, true), readOpenWithApps(s, false)]).toEqual([onMac, elsewhere]);
  });

  it("edits come back by default except from Affinity", () => {
    const s = memory({ "lumarko-open-with-return-v1": '{"GIMP":false}' });
    expect([openWithReturns(s, "GIMP"), openWithReturns(s, "Krita"), openWithReturns(s, "Affinity Photo 2")]).toEqual([false, true, false]);
  });

  it("slideshow defaults merge stored members of the right type", () => {
    const s = memory({ "lumarko-slideshow-defaults-v1": '{"standzeit":3000,"audio":"ja","bild_loop":true}' });
    expect(readSlideshowDefaults(s)).toEqual({ ...defaultSlideshowSettings, standzeit: 3000, bild_loop: true });
  });

  it("collapsed rows keep entries of the right type", () => {
    const s = memory({ "lumarko-collapsed-collection-ids": '[1,"2",3.5,4]', "lumarko-collapsed-folder-paths": '["/a",5]' });
    expect(readCollapsed(s)).toMatchObject({ collectionIds: [1, 4], folders: ["/a"], folderDefaultDone: false });
  });

  it.each([
    [{ "lumarko-auto-catalog-backup-minutes-v1": "0" }, 0],
    [{ "lumarko-auto-catalog-backup-minutes-v1": "7" }, 15],
    [{ "lumarko-auto-catalog-backup-minutes-v1": "60" }, 60],
    [{}, 15],
  ])("auto backup %j", (stored, minutes) => expect(readAutoBackupMinutes(memory(stored))).toBe(minutes));

  it("affinity quality and topaz notice version", () => {
    expect(readAffinityQuality(memory({ "lumarko-affinity-jpeg-quality": "best" }))).toBe("high");
    expect(readTopazNoticeVersion(memory({ "lumarko-topaz-upload-notice-version-v1": "9.4" }))).toBe("9.4");
    expect(readTopazNoticeVersion(memory({ "lumarko-topaz-upload-notice-version-v1": "9.4.1" }))).toBeNull();
  });
});
