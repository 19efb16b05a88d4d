// Drops of grid assets: adding to a collection with its undo, the file move with its conflict
// questions and summary, and the own order of a collection.
import { describe, expect, it } from "vitest";
import { makeClient } from "../api/client";
import type { ResolvedFolderMove } from "../api/types";
import { mergedOrderText, subcollectionOrderText } from "./dragTargets";
import { dropAssets, moveExternalFilesIntoFolder, type DropDeps } from "./dropActions";
import { createMainStore } from "./mainState";
import { UndoHistory } from "./undo";
import { collection } from "../testing/records";

const last = (xs: string[]) => xs[xs.length - 1];

type Reply = unknown | ((args: Record<string, unknown>) => unknown);

const refreshReplies: Record<string, Reply> = {
  catalog_info: { name: "Hauptkatalog", path: "/c", saved_path: null },
  catalog_stats: { asset_count: 3, collection_count: 0, total_bytes: 0, total_duration_seconds: 0 },
  catalog_cleanup: { assetIds: [], errors: [] },
  catalog_navigation: { nodes: [], folders: [], collection_asset_count: 0 },
  list_manual_locations: [],
  list_collections: [{ id: 3, name: "Reisen", parent_id: null }],
  count_assets: 2,
};

function setup(replies: Record<string, Reply>) {
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  const client = makeClient(async <T,>(cmd: string, args: Record<string, unknown> = {}) => {
    calls.push({ cmd, args });
    const all = { ...refreshReplies, ...replies };
    if (!(cmd in all)) throw `Befehl noch nicht verfügbar: ${cmd}`;
    const r = all[cmd];
    return (typeof r === "function" ? (r as (a: Record<string, unknown>) => unknown)(args) : r) as T;
  });
  const store = createMainStore();
  store.set({ nodes: [collection(3, "Reisen")] });
  const statuses: string[] = [];
  const messages: string[] = [];
  const history = new UndoHistory((t) => statuses.push(t));
  const deps: DropDeps = {
    client, store, history, storage: null,
    showStatus: (t) => statuses.push(t),
    showMessage: (t) => {
      statuses.push(t);
      messages.push(t);
    },
    nextFrame: async () => {},
  };
  const sent = (cmd: string) => calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  return { deps, store, statuses, messages, history, sent };
}

describe("drop onto a collection", () => {
  it("the reply decides the count; undo removes only the ids that were not reachable before", async () => {
    const t = setup({ list_asset_ids: [2], add_assets_to_collection: 2, remove_assets_from_collection: null });
    await dropAssets(t.deps, [1, 2, 3], { kind: "collection", collectionId: 3 });
    expect(t.sent("list_asset_ids")[0]).toMatchObject({ collectionId: 3, collectionAll: false, includeSubfolders: true, assetIds: null });
    expect(last(t.statuses)).toBe("2 Medien zu „Reisen“ hinzugefügt");
    await t.history.undo();
    expect(t.sent("remove_assets_from_collection")).toEqual([{ nodeId: 3, assetIds: [1, 3] }]);
    expect(last(t.statuses)).toBe("Rückgängig: 2 Medien zu „Reisen“ hinzugefügt");
  });

  it("assets already there give no undo entry and say so", async () => {
    const t = setup({ list_asset_ids: [1, 2], add_assets_to_collection: 0 });
    await dropAssets(t.deps, [1, 2], { kind: "collection", collectionId: 3 });
    expect(t.statuses).toEqual(["Die Medien sind bereits in „Reisen“"]);
    await t.history.undo();
    expect(last(t.statuses)).toBe("Nichts rückgängig zu machen");
  });

  it("a failure shows its text in the status line", async () => {
    const t = setup({ list_asset_ids: [] });
    await dropAssets(t.deps, [1], { kind: "collection", collectionId: 3 });
    expect(t.statuses).toEqual(["Befehl noch nicht verfügbar: add_assets_to_collection"]);
    expect(t.messages).toEqual([]);
  });

  it("no target does nothing", async () => {
    const t = setup({});
    await dropAssets(t.deps, [1], null);
    expect(t.statuses).toEqual([]);
    expect(t.store.get().confirm).toBeNull();
  });
});

const moveOf = (id: number, replaced = false): ResolvedFolderMove => ({
  conflict: false, source: `/a/${id}.jpg`, destination: `/z/${id}.jpg`, moved: { asset_id: id, old_path: `/a/${id}.jpg`, new_path: `/z/${id}.jpg` }, replaced,
});
const conflictOf = (id: number): ResolvedFolderMove => ({ conflict: true, source: `/a/${id}.jpg`, destination: `/z/${id}.jpg`, moved: null, replaced: false });

/** Answers every conflict question the moment it is asked. */
function answer(t: ReturnType<typeof setup>, pick: "confirm" | "alternate" | "extra" | "cancel", all = false) {
  const asked: string[] = [];
  t.store.subscribe(() => {
    const c = t.store.get().confirm;
    if (!c) return;
    asked.push(c.message.split("\n")[0]);
    t.store.set({ confirm: null });
    if (all) c.onApplyToAll?.(true);
    ({ confirm: c.onConfirm, alternate: c.onAlternate, extra: c.onExtra, cancel: c.onCancel })[pick]?.();
  });
  return asked;
}

