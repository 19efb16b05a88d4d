// Tables for the pure rules of the main view: pane widths, sort keys, formats, scope and undo.
import { describe, expect, it } from "vitest";
import {
  assetDataText, captureTimeText, countOf, countText, dateText, durationHoursText, fileSizeText, folderOf, germanNumber, inputNumberText, parseInputNumber,
  viewCountsText,
} from "./format";
import { clampPaneWidth, clampToWindow, paneWidths } from "./layout";
import { initialViewState, viewKey, viewScope, workspaceTitle, type ViewState } from "./scope";
import { effectiveSort, familiesFor, isAscending, oppositeSort, sortFamilies, sortKeys, sortLabel, withFamily } from "./sort";
import { UndoHistory } from "./undo";
import { collection, folder } from "../testing/records";

describe("pane widths", () => {
  it.each([
    [1000, null, null, 190, 210],
    [1120, null, null, 190, 210],
    [2000, null, null, 250, 270],
    [1200, null, null, 216, 240],
    [700, null, null, 180, 200],
    [1400, 400, 300, 400, 300],
    [1000, 600, null, 468, 200],
  ])("W=%i stored %j/%j gives %i/%i", (w, source, target, s, t) => {
    expect(paneWidths(w, { source, target })).toEqual({ source: s, target: t });
  });

  it.each([
    ["source", 100.4, 1400, 250, 180],
    ["source", 260.6, 1400, 250, 261],
    ["source", 5000, 1400, 250, 818],
    ["target", 150, 1400, 250, 200],
    ["target", 900, 700, 180, 200],
  ] as const)("setting %s to %d in W=%i beside %i gives %i", (side, value, w, other, out) => {
    expect(clampPaneWidth(side, value, w, other)).toBe(out);
  });

  it.each([
    [1900, 198, 1000, 794],
    [NaN, 100, 1000, 8],
    [50, 2000, 1000, 8],
  ])("menu at %d of size %d in %d lies at %d", (p, size, win, out) => expect(clampToWindow(p, size, win)).toBe(out));
});

describe("sort keys", () => {
  it("has 26 keys, each with an opposite in its family", () => {
    expect(sortKeys).toHaveLength(26);
    expect(new Set(sortKeys).size).toBe(26);
    for (const k of sortKeys) expect(oppositeSort(oppositeSort(k))).toBe(k);
    expect(sortFamilies).toHaveLength(13);
  });

  it.each([
    ["manual", true, "manual_desc", "Eigene Reihenfolge"],
    ["rating_desc", false, "rating_asc", "Bewertung"],
    ["captured_desc", false, "captured_asc", "Aufnahme: neu zuerst"],
    ["imported_asc", true, "imported_desc", "Zuerst importiert"],
  ])("%s", (key, asc, opposite, label) => {
    expect([isAscending(key), oppositeSort(key), sortLabel(key)]).toEqual([asc, opposite, label]);
  });

  it.each([
    ["manual", "time", "captured_asc"],
    ["captured_desc", "time", "captured_desc"],
    ["selection_order", "selection", "selection_order"],
    ["selection_order_desc", "folders", "captured_desc"],
    ["selection_order", null, "captured_desc"],
    ["name_asc", "places", "name_asc"],
  ] as const)("%s in tab %s becomes %s", (key, tab, out) => expect(effectiveSort(key, tab)).toBe(out));

  it("offers capture time only in the time tab and hit order only in the selection tab", () => {
    expect(familiesFor("time").map((f) => f.label)).toEqual(["Aufnahmezeit"]);
    expect(familiesFor("folders").map((f) => f.label)).not.toContain("Trefferreihenfolge");
    expect(familiesFor("selection").map((f) => f.label)).toContain("Trefferreihenfolge");
    expect(withFamily(sortFamilies[1], "captured_desc")).toBe("name_desc");
  });
});

