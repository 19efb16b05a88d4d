// Revealing an asset, the stale-reply rule of the view statistics, the collection reload and the selection undo.
import { describe, expect, it } from "vitest";
import { makeClient } from "../api/client";
import { createMainStore } from "./mainState";
import { UndoHistory } from "./undo";
import {
  activateCollections, changeSelection, clickSelection, collectionReload, dayKeyOf, deepestFolderFor, loadTimeBuckets, loadViewStats, revealInView,
  switchToFolders, switchToTime,
} from "./viewActions";
import { folder } from "../testing/records";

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
    const { client } = core({ asset_stats: { asset_count: 5, collection_count: 0, total_bytes: 1, total_duration_seconds: 0 } }, new Promise<void>((r) => (release = r)));
    const store = createMainStore();
    const pending = loadViewStats(client, store, () => {});
    store.set((s) => ({ view: { ...s.view, activeFolderPath: "/anders" } }));
    release();
    await pending;
    expect(store.get().totalCount).toBe(0);
  });

  // Two requests, the second after a reload; the replies arrive in either order.
  it.each([
    ["in order", [0, 1], [5, 7]],
    ["the reload's first", [1, 0], [7, 7]],
  ])("keeps the newest request's count when replies arrive %s", async (_, arrival, counts) => {
    const releases: (() => void)[] = [];
    let asked = 0;
    const client = makeClient(async <T,>() => {
      const count = asked++ === 0 ? 5 : 7;
      await new Promise<void>((r) => releases.push(r));
      return { asset_count: count, collection_count: 0, total_bytes: 0, total_duration_seconds: 0 } as T;
    });
    const store = createMainStore();
    const first = loadViewStats(client, store, () => {});
    store.set((s) => ({ reloadCounter: s.reloadCounter + 1 }));
    const second = loadViewStats(client, store, () => {});
    const seen: number[] = [];
    for (const i of arrival) {
      releases[i]();
      await (i === 0 ? first : second);
      seen.push(store.get().totalCount);
    }
    expect(seen).toEqual(counts);
  });
});

describe("view statistics of a view that cannot be counted", () => {
  it("show nothing and the error instead of the old count", async () => {
    const { client } = core({ asset_stats: new Error("Nach ort fehlt ein Suchwert") });
    const store = createMainStore();
    store.set({ totalCount: 33, viewStats: { asset_count: 33, collection_count: 0, total_bytes: 9, total_duration_seconds: 0 } });
    const shown: string[] = [];
    await loadViewStats(client, store, (t) => shown.push(t));
    expect([store.get().totalCount, store.get().viewStats, shown]).toEqual([0, null, ["Nach ort fehlt ein Suchwert"]]);
  });
});