describe("drop onto a folder", () => {
  it("asks once with the box ticked, then moves, selects the moved files and shows the folder", async () => {
    const t = setup({
      move_file_to_folder_resolved: (a: Record<string, unknown>) =>
        a.action === "ask" && a.assetId !== 1 ? conflictOf(a.assetId as number) : moveOf(a.assetId as number),
      move_asset_files: [],
    });
    t.store.set((s) => ({ view: { ...s.view, selection: [1, 2, 3, 9] } }));
    const asked = answer(t, "confirm", true);
    await dropAssets(t.deps, [1, 2, 2, 3], { kind: "folder", folderPath: "/z" });
    expect(asked).toEqual(["Datei 2 von 3"]);
    expect(t.sent("move_file_to_folder_resolved").map((a) => `${a.assetId}:${a.action}`)).toEqual(["1:ask", "2:ask", "2:keep_both", "3:ask", "3:keep_both"]);
    expect(last(t.statuses)).toBe("3 verschoben · 0 übersprungen");
    const v = t.store.get().view;
    expect([v.selection, v.activeFolderPath, v.tab]).toEqual([[1, 2, 3], "/z", "folders"]);
    await t.history.undo();
    expect(t.sent("move_asset_files")[0].moves).toEqual([1, 2, 3].map((id) => ({ asset_id: id, old_path: `/z/${id}.jpg`, new_path: `/a/${id}.jpg` })));
  });

  it.each([
    ["skip counts as skipped", "alternate", "0 verschoben · 1 übersprungen"],
    ["cancel ends the move", "cancel", "0 verschoben · 0 übersprungen · abgebrochen"],
  ] as const)("%s", async (_label, pick, summary) => {
    const t = setup({
      move_file_to_folder_resolved: (a: Record<string, unknown>) => (a.action === "ask" ? conflictOf(1) : { ...conflictOf(1), conflict: false }),
    });
    answer(t, pick);
    await dropAssets(t.deps, [1], { kind: "folder", folderPath: "/z" });
    expect(last(t.statuses)).toBe(summary);
    expect(t.store.get().view.activeFolderPath).toBeNull();
  });

  it("a question that replaces the conflict question ends the move as a cancel", async () => {
    const t = setup({ move_file_to_folder_resolved: conflictOf(1) });
    const off = t.store.subscribe(() => {
      if (t.store.get().confirm?.title !== "Datei im Ziel bereits vorhanden") return;
      off();
      t.store.set({ confirm: { title: "Anderes", message: "", confirmLabel: "OK", onConfirm: () => {} } });
    });
    await dropAssets(t.deps, [1, 2], { kind: "folder", folderPath: "/z" });
    expect(last(t.statuses)).toBe("0 verschoben · 0 übersprungen · abgebrochen");
  });

  it("a replacement empties the history and says it cannot be undone", async () => {
    const t = setup({ move_file_to_folder_resolved: (a: Record<string, unknown>) => (a.action === "ask" ? conflictOf(1) : moveOf(1, true)) });
    t.history.push({ label: "Alt", undo: () => {}, redo: () => {} });
    answer(t, "extra");
    await dropAssets(t.deps, [1], { kind: "folder", folderPath: "/z" });
    expect(t.sent("move_file_to_folder_resolved").map((a) => a.action)).toEqual(["ask", "replace"]);
    expect(last(t.statuses)).toBe("1 verschoben · 0 übersprungen · Ersetzen nicht rückgängig möglich");
    await t.history.undo();
    expect(last(t.statuses)).toBe("Nichts rückgängig zu machen");
  });

  it("a failure stops the loop and reports what was done", async () => {
    const t = setup({
      move_file_to_folder_resolved: (a: Record<string, unknown>) => {
        if (a.assetId === 2) throw "Zielordner nicht beschreibbar";
        return moveOf(a.assetId as number);
      },
    });
    await dropAssets(t.deps, [1, 2, 3], { kind: "folder", folderPath: "/z" });
    expect(t.sent("move_file_to_folder_resolved")).toHaveLength(2);
    expect(t.messages).toEqual([
      "Zielordner nicht beschreibbar\n\n1 verschoben · 0 übersprungen · mit Fehler beendet\nBereits verschobene Dateien bleiben am Ziel.",
    ]);
  });
});

