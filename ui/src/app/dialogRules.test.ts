import { describe, expect, it } from "vitest";
import {
  checkStatus, cleanupKeys, cleanupSummary, differenceLines, editServer, jobMenuItemEnabled, jobMenuItems, limitLine, mappingLine,
  missingProgramsTitle, newServer, portText, portValue, relinkCounts, removeServer, serverLabel, uninstallBlocked,
  type RelinkPlan,
} from "./dialogRules";
import { idleViewWork } from "./mainState";

describe("missing programs title", () => {
  it.each([
    [["FFmpeg fehlt: ffmpeg", "FFprobe fehlt: ffprobe"], "FFmpeg und FFprobe fehlen"],
    [["Programm nicht gefunden: ffprobe\nBitte installieren."], "FFprobe fehlt"],
    [["Programm nicht gefunden: FFMPEG"], "FFmpeg fehlt"],
    [["Etwas stimmt nicht"], "FFmpeg und FFprobe fehlen"],
    [["Gefunden: ffmpeg\n/usr/bin/ffmpeg lässt sich nicht ausführen"], "FFmpeg nicht verwendbar"],
    [["x lässt sich nicht ausführen"], "FFmpeg und FFprobe nicht verwendbar"],
    // The name must end the first line, not a later one.
    [["Fehler\nProgramm: ffprobe"], "FFmpeg und FFprobe fehlen"],
  ])("%j gives %s", (messages, title) => expect(missingProgramsTitle(messages)).toBe(title));
});

describe("backup comparison", () => {
  it("lists only the sides that differ, in order, with a dash for empty texts", () => {
    expect(
      differenceLines({
        path: "/a.jpg", current_keywords: "a, b", backup_keywords: "", current_location: "Rom", backup_location: "Rom",
        current_rating: 3, backup_rating: 0, current_date: null, backup_date: "2024-01-02",
      }),
    ).toEqual([
      "Tags: aktuell „a, b“ · Kopie „—“",
      "Bewertung: aktuell 3 · Kopie 0",
      "Manuelles Datum: aktuell „—“ · Kopie „2024-01-02“",
    ]);
    expect(differenceLines({ path: "/b.jpg", current_keywords: null, backup_keywords: "" })).toEqual([]);
  });

  it.each([
    [1500, 1000, "Anzeige auf die ersten 1.000 Einträge begrenzt."],
    [1000, 1000, null],
    [0, 0, null],
  ])("count %d with %d listed: %s", (count, listed, line) => expect(limitLine(count, listed)).toBe(line));
});

describe("relink counts", () => {
  const plan = (over: Partial<RelinkPlan>): RelinkPlan => ({
    database: "/k.sqlite", catalog_id: "k", folder: "/a", search_folder: "/b", missing: 2, ambiguous: 0, not_found: 0, unavailable: 0, unreadable_entries: 0,
    matches: [{ asset_id: 1, old_path: "/a/1", new_path: "/b/1", file_size: 1 }, { asset_id: 2, old_path: "/a/2", new_path: "/b/2", file_size: 1 }],
    ...over,
  });
  it("names the unavailable paths only when there are any", () => {
    expect(relinkCounts(plan({})).join("")).toBe("2 fehlende Dateien · 2 eindeutig zuordenbar · 0 mehrdeutig oder Ziel bereits katalogisiert · 0 ohne Treffer");
    expect(relinkCounts(plan({ missing: 1200, ambiguous: 1, not_found: 3, unavailable: 4, matches: [] }))).toEqual([
      "1.200 fehlende Dateien · ", "0 eindeutig zuordenbar", " · 1 mehrdeutig oder Ziel bereits katalogisiert · 3 ohne Treffer · 4 ursprüngliche Pfade nicht prüfbar",
    ]);
  });
});

