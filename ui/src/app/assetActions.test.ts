// The main view's asset actions against a scripted core: commands sent, status texts, undo entries
// and the view changes they leave behind.
import { afterEach, describe, expect, it, vi } from "vitest";
import { makeClient } from "../api/client";
import {
  clampSimilarDistance, committedSimilarDistance, createAssetActions, nameVariantText, nameWithoutExtension, placeKeyOf, renamedFileName, targetsFor, texts,
} from "./assetActions";
import { createMainStore } from "./mainState";
import { thumbnailCache } from "./thumbnails";
import { UndoHistory } from "./undo";
import { folder } from "../testing/records";

type Reply = unknown | ((args: Record<string, unknown>) => unknown);

function setup(replies: Record<string, Reply> = {}) {
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  const client = makeClient(async <T,>(cmd: string, args: Record<string, unknown> = {}) => {
    calls.push({ cmd, args });
    const r = cmd in replies ? replies[cmd] : `Befehl noch nicht verfügbar: ${cmd}`;
    const v = typeof r === "function" ? await (r as (a: Record<string, unknown>) => unknown)(args) : r;
    if (typeof v === "string" && !(cmd in replies)) throw v;
    if (v instanceof Error) throw v.message;
    return v as T;
  });
  const store = createMainStore();
  const statuses: string[] = [];
  const messages: string[] = [];
  const copied: string[] = [];
  let refreshes = 0;
  let clipboardCalls = 0;
  const history = new UndoHistory((t) => statuses.push(t));
  const actions = createAssetActions({
    client, store, history, local: null, session: null,
    showStatus: (t) => statuses.push(t),
    showMessage: (t) => messages.push(t),
    refresh: async () => void refreshes++,
    clipboard: (t) => {
      clipboardCalls++;
      return Promise.resolve(t).then((x) => void copied.push(x));
    },
  });
  const cmds = (name: string) => calls.filter((c) => c.cmd === name).map((c) => c.args);
  return { client, store, history, actions, calls, cmds, statuses, messages, copied, refreshes: () => refreshes, clipboardCalls: () => clipboardCalls };
}

const last = (xs: string[]) => xs[xs.length - 1];
const asset = (id: number, filename: string, path = `/m/${filename}`) => ({ id, filename, path, extension: filename.split(".").pop() });

afterEach(() => {
  vi.useRealTimers();
  thumbnailCache.forgetAll();
});

describe("remove from the catalogue", () => {
  it("reports the entries already gone, and undo restores the removed snapshots", async () => {
    const snaps = [{ id: 1, path: "/m/a.jpg" }, { id: 3, path: "/m/c.jpg" }];
    const t = setup({ remove_assets_from_catalog: snaps, restore_assets_to_catalog: null });
    t.store.set((s) => ({ view: { ...s.view, selection: [1, 2, 3] } }));
    await t.actions.removeFromCatalog([1, 2, 3, 3]);
    expect(t.cmds("remove_assets_from_catalog")).toEqual([{ assetIds: [1, 2, 3] }]);
    expect(t.statuses).toEqual([
      "3 Dateien werden aus dem Katalog entfernt …",
      "2 Dateien aus Katalog entfernt · 1 Eintrag war bereits nicht mehr im Katalog",
    ]);
    expect(t.store.get().view.selection).toEqual([]);
    expect(t.refreshes()).toBe(1);
    await t.history.undo();
    expect(t.cmds("restore_assets_to_catalog")).toEqual([{ snapshots: snaps }]);
    expect(t.refreshes()).toBe(2);
    await t.history.redo();
    expect(t.cmds("remove_assets_from_catalog")[1]).toEqual({ assetIds: [1, 3] });
    expect(last(t.statuses)).toBe("Wiederholt: 2 Dateien aus Katalog entfernt · 1 Eintrag war bereits nicht mehr im Katalog");
  });

  it.each([
    ["nothing removed: no undo entry", { remove_assets_from_catalog: [] }, [7, 8],
      "Auswahl bereinigt · 2 Einträge waren bereits nicht mehr im Katalog", "Nichts rückgängig zu machen", []],
    ["one removed", { remove_assets_from_catalog: [{ id: 7 }] }, [7], "1 Datei aus Katalog entfernt",
      "Befehl noch nicht verfügbar: restore_assets_to_catalog", []],
    ["the command fails", {}, [7], "Befehl noch nicht verfügbar: remove_assets_from_catalog", "Nichts rückgängig zu machen", [7]],
  ])("%s", async (_, replies, ids, text, undone, selection) => {
    const t = setup(replies);
    t.store.set((s) => ({ view: { ...s.view, selection: [7] } }));
    await t.actions.removeFromCatalog(ids);
    expect(last(t.statuses)).toBe(text);
    expect(t.store.get().view.selection).toEqual(selection);
    await t.history.undo();
    expect(last(t.statuses)).toBe(undone);
  });
});

