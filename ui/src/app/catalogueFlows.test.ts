// The catalogue flows against a scripted core: questions asked, commands sent and texts shown.
import { describe, expect, it } from "vitest";
import { makeClient } from "../api/client";
import { addedText, catalogueStem, catalogueSwitchBlocker, createCatalogueFlows, thumbnailCacheText } from "./catalogueFlows";
import { createMainStore, idleViewWork, type ViewWork } from "./mainState";
import { UndoHistory } from "./undo";

type Reply = unknown | ((args: Record<string, unknown>) => unknown);
const tick = () => new Promise((r) => setTimeout(r, 0));

function setup(replies: Record<string, Reply> = {}) {
  const calls: string[] = [];
  const client = makeClient(async <T,>(cmd: string, args: Record<string, unknown> = {}) => {
    calls.push(cmd);
    const r = replies[cmd] ?? null;
    const v = typeof r === "function" ? await (r as (a: Record<string, unknown>) => unknown)(args) : r;
    if (v instanceof Error) throw v.message;
    return v as T;
  });
  const store = createMainStore();
  const statuses: string[] = [];
  const messages: string[] = [];
  const history = new UndoHistory((t) => statuses.push(t));
  let closed = 0;
  let moving = false;
  const flows = createCatalogueFlows({
    client, store, history, session: null, mac: false,
    showStatus: (t) => statuses.push(t),
    showMessage: (t) => messages.push(t),
    refresh: async () => void calls.push("refresh"),
    switchBlocker: () => null,
    movingFiles: () => moving,
    closeWindow: async () => void closed++,
  });
  /** Answers the open confirm dialog as its buttons would. */
  const answer = async (button: "confirm" | "alternate" | "cancel") => {
    await tick();
    const c = store.get().confirm!;
    expect(c).not.toBeNull();
    store.set({ confirm: null });
    if (button === "confirm") c.onConfirm();
    else if (button === "alternate") c.onAlternate!();
    else c.onCancel!();
    await tick();
  };
  return { store, flows, calls, statuses, messages, history, answer, closed: () => closed, setMoving: (v: boolean) => (moving = v) };
}

describe("catalogue texts", () => {
  it.each([
    ["/x/Archiv.DB", "Archiv"],
    ["/k/Reise\\2024.sqlite3", "Reise\\2024"],
    ["/x/.db", "unbekannt"],
    [null, "unbekannt"],
    ["/x/a.b.sqlite", "a.b"],
  ])("stem of %j is %j", (path, stem) => expect(catalogueStem(path)).toBe(stem));

  it("names only the non-zero thumbnail parts and the collections when there are some", () => {
    expect(thumbnailCacheText({ thumbnail_cache: { available: 1202, reused: 1200, missing: 0, invalid: 2 } })).toBe(
      " · 1.200 Thumbs übernommen · 2 Thumb-Verweise sind ungültig und werden neu erzeugt",
    );
    expect(thumbnailCacheText({ thumbnail_cache: { available: 0, reused: 0, missing: 0, invalid: 0 } })).toBe("");
    expect(addedText({ assets: 1, collections: 0, path: "/a/Archiv.DB", backup_path: null, thumbnail_cache: null, notice: null })).toBe("1 Datei aus Katalog „Archiv“ hinzugefügt");
    expect(addedText({ assets: 3, collections: 1, path: "/a/b.db", backup_path: null, thumbnail_cache: null, notice: null })).toBe("3 Dateien aus Katalog „b“ hinzugefügt · 1 Sammlung");
    // What the core says of entries it left out reaches the status line.
    const notice = "2 Einträge des gewählten Katalogs nennen Dateien außerhalb seiner Quellordner und wurden nicht übernommen.";
    expect(addedText({ assets: 1, collections: 0, path: "/a/b.db", backup_path: null, thumbnail_cache: null, notice })).toBe(
      `1 Datei aus Katalog „b“ hinzugefügt · ${notice}`,
    );
  });
});