describe("selection clicks of the grid", () => {
  const listed = [10, 11, 12, 13, 14, 15].map((id) => ({ id }));
  const setup = (patch: Record<string, unknown> = {}) => {
    const { client, calls } = core({ list_assets: listed.slice(1, 5) });
    const store = createMainStore();
    store.set((s) => ({ view: { ...s.view, selection: [11], anchor: 1, ...patch } }));
    const shown: string[] = [];
    const history = new UndoHistory((t) => shown.push(t));
    return { client, calls, store, history, shown };
  };

  it("a range lists the span from the anchor and adds it, recorded for undo", async () => {
    const { client, calls, store, history, shown } = setup();
    await clickSelection(client, store, null, history, { id: 14, index: 4, mode: "range" }, () => {});
    expect(calls.map((c) => [c.cmd, c.args.offset, c.args.limit])).toEqual([["list_assets", 1, 4]]);
    expect([store.get().view.selection, store.get().view.anchor, store.get().view.focusedIndex]).toEqual([[11, 12, 13, 14], 1, 4]);
    expect(shown).toEqual(["Auswahl geändert"]);
    await history.undo();
    expect(store.get().view.selection).toEqual([11]);
  });

  it("a range upwards from the anchor lists from the clicked card", async () => {
    const { client, calls, store, history } = setup({ anchor: 4 });
    await clickSelection(client, store, null, history, { id: 11, index: 1, mode: "range" }, () => {});
    expect([calls[0].args.offset, calls[0].args.limit]).toEqual([1, 4]);
  });

  it("a view that changed while the range was listed keeps its selection", async () => {
    let release = () => {};
    const { client } = core({ list_assets: listed }, new Promise<void>((r) => (release = r)));
    const store = createMainStore();
    store.set((s) => ({ view: { ...s.view, selection: [11], anchor: 1 } }));
    const pending = clickSelection(client, store, null, new UndoHistory(() => {}), { id: 14, index: 4, mode: "range" }, () => {});
    store.set((s) => ({ view: { ...s.view, activeFolderPath: "/anders", selection: [] } }));
    release();
    await pending;
    expect(store.get().view.selection).toEqual([]);
  });

  it("a toggle that changes nothing records nothing; the places tab asks for no range", async () => {
    const { client, calls, store, history, shown } = setup({ tab: "places" });
    await clickSelection(client, store, null, history, { id: 11, index: 1, mode: "range" }, () => {});
    expect([calls, store.get().view.selection, shown]).toEqual([[], [11], []]);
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

describe("tab switches that carry an asset over", () => {
  it.each([
    ["/m/Reise/2024/a.jpg", "/m/Reise"],
    ["/m/Reise/a.jpg", "/m/Reise"],
    ["/m/Reisen/a.jpg", "/m"],
    ["/x/a.jpg", null],
  ])("deepest folder of %s", (path, folder) => {
    expect(deepestFolderFor(path, [{ path: "/m" }, { path: "/m/Reise" }, { path: "/m/Reise/2024/b" }])).toBe(folder);
  });

  it("the day key is the written date of capture, else the local date of modification", () => {
    const late = Date.UTC(2024, 1, 29, 23, 59, 59) / 1000;
    const localLate = new Date(2024, 1, 29, 23, 59, 59).getTime() / 1000;
    expect([dayKeyOf({ captured_at: late }), dayKeyOf({ captured_at: null, modified_at: localLate }), dayKeyOf({})]).toEqual(["2024-02-29", "2024-02-29", null]);
  });

  it("to folders: shows the current asset's folder and reveals it", async () => {
    const { client } = core({ asset_data: { id: 5, path: "/m/Reise/a.jpg" } });
    const store = createMainStore();
    store.set((s) => ({ folders: [folder("/m"), folder("/m/Reise")], view: { ...s.view, mode: "collection", currentAsset: 5 } }));
    await switchToFolders(client, store, null, () => {});
    expect([store.get().view.mode, store.get().view.tab, store.get().view.activeFolderPath, store.get().assetToReveal]).toEqual(["source", "folders", "/m/Reise", 5]);
  });

  it("to time from folders: the asset's day, the selection reduced to that day", async () => {
    const noon = new Date(2023, 0, 9, 12).getTime() / 1000;
    const { client, calls } = core({ asset_data: { id: 5, path: "/m/a.jpg", captured_at: noon }, list_asset_ids: [5, 6] });
    const store = createMainStore();
    store.set((s) => ({ view: { ...s.view, currentAsset: 5, selection: [5, 7, 6] } }));
    await switchToTime(client, store, null, () => {});
    const v = store.get().view;
    expect([v.tab, v.activeTimeKey, v.selection, v.sort]).toEqual(["time", "2023-01-09", [5, 6], "captured_asc"]);
    expect(calls.find((c) => c.args.timeKey)?.args).toMatchObject({ timeKey: "2023-01-09", sortOrder: "captured_asc" });
  });

  it("merges two collections in first-seen order and clears the selection", async () => {
    const orders: Record<number, number[]> = { 1: [3, 1], 2: [1, 9] };
    const client = makeClient(async <T,>(cmd: string, args: Record<string, unknown> = {}) => (cmd === "list_collection_asset_order" ? orders[args.nodeId as number] : null) as T);
    const store = createMainStore();
    store.set((s) => ({ view: { ...s.view, selection: [4] } }));
    await activateCollections(client, store, [1, 2], () => {});
    expect([store.get().view.mergedCollection, store.get().view.selection, store.get().view.mode]).toEqual([[3, 1, 9], [], "collection"]);
    await activateCollections(client, store, [1], () => {});
    expect(store.get().view.mergedCollection).toBeNull();
  });
});