describe("drop onto a card: own order", () => {
  it("in a collection sorted by name the shown order is stored first, then the assets move", async () => {
    const t = setup({
      list_collection_asset_order: [5, 6, 7],
      list_asset_ids: [7, 6, 5],
      set_collection_asset_order: null,
      reorder_assets: null,
    });
    t.store.set((s) => ({ view: { ...s.view, mode: "collection", activeCollectionId: 3, sort: "name_asc", includeCollectionSubfolders: true } }));
    await dropAssets(t.deps, [5], { kind: "asset", assetId: 7, placeAfter: true });
    expect(t.sent("list_asset_ids")[0]).toMatchObject({ collectionId: 3, includeSubfolders: false, sortOrder: "name_asc" });
    expect(t.sent("set_collection_asset_order")[0]).toEqual({ nodeId: 3, assetIds: [7, 6, 5] });
    expect(t.sent("reorder_assets")).toEqual([{ nodeId: 3, assetIds: [5], targetAssetId: 7, placeAfter: true }]);
    const v = t.store.get().view;
    // The switch is the user's: a reorder never turns it off.
    expect([v.sort, v.includeCollectionSubfolders]).toEqual(["manual", true]);
    expect(last(t.statuses)).toBe("Reihenfolge gespeichert");
  });

  it("in a folder shown by date the shown order goes along; the moved assets become the selection", async () => {
    const t = setup({ list_folder_asset_order: [5, 6, 7], list_asset_ids: [7, 5, 6], reorder_folder_assets: null, set_folder_asset_order: null });
    t.store.set((s) => ({ view: { ...s.view, activeFolderPath: "/m", includeSubfolders: false, sort: "captured_desc" } }));
    await dropAssets(t.deps, [6, 5], { kind: "asset", assetId: 7, placeAfter: false });
    expect(t.sent("reorder_folder_assets")).toEqual([
      { folderPath: "/m", assetIds: [6, 5], targetAssetId: 7, placeAfter: false, includeSubfolders: false, initialOrder: [7, 5, 6] },
    ]);
    const s = t.store.get();
    expect([s.view.sort, s.view.selection, s.view.currentAsset, s.assetToReveal]).toEqual(["manual", [6, 5], 6, 6]);
    expect(last(t.statuses)).toBe("Eigene Reihenfolge gespeichert");
    await t.history.undo();
    expect(t.sent("set_folder_asset_order")).toEqual([{ folderPath: "/m", assetIds: [5, 6, 7] }]);
  });

  it("a subcollection's member dropped at the drop says why and changes nothing", async () => {
    const t = setup({ list_collection_asset_order: [5, 6], reorder_assets: null });
    t.store.set((s) => ({ view: { ...s.view, mode: "collection", activeCollectionId: 3, sort: "manual", includeCollectionSubfolders: true } }));
    await dropAssets(t.deps, [5], { kind: "asset", assetId: 9, placeAfter: false });
    await dropAssets(t.deps, [9], { kind: "asset", assetId: 5, placeAfter: false });
    expect(t.sent("reorder_assets")).toEqual([]);
    expect(t.statuses).toEqual([subcollectionOrderText, subcollectionOrderText]);
    await dropAssets(t.deps, [5], { kind: "refused", reason: mergedOrderText });
    expect(last(t.statuses)).toBe(mergedOrderText);
  });

  it("in a folder a failure is shown as message", async () => {
    const t = setup({});
    t.store.set((s) => ({ view: { ...s.view, activeFolderPath: "/m" } }));
    await dropAssets(t.deps, [5], { kind: "asset", assetId: 7, placeAfter: false });
    expect(t.messages).toEqual(["Befehl noch nicht verfügbar: list_folder_asset_order"]);
  });
});

describe("files from the file manager", () => {
  it("are confirmed, moved by path one by one, keep no undo entry and start the thumbnails", async () => {
    const moved = (p: string) => ({ conflict: false, source: p, destination: `/m/Reisen/${p.split("/").pop()}`, moved: { asset_id: 9, old_path: p, new_path: "x" }, replaced: false });
    const t = setup({ move_file_to_folder_resolved: (a: Record<string, unknown>) => moved(a.sourcePath as string), start_thumbnail_backfill: null });
    moveExternalFilesIntoFolder(t.deps, ["/d/a.jpg", "/d/b.jpg", "/d/a.jpg"], "/m/Reisen", "Reisen");
    const ask = t.store.get().confirm!;
    expect([ask.title, ask.confirmLabel, ask.danger]).toEqual(["Dateien in Ordner verschieben", "Verschieben und importieren", true]);
    expect(ask.message).toBe(
      "2 Dateien werden im Dateimanager nach „Reisen“ verschoben und anschließend in den Katalog aufgenommen. Bei gleichnamigen Zieldateien wählen Sie Überspringen, Ersetzen oder Beide behalten.",
    );
    ask.onConfirm();
    await new Promise((r) => setTimeout(r, 10));
    expect(t.sent("move_file_to_folder_resolved")).toEqual([
      { assetId: null, sourcePath: "/d/a.jpg", targetFolder: "/m/Reisen", action: "ask" },
      { assetId: null, sourcePath: "/d/b.jpg", targetFolder: "/m/Reisen", action: "ask" },
    ]);
    expect(t.sent("start_thumbnail_backfill")).toHaveLength(1);
    expect(t.store.get().view.activeFolderPath).toBe("/m/Reisen");
    await t.history.undo();
    expect(last(t.statuses)).toBe("Nichts rückgängig zu machen");
  });
});
