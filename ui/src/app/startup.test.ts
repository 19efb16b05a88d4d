// The refresh sequence, the catalogue load with its retries and the job events of the main view.
import { describe, expect, it } from "vitest";
import { makeClient } from "../api/client";
import { createMainStore } from "./mainState";
import { folder } from "../testing/records";
import { catalogNameOf, loadCatalogAtStart, navigationChange, oneAtATime, previewFailureTexts, subscribeMainEvents, type StartDeps } from "./startup";

const idle = { running: false, cancelled: false, root: null, discovered: 0, processed: 0, imported: 0, skipped: 0, failed: 0, current_file: null, current_asset_id: null, unreadable_paths: [], message: "Bereit" };

function fakeCore(fail: (cmd: string, n: number) => string | null = () => null) {
  const calls: string[] = [];
  const counts = new Map<string, number>();
  const replies: Record<string, unknown> = {
    catalog_info: { name: "Hauptkatalog", path: "/d/catalog.sqlite3", saved_path: "/home/u/Reise 2024.SQLITE" },
    catalog_stats: { asset_count: 2, collection_count: 0, total_bytes: 9, total_duration_seconds: 0, navigation: { nodes: [], folders: [{ path: "/a" }], collection_asset_count: 0 } },
    catalog_cleanup: { assetIds: [4, 5], errors: [] },
    catalog_navigation: { nodes: [], folders: [{ path: "/a" }, { path: "/b" }], collection_asset_count: 0 },
    list_manual_locations: [{ name: "Zuhause", pinned: false }],
    thumbnail_progress: { ...idle, message: "t" },
    import_progress: { ...idle, message: "i" },
  };
  const call = async <T,>(cmd: string) => {
    calls.push(cmd);
    const n = (counts.get(cmd) ?? 0) + 1;
    counts.set(cmd, n);
    const error = fail(cmd, n);
    if (error) throw error;
    return (replies[cmd] ?? null) as T;
  };
  return { calls, client: makeClient(call) };
}