describe("uninstall refusal", () => {
  const jobs = { import: null, thumbnail: null, analysis: null, location: null, partySilence: null, loudness: null };
  it.each([
    ["idle", {}, false, false],
    ["an import", { jobs: { ...jobs, import: { running: true } } }, false, true],
    ["the preparation", {}, true, true],
    ["a relink search", { work: { ...idleViewWork, relinkSearch: "Suche …" } }, false, true],
    ["a clean-up search", { cleanupRunning: true }, false, true],
    ["a finished loudness job", { jobs: { ...jobs, loudness: { running: false } } }, false, false],
  ])("%s", (_what, over, preparation, blocked) => {
    const s = { work: idleViewWork, cleanupRunning: false, jobs, ...over } as Parameters<typeof uninstallBlocked>[0];
    expect(uninstallBlocked(s, preparation)).toBe(blocked);
  });
});

describe("file-server form", () => {
  it("adds, edits one server and removes down to none", () => {
    const a = newServer("a");
    expect(a).toMatchObject({ name: "Neuer Dateiserver", enabled: true, port: 22, mappings: [{ localRoot: "", remoteRoot: "" }] });
    let doc = { version: 2, servers: [a, { ...newServer("b"), analysisAutoImport: true }] };
    doc = editServer(doc, "b", { name: "", enabled: false });
    expect(serverLabel(doc.servers[1])).toBe("Dateiserver · aus");
    expect((doc.servers[1] as Record<string, unknown>).analysisAutoImport).toBe(true);
    expect(doc.servers[0].name).toBe("Neuer Dateiserver");
    let r = removeServer(doc, "a");
    expect(r.selected).toBe("b");
    r = removeServer(r.doc, "b");
    expect(r).toEqual({ doc: { version: 2, servers: [] }, selected: "" });
  });

  it.each([["", 0], ["2222", 2222]])("port field %j stores %d", (text, port) => {
    expect(portValue(text)).toBe(port);
    expect(portText(port)).toBe(text);
  });

  it("reads the check: every mapping OK, or asks to correct them", () => {
    const ok = { hostname: "h", ffmpeg: "/f", ffprobe: "/p", mappings: ["OK", "OK"], analysis: null };
    expect(checkStatus(ok)).toBe("Verbindung und alle Ordnerzuordnungen erfolgreich geprüft.");
    const bad = { ...ok, mappings: ["OK", "Ordner fehlt auf dem Server"] };
    expect(checkStatus(bad)).toBe("Verbindung hergestellt; bitte die gemeldeten Ordnerzuordnungen korrigieren.");
    expect(bad.mappings.map((m, i) => mappingLine(i, m))).toEqual([
      "Zuordnung 1: Ordner stimmt überein; Lesen und Schreiben geprüft.", "Zuordnung 2: Ordner fehlt auf dem Server",
    ]);
  });
});

describe("server job menu", () => {
  it("without a source path offers only the name and server path copies", () => {
    const enabled = jobMenuItems.filter(([item]) => jobMenuItemEnabled(item, { sourcePath: "" })).map(([, label]) => label);
    expect(enabled).toEqual(["Name kopieren", "Dateiname kopieren", "Serverpfad kopieren"]);
    expect(jobMenuItems.every(([item]) => jobMenuItemEnabled(item, { sourcePath: "/a.mp4" }))).toBe(true);
  });
});

describe("analysis clean-up", () => {
  const item = (key: string) => ({ key, location: "server-1", source: `/old/${key}`, replacement: `/new/${key}`, bytes: 1_572_864 });
  it("sums the listed or the deleted packages in MB with two decimals", () => {
    const listed = { items: [item("a"), item("b"), item("c")], deleted: [], errors: [] };
    expect(cleanupSummary(listed)).toBe("3 überholte Pakete · 4,50 MB.");
    expect(cleanupKeys(listed)).toEqual(["server-1:a", "server-1:b", "server-1:c"]);
    expect(cleanupSummary({ ...listed, deleted: [item("a")] })).toBe("1 Paket gelöscht · 1,50 MB freigegeben.");
    expect(cleanupSummary({ items: [], deleted: [], errors: [] })).toBe("0 überholte Pakete · 0,00 MB.");
  });
});