describe("formats", () => {
  it.each([
    [0, "0 B"],
    [1023, "1.023 B"],
    [1536, "1,5 KB"],
    [3 * 1024 * 1024, "3 MB"],
    [1.25 * 1024 ** 3, "1,3 GB"],
    [5 * 1024 ** 5, "5.120 TB"],
  ])("%d bytes read %s", (n, text) => expect(fileSizeText(n)).toBe(text));

  it("reused number and date formats answer what freshly built ones do", () => {
    // Alternating decimals: a format kept for one count of decimals must not serve another.
    for (const [n, d] of [[1234.5678, 0], [1234.5678, 2], [0.05, 1], [1234.5678, 0], [-7.25, 6], [1e21, 1]] as const)
      expect(germanNumber(n, d)).toBe(new Intl.NumberFormat("de-DE", { maximumFractionDigits: d }).format(n));
    // Non-negative numbers are written by hand; each must read as the format writes it, also where
    // rounding carries into the whole part and where the shortest decimal form ends in a 5.
    let seed = 7;
    const random = () => (seed = (seed * 16807) % 2147483647) / 2147483647;
    const samples = [0.05, 0.15, 0.25, 1.005, 2.675, 9.95, 99.95, 999.95, 0.95, 9.999, 1e-7, 5e-324, 1e20, 1.2345678901234568e20, 1e21, 0.000001, -0.04, -0];
    for (let i = 0; i < 3000; i++) samples.push(random() * 10 ** Math.floor(random() * 12 - 3), Math.round(random() * 1e6) / 100);
    // One comparison of two lists: fifteen thousand single expectations take seconds on a busy machine.
    const written: string[] = [];
    const wanted: string[] = [];
    for (const d of [0, 1, 2, 3, 6]) {
      const format = new Intl.NumberFormat("de-DE", { maximumFractionDigits: d });
      for (const n of samples) {
        written.push(`${n}/${d}: ${germanNumber(n, d)}`);
        wanted.push(`${n}/${d}: ${format.format(n)}`);
      }
    }
    expect(written).toEqual(wanted);
    // Counts read as the default German format writes them.
    for (const n of [0, 7, 999, 1000, 1023, 12_345, 100_000, 1_234_567, -1234, -999, 2 ** 53 - 1, 2 ** 53, -0, 1.5, 1e21, NaN, Infinity])
      expect(countText(n)).toBe(new Intl.NumberFormat("de-DE").format(n));
    for (const s of [0, -1, 1_700_000_000, 1_709_643_600, 4_102_444_800, 8.64e12, 8.64e12 + 1])
      expect(dateText(s)).toBe(new Date(s * 1000).toLocaleString("de-DE"));
  });

  it("capture times show as written in every zone, real instants in local time", () => {
    // The suite runs away from UTC, or this would prove nothing.
    expect(new Date(Date.UTC(2024, 6, 1)).getTimezoneOffset()).not.toBe(0);
    expect(captureTimeText(Date.UTC(2024, 1, 29, 23, 59, 59) / 1000)).toBe("29.2.2024, 23:59:59");
    expect(captureTimeText(Date.UTC(2022, 6, 4, 16, 20) / 1000)).toBe("4.7.2022, 16:20:00");
    expect(dateText(new Date(2022, 6, 4, 16, 20).getTime() / 1000)).toBe("4.7.2022, 16:20:00");
    expect([captureTimeText(null), captureTimeText(8.64e12 + 1)]).toEqual(["-", "Invalid Date"]);
  });

  it.each([
    [0, "0:00 h"],
    [65 * 60, "1:05 h"],
    [59.9, "0:00 h"],
    [10 * 3600 + 7 * 60 + 30, "10:07 h"],
  ])("%d s read %s", (s, text) => expect(durationHoursText(s)).toBe(text));

  it("counts line of the toolbar", () => {
    expect(viewCountsText(3, 3 * 1024 * 1024, 65 * 60)).toBe("3 Dateien · 3 MB · 1:05 h");
    // Photos alone have no running time to show.
    expect(viewCountsText(12345, 0, 0)).toBe("12.345 Dateien · 0 B");
    expect(viewCountsText(1, 2048, 0)).toBe("1 Datei · 2 KB");
    expect(viewCountsText(2, 2048, 30)).toBe("2 Dateien · 2 KB · 0:00 h");
  });

  it("writes a count with its word in singular or plural", () => {
    expect([countOf(0, "Videoclip", "Videoclips"), countOf(1, "Videoclip", "Videoclips"), countOf(2024, "Datei", "Dateien")]).toEqual([
      "0 Videoclips", "1 Videoclip", "2.024 Dateien",
    ]);
  });

  it.each([
    ["1,04", 1.04], ["1.04", 1.04], [" 0,8 ", 0.8], [",5", 0.5], ["6000", 6000], ["-0,5", -0.5],
    ["", null], ["1,0,4", null], ["1.000,5", null], ["abc", null], ["-", null],
  ])("typed %j reads %s", (text, n) => expect(parseInputNumber(text)).toBe(n));

  it("shows numbers in fields with a comma and without grouping", () => {
    expect([inputNumberText(1.04, 2), inputNumberText(0.8, 2), inputNumberText(6000, 0), inputNumberText(1.005, 2), inputNumberText(NaN, 2)]).toEqual([
      "1,04", "0,8", "6000", "1", "",
    ]);
  });

  it.each([
    ["/home/u/a.jpg", "/home/u"],
    ["/a.jpg", "/a.jpg"],
    ["a.jpg", "a.jpg"],
  ])("folder of %s", (p, f) => expect(folderOf(p)).toBe(f));

  it("writes absent values of an image as '-'", () => {
    const text = assetDataText({ filename: "a.jpg", path: "/x/a.jpg", file_size: 1536, width: 4, height: 3, modified_at: null });
    expect(text.split("\n")).toEqual([
      "Name: a.jpg", "Ordner: /x", "Pfad: /x/a.jpg", "Dateigroesse: 1,5 KB", "Abmessungen: 4 x 3", "Aufnahme: -",
      "Geaendert: -", "Kamera: -", "Objektiv: -", "Belichtung: -", "Ort: -", "EXIF-Ort: -", "Adresse: -",
      "Koordinaten: -", "KI-Prompt: -", "Schlagworte: -", "Bewertung: 0",
    ]);
  });

  it("writes audio lines with format and rate", () => {
    const text = assetDataText({ filename: "s.FLAC", path: "/m/s.FLAC", extension: "FLAC", audio_title: "Lied", rating: 4 },
      { format: "flac", codec: null, sample_rate: 44100, bit_rate: 912345 });
    const lines = text.split("\n");
    expect(lines).toContain("Format: flac");
    expect(lines).toContain("Rate: 44,1 kHz · 912 kbit/s");
    expect(lines).toContain("Titel: Lied");
    expect(lines[lines.length - 1]).toBe("Bewertung: 4");
    expect(lines).toHaveLength(19);
  });
});