describe("recycle bin", () => {
  it.each([
    [[4], "1 Datei in Papierkorb legen?", "Die ausgewählte Datei wird von der Platte", "Datei entfernen"],
    [[4, 5], "2 Dateien in Papierkorb legen?", "Die ausgewählten Dateien werden von der Platte", "Dateien entfernen"],
  ])("asks, marked dangerous, before trashing %j", (ids, title, start, button) => {
    const t = setup();
    t.actions.confirmTrash(ids);
    const c = t.store.get().confirm!;
    expect([c.title, c.confirmLabel, c.danger]).toEqual([title, button, true]);
    expect(c.message.startsWith(start)).toBe(true);
    expect(c.message).toContain("im Dateimanager-Papierkorb wiederhergestellt werden; auf Netzwerkvolumes ist das Löschen endgültig.");
    expect(t.calls).toEqual([]);
  });

  it("on confirm the ids leave the selection, focus and anchor are cleared", async () => {
    const t = setup({ trash_assets: 2 });
    t.store.set((s) => ({ view: { ...s.view, selection: [4, 5, 6], focusedIndex: 3, anchor: 1 } }));
    t.actions.confirmTrash([4, 5]);
    t.store.get().confirm!.onConfirm();
    await vi.waitFor(() => expect(t.statuses).toEqual(["2 Dateien entfernt"]));
    const v = t.store.get().view;
    expect([v.selection, v.focusedIndex, v.anchor]).toEqual([[6], null, null]);
    expect(t.cmds("trash_assets")).toEqual([{ assetIds: [4, 5] }]);
  });

  it("a failure refreshes and shows its text; putting back clears the selection", async () => {
    const t = setup({ restore_trashed_assets: null });
    t.store.set((s) => ({ view: { ...s.view, selection: [4] } }));
    t.actions.confirmTrash([4]);
    t.store.get().confirm!.onConfirm();
    await vi.waitFor(() => expect(t.statuses).toEqual(["Befehl noch nicht verfügbar: trash_assets"]));
    expect(t.refreshes()).toBe(1);
    expect(t.store.get().view.selection).toEqual([4]);
    await t.actions.restoreTrashed(4);
    expect(t.cmds("restore_trashed_assets")).toEqual([{ assetIds: [4] }]);
    expect(last(t.statuses)).toBe("Datei zurückgelegt");
    expect(t.store.get().view.selection).toEqual([]);
  });
});

