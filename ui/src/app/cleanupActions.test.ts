// The clean-up and missing-files searches against a scripted core: what they send, the view they
// leave behind, their status texts and how they exclude each other.
import { describe, expect, it } from "vitest";
import { makeClient } from "../api/client";
import { createCleanupActions, missingResultText } from "./cleanupActions";
import { createMainStore } from "./mainState";

type Reply = unknown | ((args: Record<string, unknown>) => unknown);

function setup(replies: Record<string, Reply>) {
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  const client = makeClient(async <T,>(cmd: string, args: Record<string, unknown> = {}) => {
    calls.push({ cmd, args });
    if (!(cmd in replies)) throw `Befehl noch nicht verfügbar: ${cmd}`;
    const r = replies[cmd];
    return (typeof r === "function" ? await (r as (a: Record<string, unknown>) => unknown)(args) : r) as T;
  });
  const store = createMainStore();
  const statuses: string[] = [];
  const messages: string[] = [];
  const listeners = new Map<string, (p: unknown) => void>();
  let closed = 0;
  const cleanup = createCleanupActions({
    client, store, session: null,
    showStatus: (t) => statuses.push(t),
    showMessage: (t) => messages.push(t),
    listen: async (event, cb) => {
      listeners.set(event, cb);
      return () => listeners.delete(event);
    },
    closePreferences: () => void closed++,
  });
  const emit = (event: string, p: unknown) => listeners.get(event)?.(p);
  return { store, cleanup, calls, statuses, messages, emit, closed: () => closed, listeners };
}

describe("clean-up searches", () => {
  it("shows the hits of the whole catalogue in the search tab, sorted by name, without filters or selection", async () => {
    const t = setup({ catalog_cleanup: { assetIds: [7, 3], errors: ["x.jpg: kaputt"] } });
    t.store.set((s) => ({
      searchInput: "urlaub", similarAnchor: 4,
      view: { ...s.view, query: "urlaub", selection: [1], mediaTypeMarks: { ...s.view.mediaTypeMarks, video: "filter" } },
    }));
    await t.cleanup.runCleanup("failures");
    const s = t.store.get();
    expect(t.calls).toEqual([{ cmd: "catalog_cleanup", args: { kind: "failures" } }]);
    expect([s.view.tab, s.view.searchResults, s.view.searchResultsTitle, s.view.sort, s.view.query, s.searchInput]).toEqual([
      "search", [7, 3], "Dateien mit Vorschaufehlern", "name_asc", "", "",
    ]);
    expect([s.view.selection, s.view.focusedIndex, s.view.mediaTypeMarks.video, s.similarAnchor, s.cleanupRunning]).toEqual([[], 0, "none", null, false]);
    expect(s.cleanupErrors).toEqual(["x.jpg: kaputt"]);
    expect(t.statuses).toEqual(["Prüfe den gesamten geöffneten Katalog …", "Dateien mit Vorschaufehlern: 2 Treffer im gesamten Katalog"]);
    expect(t.closed()).toBe(1);
  });

  it("clears an earlier error report, and a failure goes to the message dialog and leaves the view", async () => {
    const t = setup({ catalog_cleanup: { assetIds: [], errors: ["ignoriert"] } });
    t.store.set({ cleanupErrors: ["alt"] });
    await t.cleanup.runCleanup("empty");
    expect([t.store.get().cleanupErrors, t.store.get().view.focusedIndex]).toEqual([[], null]);
    expect(t.statuses[t.statuses.length - 1]).toBe("Leere Dateien (0 Byte): 0 Treffer im gesamten Katalog");

    const f = setup({});
    const before = f.store.get().view;
    await f.cleanup.runCleanup("no-preview");
    expect(f.messages).toEqual(["Befehl noch nicht verfügbar: catalog_cleanup"]);
    expect([f.store.get().view, f.store.get().cleanupRunning]).toEqual([before, false]);
  });
});

describe("missing-files search", () => {
  it("selects the missing files with the unavailable count from the progress events", async () => {
    const t: ReturnType<typeof setup> = setup({
      catalog_cleanup: { assetIds: [1, 2, 3], errors: [] },
      find_missing_assets: (args: Record<string, unknown>) => {
        expect(args).toEqual({ assetIds: [1, 2, 3], reportProgress: true });
        t.emit("missing-search-progress", { processed: 3, total: 3, missing: 1, unavailable: 2 });
        expect(t.store.get().work.missingSearch).toEqual({ processed: 3, total: 3, missing: 1, unavailable: 2 });
        return [2];
      },
    });
    await t.cleanup.runCleanup("missing");
    const s = t.store.get();
    expect([s.view.tab, s.view.searchResults, s.view.searchResultsTitle, s.view.selection, s.knownMissing]).toEqual([
      "search", [2], "Nicht mehr vorhandene Dateien", [2], [2],
    ]);
    expect(t.statuses[t.statuses.length - 1]).toBe("1 fehlende Datei ausgewählt · 2 Dateien wegen nicht erreichbarer Ordner/Volumes nicht geprüft");
    expect([s.work.missingSearch, s.cleanupRunning, t.listeners.size]).toEqual([null, false, 0]);
  });

  it("asks the listed assets for the view variant and stops when asked before the check", async () => {
    let release!: () => void;
    const t = setup({
      list_asset_ids: () => new Promise((r) => (release = () => r([5, 6]))),
      cancel_missing_search: null,
      find_missing_assets: [],
    });
    const run = t.cleanup.findMissingInView();
    await new Promise((r) => setTimeout(r, 0));
    // While it runs, the clean-up buttons' searches do nothing.
    await t.cleanup.runCleanup("empty");
    expect(t.calls.map((c) => c.cmd)).toEqual(["list_asset_ids"]);
    await t.cleanup.requestMissingCancel();
    release();
    await run;
    expect(t.statuses).toEqual(["Suche abgebrochen"]);
    expect(t.calls.some((c) => c.cmd === "find_missing_assets")).toBe(false);
    expect(t.store.get().work.missingSearch).toBeNull();
  });

  it.each([
    [0, 0, "Keine fehlenden Dateien gefunden"],
    [0, 2, "Keine fehlenden Dateien gefunden · 2 Dateien wegen nicht erreichbarer Ordner/Volumes nicht geprüft"],
    [3, 0, "3 fehlende Dateien ausgewählt"],
  ])("%i missing, %i unavailable: %s", (n, u, text) => expect(missingResultText(n, u)).toBe(text));
});