describe("view scope and key", () => {
  const v = (patch: Partial<ViewState>): ViewState => ({ ...initialViewState(), ...patch });

  it.each([
    ["all folders", v({}), { folderPath: null, includeSubfolders: true, assetIds: null, collectionAll: false }],
    ["a folder's aspect filter follows the subfolder switch", v({ activeFolderPath: "/p", aspectMarks: { "3:2": "filter", "4:3": "mark", "16:9": "none" } }),
      { folderPath: "/p", includeSubfolders: true, aspectRatios: ["3:2"] }],
    ["the switch off narrows the aspect filter to the folder", v({ activeFolderPath: "/p", includeSubfolders: false, aspectMarks: { "3:2": "none", "4:3": "none", "16:9": "filter" } }),
      { folderPath: "/p", includeSubfolders: false, aspectRatios: ["16:9"] }],
    ["an empty selection is an empty list", v({ tab: "selection" }), { assetIds: [] }],
    ["the selection is sorted by id", v({ tab: "selection", selection: [9, 2, 5] }), { assetIds: [2, 5, 9] }],
    ["all collections", v({ mode: "collection" }), { collectionAll: true, collectionId: null }],
    ["one collection with its switch", v({ mode: "collection", activeCollectionId: 4, includeCollectionSubfolders: false }),
      { collectionId: 4, collectionAll: false, includeSubfolders: false }],
    ["merged collections", v({ mode: "collection", activeCollectionId: 4, mergedCollection: [3, 1] }),
      { collectionId: null, collectionAll: false, assetIds: [3, 1] }],
    ["media filters are sorted, not in the time tab", v({ tab: "time", mediaTypeMarks: { video: "filter", audio: "none", image: "filter" } }),
      { mediaTypes: [] }],
    ["media filters in folders", v({ mediaTypeMarks: { video: "filter", audio: "none", image: "filter" } }), { mediaTypes: ["image", "video"] }],
  ])("%s", (_, state, expected) => expect(viewScope(state)).toMatchObject(expected));

  it("keys the views", () => {
    expect(viewKey(v({ activeFolderPath: "/p" }))).toBe("source:folders:/p:sub:captured_desc::::");
    expect(viewKey(v({ mode: "collection", activeCollectionId: 3, sort: "manual", query: "x" }))).toBe("collection:3:sub:manual:x:::");
  });

  it.each([
    [v({ mode: "collection" }), "Alle Sammlungen"],
    [v({ mode: "collection", activeCollectionId: 7 }), "Urlaub"],
    [v({ mode: "collection", activeCollectionId: 8 }), "Sammlung"],
    [v({ mode: "collection", activeCollectionId: 7, mergedCollection: [1, 2], mergedCollectionIds: [7, 9] }), "Urlaub + Stürme"],
    [v({ activeFolderPath: "/home/Bilder" }), "Bilder"],
    [v({ activeFolderPath: "/weg" }), "/weg"],
    [v({}), "Alle Ordner"],
    [v({ tab: "time" }), "Alle Zeiten"],
    // Before the buckets are read the key is written as its node would label it.
    [v({ tab: "time", activeTimeKey: "2024-12-12" }), "12.12.2024"],
    [v({ tab: "time", activeTimeKey: "2024-03" }), "March 2024"],
    [v({ tab: "time", activeTimeKey: "2024" }), "2024"],
    [v({ tab: "places", activeLocationKey: "de" }), "de"],
    [v({ tab: "search" }), "Suche"],
    [v({ tab: "search", searchResults: [1] }), "Fehlende Dateien"],
    [v({ tab: "selection" }), "Auswahl"],
  ])("title %#: %s", (state, title) => {
    expect(workspaceTitle(state, { nodes: [collection(7, "Urlaub"), collection(9, "Stürme")], folders: [folder("/home/Bilder")] })).toBe(title);
  });
});

describe("undo history", () => {
  it("undoes, redoes, and drops an entry whose undo fails", async () => {
    const shown: string[] = [];
    const h = new UndoHistory((t) => shown.push(t));
    let value = 1;
    h.push({ label: "Auswahl geändert", undo: () => void (value = 0), redo: () => void (value = 1) });
    await h.undo();
    await h.redo();
    h.push({ label: "Kaputt", undo: () => { throw "Datei fehlt"; }, redo: () => {} });
    await h.undo();
    await h.redo();
    await h.undo();
    await h.undo();
    expect(value).toBe(0);
    expect(shown).toEqual([
      "Auswahl geändert", "Rückgängig: Auswahl geändert", "Wiederholt: Auswahl geändert",
      "Kaputt", "Datei fehlt", "Nichts zu wiederholen", "Rückgängig: Auswahl geändert", "Nichts rückgängig zu machen",
    ]);
  });
});