describe("rename", () => {
  it("keeps the extension, trims the name and undoes with the reversed move", async () => {
    const move = { asset_id: 1, old_path: "/m/IMG_1.JPG", new_path: "/m/Urlaub.JPG" };
    const t = setup({ rename_asset_file: move, move_asset_files: [] });
    t.actions.rename(asset(1, "IMG_1.JPG"));
    const p = t.store.get().prompt!;
    expect([p.title, p.message, p.value, p.confirmLabel]).toEqual([
      "Medium umbenennen", "Neuer Dateiname (die Dateiendung bleibt erhalten):", "IMG_1", "Umbenennen",
    ]);
    const reload = t.store.get().reloadCounter;
    thumbnailCache.set(1, "data:x");
    await t.actions.renameTo(asset(1, "IMG_1.JPG"), " Urlaub ");
    expect(t.cmds("rename_asset_file")).toEqual([{ id: 1, name: "Urlaub.JPG" }]);
    expect(t.statuses).toEqual(["Medium umbenannt: „IMG_1.JPG“ → „Urlaub.JPG“", "Medium umbenannt: Urlaub.JPG"]);
    expect(thumbnailCache.get(1)).toBeUndefined();
    expect(t.store.get().reloadCounter).toBe(reload + 1);
    await t.history.undo();
    expect(t.cmds("move_asset_files")).toEqual([{ moves: [{ asset_id: 1, old_path: "/m/Urlaub.JPG", new_path: "/m/IMG_1.JPG" }] }]);
    await t.history.redo();
    expect(t.cmds("move_asset_files")[1]).toEqual({ moves: [move] });
  });

  it.each([
    ["   ", texts.emptyName],
    ["neu", "Befehl noch nicht verfügbar: rename_asset_file"],
  ])("%j is refused as a message", async (name, text) => {
    const t = setup();
    await t.actions.renameTo(asset(1, "a.jpg"), name);
    expect(t.messages).toEqual([text]);
  });

  it.each([
    ["IMG_1.JPG", "IMG_1"],
    [".profile", ".profile"],
    ["archiv.tar.gz", "archiv.tar"],
    ["ohne", "ohne"],
  ])("name without extension of %s", (f, stem) => expect(nameWithoutExtension(f)).toBe(stem));

  it.each([
    ["halb kaputt", "kaputt.jpg", "halb kaputt.jpg"],
    ["halb kaputt.jpg", "kaputt.jpg", "halb kaputt.jpg"],
    ["Urlaub.jpg", "IMG_1.JPG", "Urlaub.jpg"],
    ["Urlaub.png", "IMG_1.JPG", "Urlaub.png.JPG"],
    ["archiv.tar", "alt.tar.gz", "archiv.tar.gz"],
    [".jpg", "a.jpg", ".jpg.jpg"],
    ["ohne", "Liesmich", "ohne"],
  ])("typed %s for %s renames to %s", (typed, old, renamed) => expect(renamedFileName(typed, old)).toBe(renamed));
});

describe("name variants", () => {
  it.each([
    ["kopie_Urlaub.jpg", "Urlaub"],
    ["Edited - Strand.png", "Strand"],
    ["RESIZED_resize-x.jpg", "resize-x"],
    ["copy Meer.tif", "Meer"],
    ["Copyright.jpg", "Copyright"],
    ["Urlaub_kopie.jpg", "Urlaub_kopie"],
  ])("%s searches %j", (f, text) => expect(nameVariantText(f)).toBe(text));

  it("switches to the search tab with the text as input and query", () => {
    const t = setup();
    t.actions.searchNameVariants(asset(2, "kopie_Urlaub.jpg"));
    const s = t.store.get();
    expect([s.view.tab, s.view.query, s.searchInput]).toEqual(["search", "Urlaub", "Urlaub"]);
    expect(t.statuses).toEqual(["Namensvarianten suchen: Urlaub"]);
  });
});

