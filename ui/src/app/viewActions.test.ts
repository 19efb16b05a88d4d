// Revealing an asset, the stale-reply rule of the view statistics, the collection reload and the selection undo.
import { describe, expect, it } from "vitest";
import { makeClient } from "../api/client";
import { createMainStore } from "./mainState";
import { UndoHistory } from "./undo";
import { changeSelection, collectionReload, loadTimeBuckets, loadViewStats, revealInView } from "./viewActions";

function core(replies: Record<string, unknown>, hold?: Promise<void>) {
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  const client = makeClient(async <T,>(cmd: string, args: Record<string, unknown> = {}) => {
    calls.push({ cmd, args });
    if (hold) await hold;
    const r = replies[cmd];
    if (r instanceof Error) throw r.message;
    return r as T;
  });
  return { calls, client };
}

describe("revealing", () => {
  it.each([
    ["the remembered asset", [4, 9, 7], 7, [], 2],
    ["else the first selected listed asset", [4, 9, 7], 99, [9, 4], 0],
    ["else no focus", [4, 9], 99, [1], null],
  ])("focuses %s", async (_, ids, reveal, selection, index) => {
    const { client, calls } = core({ list_asset_ids: ids });
    const store = createMainStore();
    store.set((s) => ({ assetToReveal: reveal, view: { ...s.view, selection } }));
    await revealInView(client, store, () => {});
    const s = store.get();
    expect([s.view.focusedIndex, s.totalCount, s.revealCounter, s.assetToReveal]).toEqual([index, ids.length, 1, null]);
    expect(calls[0].args).toMatchObject({ sortOrder: "captured_desc", maxResults: null, query: "" });
  });
});

describe("view statistics", () => {
  it("drops a reply for a view that changed meanwhile", async () => {
    let release = () => {};
    const { client } = core({ asset_stats: { count: 5, total_bytes: 1, total_duration_seconds: 0 } }, new Promise<void>((r) => (release = r)));
    const store = createMainStore();
    const pending = loadViewStats(client, store, () => {});
    store.set((s) => ({ view: { ...s.view, activeFolderPath: "/anders" } }));
    release();
    await pending;
    expect(store.get().totalCount).toBe(0);
  });
});

describe("collections and time buckets", () => {
  it("reloads nodes and the count of all collections with subfolders", async () => {
    const { client, calls } = core({ list_collections: [{ id: 1, name: "A", parent_id: null }], count_assets: 12 });
    const store = createMainStore();
    await collectionReload(client, store, true);
    expect([store.get().nodes.length, store.get().collectionAssetCount, store.get().reloadCounter]).toEqual([1, 12, 1]);
    expect(calls.find((c) => c.cmd === "count_assets")!.args).toEqual({ query: "", collectionAll: true, includeSubfolders: true });
  });

  it("a failing time tree says so in the status line", async () => {
    const { client } = core({ list_time_buckets: new Error("database is locked") });
    const shown: string[] = [];
    await loadTimeBuckets(client, createMainStore(), (t) => shown.push(t));
    expect(shown).toEqual(["Zeitbaum konnte nicht geladen werden: database is locked"]);
  });
});

describe("selection with undo", () => {
  it("records a change, restores it, and records nothing for the same set", async () => {
    const shown: string[] = [];
    const store = createMainStore();
    const session = new Map<string, string>();
    const storage = { getItem: (k: string) => session.get(k) ?? null, setItem: (k: string, v: string) => void session.set(k, v), removeItem: (k: string) => void session.delete(k) };
    const history = new UndoHistory((t) => shown.push(t));
    changeSelection(store, storage, history, [3, 4], "Auswahl geändert", (t) => shown.push(t));
    changeSelection(store, storage, history, [4, 3]);
    expect(session.get("lumarko-selected-assets")).toBe("[3,4]");
    await history.undo();
    expect(store.get().view.selection).toEqual([]);
    expect(session.get("lumarko-selected-assets")).toBe("[]");
    expect(shown).toEqual(["Auswahl geändert", "Auswahl wiederhergestellt: 0 Medien", "Rückgängig: Auswahl geändert"]);
  });
});