function deps(core: ReturnType<typeof fakeCore>) {
  const shown: string[] = [];
  const handlers = new Map<string, (e: { payload: unknown }) => void>();
  const store = createMainStore();
  const d: StartDeps = {
    client: core.client,
    store,
    listen: async (event, cb) => {
      handlers.set(event, cb as never);
      return () => handlers.delete(event);
    },
    showStatus: (t) => shown.push(`status:${t}`),
    showMessage: (t) => shown.push(`message:${t}`),
    sleep: async () => {},
  };
  return { d, shown, handlers, store };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe("catalogNameOf", () => {
  it.each([
    [{ name: "Hauptkatalog", saved_path: null }, "Hauptkatalog"],
    [{ name: "Hauptkatalog", saved_path: "/x/Reise.sqlite3" }, "Reise"],
    [{ name: "Hauptkatalog", saved_path: "/x/ Reise .SQLite" }, "Reise"],
    [{ name: "Hauptkatalog", saved_path: "/x/Archiv.db" }, "Archiv.db"],
    [{ name: "Hauptkatalog", saved_path: "/x/.sqlite" }, "Hauptkatalog"],
    [{ name: "Hauptkatalog", saved_path: "/x/a\\b.sqlite3" }, "a\\b"],
  ])("%j", (info, name) => expect(catalogNameOf(info)).toBe(name));
});

describe("loadCatalogAtStart", () => {
  it("runs the refresh sequence, then the thumbnail and metadata passes and their progress", async () => {
    const core = fakeCore();
    const { d, store, shown } = deps(core);
    expect(await loadCatalogAtStart(d)).toBe(true);
    await flush();
    expect(core.calls).toEqual([
      "catalog_info", "catalog_stats", "catalog_cleanup", "catalog_navigation", "list_manual_locations",
      "start_thumbnail_backfill", "thumbnail_progress", "start_metadata_backfill", "import_progress",
    ]);
    const s = store.get();
    expect([s.catalogName, s.previewFailures, s.folders.length, s.savedPlaces, s.reloadCounter]).toEqual(["Reise 2024", 2, 2, ["Zuhause"], 1]);
    expect([s.jobs.thumbnail?.message, s.jobs.import?.message]).toEqual(["t", "i"]);
    expect(shown).toEqual([]);
  });

  it.each([
    ["catalog_stats fails twice, then loads without a message", "catalog_stats", 2, true],
    ["start_metadata_backfill fails three times, then loads", "start_metadata_backfill", 3, true],
    ["catalog_info fails four times: the error is shown once", "catalog_info", 4, false],
  ])("%s", async (_, cmd, failures, loaded) => {
    const core = fakeCore((c, n) => (c === cmd && n <= failures ? "database is locked" : null));
    const { d, shown } = deps(core);
    expect(await loadCatalogAtStart(d)).toBe(loaded);
    expect(core.calls.filter((c) => c === "catalog_info").length).toBe(Math.min(failures + 1, 4));
    expect(shown).toEqual(loaded ? [] : ["message:Katalog konnte nicht geladen werden: database is locked"]);
    if (loaded) expect(core.calls).toContain("start_thumbnail_backfill");
  });

  it("a failing navigation reload is a message of its own and does not fail the load", async () => {
    const core = fakeCore((c) => (c === "catalog_navigation" ? "kaputt" : null));
    const { d, shown } = deps(core);
    expect(await loadCatalogAtStart(d)).toBe(true);
    await flush();
    expect(shown).toEqual(["message:Ordner und Sammlungen konnten nicht geladen werden: kaputt"]);
  });
});

describe("preview failures", () => {
  it.each([
    ["one text per id", { assetIds: [4, 9], errors: ["/m/a.png\nVipsForeignLoad: kein Bild", "/m/b.jpg\nVipsJpeg: Premature end"] },
      { 4: "VipsForeignLoad: kein Bild", 9: "VipsJpeg: Premature end" }],
    ["ids without their lines keep no text", { assetIds: [4, 9], errors: ["/m/a.png\nfehlt"] }, { 4: "", 9: "" }],
    ["none", null, {}],
  ])("%s", (_, reply, texts) => {
    expect(previewFailureTexts(reply)).toEqual(texts);
  });
});

describe("job events", () => {
  it.each([
    ["import-progress", { ...idle, imported: 2 }, ["catalog_info", "catalog_stats", "catalog_cleanup"], "import"],
    ["import-progress", { ...idle, running: true }, [], "import"],
    ["thumbnail-progress", idle, ["catalog_info", "catalog_stats", "catalog_cleanup", "start_analysis_backfill"], "thumbnail"],
    ["thumbnail-progress", { ...idle, cancelled: true }, ["catalog_info", "catalog_stats", "catalog_cleanup"], "thumbnail"],
    ["analysis-progress", idle, [], "analysis"],
    ["location-progress", idle, ["catalog_info", "catalog_stats", "catalog_cleanup"], "location"],
  ] as const)("%s %j", async (event, payload, calls, kind) => {
    const core = fakeCore();
    const { d, handlers, store } = deps(core);
    await subscribeMainEvents(d);
    handlers.get(event)!({ payload });
    await flush();
    expect(core.calls.filter((c) => !["catalog_navigation", "list_manual_locations"].includes(c))).toEqual(calls);
    expect(store.get().jobs[kind]).toEqual(payload);
  });

  it("an older copy announced after the import's end neither shows nor refreshes again", async () => {
    const core = fakeCore();
    const { d, handlers, store } = deps(core);
    await subscribeMainEvents(d);
    const end = { ...idle, root: "/m/A", discovered: 5, processed: 5, imported: 5 };
    handlers.get("import-progress")!({ payload: end });
    await flush();
    const refreshes = core.calls.length;
    handlers.get("import-progress")!({ payload: { ...idle, root: "/m/A", running: true, message: "Ordner wird durchsucht …" } });
    await flush();
    expect([store.get().jobs.import, core.calls.length]).toEqual([end, refreshes]);
  });
});

describe("oneAtATime", () => {
  it("runs at once, then once more after the open run however often it was asked meanwhile", async () => {
    const ends: (() => void)[] = [];
    const ask = oneAtATime(() => new Promise<void>((_, fail) => ends.push(() => fail("kaputt"))));
    ask();
    ask();
    ask();
    expect(ends.length).toBe(1);
    ends[0]();
    await flush();
    expect(ends.length).toBe(2);
    ends[1]();
    await flush();
    expect(ends.length).toBe(2);
    ask();
    expect(ends.length).toBe(3);
  });

  it("job ends during an open refresh are followed by one more refresh", async () => {
    const core = fakeCore();
    const { d, handlers } = deps(core);
    await subscribeMainEvents(d);
    handlers.get("import-progress")!({ payload: idle });
    handlers.get("catalog-changed")!({ payload: null });
    handlers.get("location-progress")!({ payload: idle });
    await flush();
    await flush();
    expect(core.calls.filter((c) => c === "catalog_info").length).toBe(2);
  });
});

describe("reload events", () => {
  it("a burst of ten audio analysis events reloads once; a watch error shows until the next update", async () => {
    const core = fakeCore();
    const { d, handlers, store } = deps(core);
    await subscribeMainEvents(d);
    for (let i = 0; i < 10; i++) handlers.get("audio-analysis-updated")!({ payload: null });
    await new Promise((r) => setTimeout(r, 150));
    expect(store.get().reloadCounter).toBe(1);
    handlers.get("folder-watch-error")!({ payload: { message: "Zu viele Ordner" } });
    expect(store.get().watchError).toBe("Zu viele Ordner");
    handlers.get("folder-watch-updated")!({ payload: { previews: true, ids: [] } });
    await flush();
    expect(store.get().watchError).toBeNull();
    expect(core.calls).toContain("start_thumbnail_backfill");
  });
});

describe("navigationChange", () => {
  const nodes = [{ id: 1, parent_id: null, name: "A", position: 0, asset_count: 2 }];
  const folders = [folder("/m", { asset_count: 2 })];
  const now = { nodes, folders, collectionAssetCount: 2 };
  it.each([
    ["nothing when every part is equal", { nodes: structuredClone(nodes), folders: structuredClone(folders), collectionAssetCount: 2 }, []],
    ["the folders alone", { nodes: structuredClone(nodes), folders: [{ ...folders[0], asset_count: 3 }], collectionAssetCount: 2 }, ["folders"]],
    ["nodes and count", { nodes: [{ ...nodes[0], name: "B" }], folders: structuredClone(folders), collectionAssetCount: 1 }, ["nodes", "collectionAssetCount"]],
  ])("changes %s", (_, next, keys) => {
    const out = navigationChange(now, next);
    expect(Object.keys(out)).toEqual(keys);
    for (const k of keys) expect(out[k as keyof typeof out]).toBe(next[k as keyof typeof next]);
  });
});