describe("similar images", () => {
  const hits = (...ids: number[]) => ids.map((id, i) => ({ asset: { id }, distance: i }));

  it("names the threshold when nothing is found and leaves the view alone", async () => {
    const t = setup({ find_similar_assets: [] });
    await t.actions.findSimilar(5, 8);
    expect(t.cmds("find_similar_assets")).toEqual([{ assetId: 5, maxDistance: 8, limit: 1000 }]);
    expect(t.statuses).toEqual(["Keine ähnlichen Bilder gefunden (Schwelle 8)"]);
    expect(t.store.get().view.tab).toBe("folders");
    expect(t.store.get().similarAnchor).toBe(5);
  });

  it("selects the anchor and its hits in the selection tab in hit order", async () => {
    const t = setup({ find_similar_assets: hits(9, 5, 3) });
    t.store.set((s) => ({ searchInput: "x", view: { ...s.view, query: "x" } }));
    await t.actions.findSimilar(5, 26);
    const v = t.store.get().view;
    expect([v.tab, v.sort, v.selection, v.focusedIndex, v.query, t.store.get().searchInput]).toEqual([
      "selection", "selection_order", [5, 9, 3], 0, "", "",
    ]);
    expect(t.statuses).toEqual(["3 ähnliche Bilder gefunden (Schwelle 26)"]);
  });

  it("runs again 220 ms after the threshold changed, without moving the focus", async () => {
    vi.useFakeTimers();
    const t = setup({ find_similar_assets: (a: Record<string, unknown>) => (a.maxDistance === 30 ? hits(7, 8) : hits(7)) });
    await t.actions.findSimilar(5, 26);
    t.store.set((s) => ({ view: { ...s.view, focusedIndex: 1 } }));
    t.actions.similarThresholdChanged(29);
    t.actions.similarThresholdChanged(30);
    await vi.advanceTimersByTimeAsync(219);
    expect(t.cmds("find_similar_assets")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(t.cmds("find_similar_assets").map((a) => a.maxDistance)).toEqual([26, 30]);
    expect(t.store.get().view.selection).toEqual([5, 7, 8]);
    expect(t.store.get().view.focusedIndex).toBe(1);
    // Without an anchor the change does nothing.
    t.store.set({ similarAnchor: null });
    t.actions.similarThresholdChanged(40);
    await vi.advanceTimersByTimeAsync(300);
    expect(t.cmds("find_similar_assets")).toHaveLength(2);
  });

  it.each([
    ["26", 26], ["7", 8], ["49", 48], ["12.6", 13], ["", null], ["abc", null],
  ])("threshold %j reads as %j", (raw, n) => expect(clampSimilarDistance(raw)).toBe(n));

  it.each([
    ["3", 0, 8], ["30", 0, 30], ["", 0, 26], ["abc", 0, 26], ["99", 0, 48],
    ["30", 1, 31], ["48", 1, 48], ["60", -1, 48], ["8", -1, 8], ["", 1, 27], ["12.4", 1, 13],
  ] as const)("the field left with %j, stepped by %i, holds %i (current 26)", (text, step, n) => {
    expect(committedSimilarDistance(text, 26, step)).toBe(n);
  });
});

describe("selection", () => {
  it("inverts within the view, keeping selected assets outside it, and undoes", async () => {
    const t = setup({ list_asset_ids: [1, 2, 3, 4] });
    t.store.set((s) => ({ similarAnchor: 3, view: { ...s.view, selection: [2, 9] } }));
    await t.actions.invertSelection();
    const s = t.store.get();
    expect([s.view.selection, s.view.focusedIndex, s.view.anchor, s.similarAnchor]).toEqual([[9, 1, 3, 4], 0, 0, null]);
    expect(t.statuses).toEqual(["Auswahl umgekehrt"]);
    await t.history.undo();
    expect(t.store.get().view.selection).toEqual([2, 9]);
    expect(t.statuses[t.statuses.length - 2]).toBe("Auswahl wiederhergestellt: 2 Medien");
  });

  it.each([
    ["selected in the folders tab", { tab: "folders" }, [1, 2], 2, [1, 2]],
    ["not selected", { tab: "folders" }, [1, 2], 3, [3]],
    ["the places tab has no multi-selection", { tab: "places" }, [1, 2], 2, [2]],
    ["the search tab without results", { tab: "search" }, [1, 2], 2, [2]],
    ["a collection", { mode: "collection" }, [1, 2], 1, [1, 2]],
  ] as const)("targets: %s", (_, patch, selection, id, out) => {
    const t = setup();
    const v = { ...t.store.get().view, ...patch, selection: [...selection] };
    expect(targetsFor(v, id)).toEqual(out);
  });
});

describe("copy texts", () => {
  it.each([
    ["name", "Urlaub", "Name kopiert"],
    ["filename", "Urlaub.jpg", "Dateiname kopiert"],
    ["path", "/m/Urlaub.jpg", "Pfad kopiert"],
  ] as const)("%s", async (kind, text, status) => {
    const t = setup();
    await t.actions.copyText(asset(1, "Urlaub.jpg"), kind);
    expect([t.copied, t.statuses]).toEqual([[text], [status]]);
  });

  it("copies the full data text of the loaded record; a clipboard failure shows its text", async () => {
    const t = setup({ asset_data: { id: 1, filename: "a.jpg", path: "/m/a.jpg", extension: "jpg", lens: "50 mm", rating: 3 } });
    const copying = t.actions.copyText(asset(1, "a.jpg"), "data");
    // The clipboard is asked within the click, before the record has arrived.
    expect(t.clipboardCalls()).toBe(1);
    await copying;
    expect(t.copied[0]).toContain("Objektiv: 50 mm\n");
    expect(t.copied[0].endsWith("Bewertung: 3")).toBe(true);
    expect(t.statuses).toEqual(["Mediendaten kopiert"]);
    const f = createAssetActions({
      client: t.client, store: t.store, history: t.history, local: null, session: null, showStatus: (x) => t.statuses.push(x),
      showMessage: () => {}, refresh: async () => {}, clipboard: async () => Promise.reject(new Error("Zugriff auf die Zwischenablage verweigert")),
    });
    await f.copyText(asset(1, "a.jpg"), "path");
    expect(last(t.statuses)).toBe("Zugriff auf die Zwischenablage verweigert");
  });
});

describe("source folder", () => {
  it("selects the asset in the deepest source folder and focuses its index", async () => {
    const t = setup({ list_asset_ids: [8, 4, 6] });
    t.store.set((s) => ({
      folders: [folder("/m"), folder("/m/urlaub", "Urlaub"), folder("/m/urlaub-alt")],
      similarAnchor: 4,
      searchInput: "x",
      view: { ...s.view, mode: "collection", activeCollectionId: 3, tab: "selection", sort: "selection_order", query: "x" },
    }));
    await t.actions.showInSourceFolder({ id: 4, path: "/m/urlaub/tag1/b.jpg" });
    const s = t.store.get();
    expect([s.view.mode, s.view.tab, s.view.activeFolderPath, s.view.activeCollectionId, s.view.sort, s.view.query]).toEqual([
      "source", "folders", "/m/urlaub", null, "captured_desc", "",
    ]);
    expect([s.view.selection, s.view.focusedIndex, s.view.anchor, s.similarAnchor, s.searchInput]).toEqual([[4], 1, 1, null, ""]);
    expect(t.cmds("list_asset_ids")[0]).toMatchObject({ query: "", folderPath: "/m/urlaub", sortOrder: "captured_desc" });
    expect(t.statuses).toEqual(["Im Source-Ordner ausgewählt: Urlaub"]);
  });

  it("a file outside every source folder stays where it is", async () => {
    const t = setup();
    t.store.set({ folders: [folder("/m/urlaub")] });
    await t.actions.showInSourceFolder({ id: 4, path: "/m/urlaub-alt/b.jpg" });
    expect(t.statuses).toEqual([texts.notInSourceTree]);
    expect(t.store.get().view.activeFolderPath).toBeNull();
  });
});

describe("refresh previews", () => {
  it("shows progress, renews each preview and answers the count", async () => {
    const seen: unknown[] = [];
    const t = setup({ refresh_asset_preview: null });
    t.store.subscribe(() => seen.push(t.store.get().work.previewRefresh));
    thumbnailCache.set(2, "data:x");
    const reload = t.store.get().reloadCounter;
    expect(await t.actions.refreshPreviews([1, 2])).toBe(2);
    expect(thumbnailCache.get(2)).toBeUndefined();
    expect(t.store.get().reloadCounter).toBe(reload + 2);
    expect(seen).toContainEqual({ processed: 1, total: 2, failed: 0 });
    expect(t.store.get().work.previewRefresh).toBeNull();
  });

  it("a second refresh while one runs is refused; Stoppen ends after the current file", async () => {
    let release!: () => void;
    const t = setup({ refresh_asset_preview: () => new Promise<null>((r) => (release = () => r(null))) });
    const first = t.actions.refreshPreviews([1, 2, 3]);
    await expect(t.actions.refreshPreviews([4])).rejects.toBe(texts.previewRefreshRunning);
    t.actions.stopPreviewRefresh();
    release();
    await expect(first).rejects.toBe("Vorschau-Aktualisierung gestoppt: 1 von 3 bearbeitet.");
    expect(t.cmds("refresh_asset_preview")).toEqual([{ id: 1 }]);
    expect(t.store.get().work.previewRefresh).toBeNull();
  });

  it.each([
    ["names the file of the first failure", { id: 2, filename: "b.jpg" }, "2 von 3 Vorschauen fehlgeschlagen. Erste Ursache: b.jpg: kaputt"],
    ["names the id when the asset is gone", null, "2 von 3 Vorschauen fehlgeschlagen. Erste Ursache: ID 2: kaputt"],
  ])("%s", async (_, record, text) => {
    const t = setup({
      refresh_asset_preview: (a: Record<string, unknown>) => (a.id === 1 ? null : new Error(a.id === 2 ? "kaputt" : "anders")),
      asset_data: record,
    });
    await expect(t.actions.refreshPreviews([1, 2, 3])).rejects.toBe(text);
  });
});

describe("editor data", () => {
  it("hands the ids over and answers the status reply; a failure shows its text", async () => {
    const reply = { running: true, total: 2 };
    const t = setup({ prepare_editor_data: reply });
    expect(await t.actions.prepareEditorData([4, 5])).toEqual(reply);
    expect(t.cmds("prepare_editor_data")).toEqual([{ assetIds: [4, 5] }]);
    const f = setup();
    expect(await f.actions.prepareEditorData([4])).toBeNull();
    expect(f.statuses).toEqual(["Befehl noch nicht verfügbar: prepare_editor_data"]);
  });
});

describe("remove from the collection", () => {
  it.each([
    ["outside a concrete collection", { mode: "source" as const, activeCollectionId: 3 }, [1, 2], texts.noConcreteCollection],
    ["none of the ids in its order", { mode: "collection" as const, activeCollectionId: 3 }, [9], texts.notInCollection],
  ])("refuses %s", async (_, patch, ids, text) => {
    const t = setup({ list_collection_asset_order: [1, 2] });
    t.store.set((s) => ({ view: { ...s.view, ...patch } }));
    await t.actions.removeFromCollection(ids);
    expect(t.statuses).toEqual([text]);
    expect(t.cmds("remove_assets_from_collection")).toEqual([]);
  });

  it("removes the ids in its order; undo adds them back and restores the order", async () => {
    const t = setup({
      list_collection_asset_order: [5, 1, 2], remove_assets_from_collection: null, add_assets_to_collection: 1,
      set_collection_asset_order: null, list_collections: [], count_assets: 0,
    });
    t.store.set((s) => ({ view: { ...s.view, mode: "collection", activeCollectionId: 3, selection: [1, 9] } }));
    const reload = t.store.get().reloadCounter;
    await t.actions.removeFromCollection([1, 9]);
    expect(t.cmds("remove_assets_from_collection")).toEqual([{ nodeId: 3, assetIds: [1] }]);
    expect(t.statuses).toEqual(["1 Medium aus Sammlung entfernt"]);
    expect(t.store.get().view.selection).toEqual([]);
    expect(t.store.get().reloadCounter).toBe(reload + 1);
    await t.history.undo();
    expect(t.cmds("add_assets_to_collection")).toEqual([{ nodeId: 3, assetIds: [1] }]);
    expect(t.cmds("set_collection_asset_order")).toEqual([{ nodeId: 3, assetIds: [5, 1, 2] }]);
  });
});

describe("current medium", () => {
  it("marks it in the grid when the view lists it", async () => {
    const t = setup({ list_asset_ids: [3, 4, 5] });
    t.store.set((s) => ({ view: { ...s.view, currentAsset: 5 } }));
    await t.actions.showCurrentMedium();
    expect([t.store.get().view.focusedIndex, t.store.get().view.anchor, t.store.get().revealCounter]).toEqual([2, 2, 1]);
    expect(t.statuses).toEqual(["Aktuelles Medium im Raster markiert."]);
  });

  it.each([
    ["no current medium", null, null, {}, texts.noCurrent],
    ["gone from the catalogue", 7, null, {}, texts.currentGone],
    ["time tab without a date", 7, { id: 7, filename: "a", path: "/x/a" }, { tab: "time" }, texts.currentNoDate],
    ["places tab without a place", 7, { id: 7, filename: "a", path: "/x/a" }, { tab: "places" }, texts.currentNoPlace],
  ] as const)("%s", async (_, current, record, patch, text) => {
    const t = setup({ list_asset_ids: [1], asset_data: record });
    t.store.set((s) => ({ view: { ...s.view, currentAsset: current, ...patch } }));
    await t.actions.showCurrentMedium();
    expect(t.statuses).toEqual([text]);
  });

  it("brings the time tab to its day, and the places tab to its place", async () => {
    const captured = new Date(2024, 2, 5, 12).getTime() / 1000;
    const t = setup({ list_asset_ids: [1], asset_data: { id: 7, filename: "a", path: "/x/a", captured_at: captured, location_name: "Berlin, Deutschland, Europa" } });
    t.store.set((s) => ({ view: { ...s.view, currentAsset: 7, tab: "time" } }));
    await t.actions.showCurrentMedium();
    expect([t.store.get().view.activeTimeKey, t.store.get().view.selection, t.store.get().assetToReveal]).toEqual(["2024-03-05", [7], 7]);
    t.store.set((s) => ({ view: { ...s.view, tab: "places" } }));
    await t.actions.showCurrentMedium();
    expect(t.store.get().view.activeLocationKey).toBe("place:deutschland › berlin");
    expect(t.statuses).toEqual(["Aktuelles Medium im Zeitraster angezeigt.", "Aktuelles Medium im Ortsraster angezeigt."]);
  });

  it.each([
    [{ location_name: "Berlin, Deutschland, Europa" }, "place:deutschland › berlin"],
    [{ location_address: "Europa › Österreich › Wien" }, "place:Österreich › wien"],
    [{ location_address: "Hauptstr. 1, 10115 Berlin" }, "place:10115 berlin"],
    [{ location_address: "  " }, null],
  ])("place key of %j", (a, key) => expect(placeKeyOf(a)).toBe(key));
});

describe("rating, keywords and rotation", () => {
  it("rates the current asset once, skips an unchanged rating and undoes to the old one", async () => {
    let rating = 0;
    const t = setup({ asset_data: () => ({ id: 7, rating }), set_rating: (a: Record<string, unknown>) => void (rating = a.rating as number) });
    t.store.set((s) => ({ view: { ...s.view, currentAsset: 7 } }));
    await t.actions.setRating(3);
    expect(t.cmds("set_rating")).toEqual([{ id: 7, rating: 3 }]);
    expect(last(t.statuses)).toBe("Bewertung geändert: 0 → 3");
    await t.actions.setRating(3);
    expect(t.cmds("set_rating")).toHaveLength(1);
    await t.history.undo();
    expect(rating).toBe(0);
    expect(last(t.statuses)).toBe("Rückgängig: Bewertung geändert: 0 → 3");
  });

  it("rates the whole selection when the current asset is among several", async () => {
    const t = setup({ asset_data: (a: Record<string, unknown>) => (a.id === 2 ? null : { id: a.id, rating: a.id === 3 ? 5 : 1 }), set_rating: null });
    t.store.set((s) => ({ view: { ...s.view, currentAsset: 1, selection: [1, 2, 3, 4] } }));
    await t.actions.setRating(5);
    expect(t.cmds("set_rating").map((a) => a.id)).toEqual([1, 4]);
    expect(last(t.statuses)).toBe("Bewertung für 2 Dateien geändert");
  });

  it.each([
    ["a, b", "a, c", { assetIds: [5], previous: "b", replacement: "c" }, "Schlagwort geändert: 1 Medium"],
    ["a; b", "a", { assetIds: [5], previous: "b", replacement: "" }, "Schlagworte entfernt: 1 Medium"],
    ["a", "a\nB, b, c", { assetIds: [5], previous: "", replacement: "B, c" }, "Schlagworte ergänzt: 1 Medium"],
    ["a, b", "c, d", null, texts.tagRemoveAndAdd],
    ["a, B", "b ,A", null, texts.noTagChange],
  ])("changing %j to %j", async (before, after, sent, text) => {
    const t = setup({ asset_keyword_snapshots: [{ asset_id: 5 }], modify_asset_keywords: null, restore_asset_keyword_snapshots: null });
    await t.actions.changeKeywords(5, before, after);
    expect(t.cmds("modify_asset_keywords")).toEqual(sent ? [sent] : []);
    expect(last(t.statuses)).toBe(text);
    if (!sent) return;
    await t.history.undo();
    expect(t.cmds("restore_asset_keyword_snapshots")).toEqual([{ snapshots: [{ asset_id: 5 }] }]);
  });

  it("rotates one after another under the overlay and stops at the first failure", async () => {
    let seen: (string | null)[] = [];
    const t = setup({ rotate_asset: (a: Record<string, unknown>) => (a.id === 2 ? new Error("kaputt") : null) });
    t.store.subscribe(() => (seen = [...seen, t.store.get().busyText]));
    await t.actions.rotate([1], "right");
    expect(seen).toContain("Bild wird gedreht");
    expect(last(t.statuses)).toBe("1 Bild gedreht");
    await t.actions.rotate([1, 2, 3], "left");
    expect(t.cmds("rotate_asset").map((a) => a.id)).toEqual([1, 1, 2]);
    expect(last(t.statuses)).toBe("kaputt");
    expect(t.store.get().busyText).toBeNull();
  });

  it("refuses an address the core did not keep", async () => {
    const t = setup({ set_asset_location_addresses: null, asset_data: { id: 4, location_address: "Alt" }, list_manual_locations: [], list_location_buckets: [] });
    await expect(t.actions.setAddress(4, "Neu")).rejects.toBe(texts.addressNotSaved);
    expect(last(t.statuses)).toBe(texts.addressNotSaved);
  });

  it("copies the focused file and says when there is none", async () => {
    const t = setup({ list_assets: [{ id: 9, extension: "mp3" }], copy_asset_file: null });
    await t.actions.copyFile();
    expect(last(t.statuses)).toBe(texts.nothingToCopy);
    t.store.set((s) => ({ view: { ...s.view, focusedIndex: 0 } }));
    await t.actions.copyFile();
    expect(t.cmds("copy_asset_file")).toEqual([{ id: 9 }]);
    expect(last(t.statuses)).toBe("Audio kopiert");
  });
});