describe("catalogue flows", () => {
  it("saves after the question and keeps quiet when the file dialog was cancelled", async () => {
    const t = setup({ save_catalog: { assets: 5, collections: 0 } });
    const run = t.flows.save();
    await tick();
    expect(t.store.get().confirm?.message).toBe(
      "Für „Hauptkatalog“ wird jetzt ein Speicherort gewählt. Danach wird dieser Katalog künftig dort gespeichert.",
    );
    await t.answer("confirm");
    await run;
    expect(t.statuses).toEqual(["Katalog gespeichert: 5 Medien, 0 Sammlungen"]);
    const c = setup({ save_catalog: new Error("Speichern abgebrochen") });
    const again = c.flows.save();
    await c.answer("confirm");
    await again;
    expect(c.statuses).toEqual([]);
  });

  it("refuses a blank name and switches after 'Nein' in order, emptying the undo history", async () => {
    const t = setup({ new_catalog: { assets: 0, collections: 0 } });
    await t.flows.newCatalogNamed("   ");
    expect(t.statuses).toEqual(["Der Katalogname darf nicht leer sein"]);
    t.history.push({ label: "x", undo: () => {}, redo: () => {} });
    t.store.set((s) => ({ view: { ...s.view, selection: [1, 2], activeFolderPath: "/a" } }));
    const run = t.flows.newCatalogNamed(" Reise ");
    await t.answer("alternate");
    await run;
    expect(t.calls).toEqual([
      "new_catalog", "refresh", "start_thumbnail_backfill", "thumbnail_progress", "start_metadata_backfill", "import_progress",
      "start_analysis_backfill", "analysis_progress",
    ]);
    expect(t.statuses[t.statuses.length - 1]).toBe("Neuer Katalog „Reise“ erstellt");
    expect(t.store.get().view.selection).toEqual([]);
    expect(t.store.get().view.activeFolderPath).toBeNull();
    await t.history.undo();
    expect(t.statuses[t.statuses.length - 1]).toBe("Nichts rückgängig zu machen");
  });

  it("ends silently when replacing with a cancelled save", async () => {
    const t = setup({ save_catalog: new Error("Speichern abgebrochen"), catalog_backup_status: { count: 1, catalog_name: "H", saved_path: null, backup_prefix: "p" } });
    const run = t.flows.replace();
    await t.answer("confirm");
    await run;
    expect(t.calls).not.toContain("replace_catalog");
    expect(t.statuses).toEqual([]);
  });

  it("asks once to prune four backups; keeping all asks no more, a save with backup asks again", async () => {
    const status = { count: 4, catalog_name: "Hauptkatalog", saved_path: null, backup_prefix: "hk-" };
    const t = setup({ catalog_backup_status: status, prune_catalog_backups_to_three: 3 });
    const check = t.flows.checkBackups();
    await tick();
    expect(t.store.get().confirm?.title).toBe("Sicherheitskopien: Hauptkatalog");
    await t.answer("cancel");
    await check;
    await t.flows.checkBackups();
    expect(t.store.get().confirm).toBeNull();
    const close = t.flows.closeRequested();
    await t.answer("confirm");
    await t.answer("confirm");
    await close;
    expect(t.statuses).toContain("Katalog „Hauptkatalog“: 3 Sicherheitskopien bleiben erhalten");
    expect(t.closed()).toBe(1);
  });

  it("keeps the window open on cancel and closes on 'Nein'", async () => {
    const t = setup();
    const first = t.flows.closeRequested();
    await t.answer("cancel");
    await first;
    expect(t.closed()).toBe(0);
    const second = t.flows.closeRequested();
    await t.answer("alternate");
    await second;
    expect(t.closed()).toBe(1);
    expect(t.calls).not.toContain("save_catalog");
  });

  it("auto-saves only with a saved path and never during other catalogue work", async () => {
    const t = setup();
    await t.flows.autoSaveTick();
    expect(t.statuses).toEqual(["Automatisches Speichern braucht zuerst einen Speicherort (Strg+S)."]);
    t.store.set({ savedPath: "/k/H.sqlite" });
    t.setMoving(true);
    await t.flows.autoSaveTick();
    expect(t.calls).toEqual([]);
    t.setMoving(false);
    await t.flows.autoSaveTick();
    expect(t.calls).toEqual(["save_catalog"]);
  });

  it("names the FFmpeg folder and ignores a cancelled choice", async () => {
    const t = setup({ select_ffmpeg_folder: "/opt/ff" });
    t.store.set({ missingTools: ["ffmpeg"] });
    await t.flows.selectFfmpegFolder();
    expect(t.messages[0]).toBe(
      "FFmpeg und FFprobe sind eingerichtet.\n\nSpeicherort: /opt/ff\n\nLassen Sie den ausgewählten Ordner an seinem Platz, damit Lumarko die Programme weiterhin findet.",
    );
    expect(t.store.get().missingTools).toEqual([]);
    const c = setup({ select_ffmpeg_folder: null });
    await c.flows.selectFfmpegFolder();
    expect(c.messages).toEqual([]);
  });
});

describe("the switch guard", () => {
  const effect = { name: "Schärfen", processed: 0, total: 1, filename: "a.jpg" };
  it.each<[string, Partial<ViewWork>, boolean, string | null]>([
    ["lets an idle view switch", {}, false, null],
    ["refuses while the cut editor exports", { mediaExport: true }, false, "Bitte den Medienexport vor dem Katalogwechsel abschließen lassen."],
    ["names the folder watch before the export", { mediaExport: true }, true, "Bitte das Umschalten der Ordnerüberwachung abwarten."],
    ["names the export before the effect queue", { mediaExport: true, effect }, false, "Bitte den Medienexport vor dem Katalogwechsel abschließen lassen."],
  ])("%s", (_, work, watchSwitching, text) => {
    expect(catalogueSwitchBlocker({ work: { ...idleViewWork, ...work } }, watchSwitching)).toBe(text);
  });
});
