import { describe, expect, it, vi } from "vitest";
import { makeClient } from "../api/client";
import { createAiStore } from "../ai/aiState";
import { createMainStore } from "../app/mainState";
import { workPanels } from "../app/progress";
import { busyQueueText, createEffectQueue } from "./effectQueue";
import { defaultPresets, newStep, type EffectPresetData } from "./presets";

type Rec = { id: number; filename: string; extension: string; width?: number; height?: number };

function setup(records: Rec[], opts: { viewer?: number | null; selection?: number[] } = {}) {
  const byId = new Map(records.map((r) => [r.id, r]));
  let next = 100;
  const calls: [string, Record<string, unknown>][] = [];
  let hold: Promise<void> | null = null;
  let holdOnly: string | null = null;
  const call = vi.fn(async (cmd: string, args: Record<string, unknown> = {}) => {
    calls.push([cmd, args]);
    if (hold && (holdOnly === null || cmd === holdOnly)) await hold;
    switch (cmd) {
      case "asset_data": return byId.get(args.id as number) ?? null;
      case "list_asset_ids": return [...byId.keys()];
      case "retouch_images_with_openai": {
        const id = next++;
        byId.set(id, { id, filename: `ki${id}.jpg`, extension: "jpg", width: 1536, height: 1024 });
        return { asset_id: id, width: 1536, height: 1024 };
      }
      case "scale_image_asset":
      case "convert_video_to_mp4": {
        const id = next++;
        byId.set(id, { id, filename: `out${id}.jpg`, extension: "jpg" });
        return { asset_id: id, width: args.width, height: args.height };
      }
      default: return null;
    }
  });
  const store = createMainStore();
  store.set((s) => ({ view: { ...s.view, selection: opts.selection ?? [] } }));
  const ai = createAiStore();
  const status: string[] = [];
  const q = createEffectQueue({
    client: makeClient(call as never), store, ai, storage: null, showStatus: (t) => status.push(t), showMessage: (t) => status.push(t),
    refresh: async () => {}, defaultModel: () => "gpt-image-2.5-sunburst", viewerAssetId: () => opts.viewer ?? null, showInViewer: () => {},
    select: (ids) => store.set((s) => ({ view: { ...s.view, selection: ids } })),
  });
  const idle = () => vi.waitFor(() => expect(q.working).toBe(false));
  return { q, calls, status, store, ai, idle, holdWith: (p: Promise<void> | null, only: string | null = null) => { hold = p; holdOnly = only; } };
}

const scale400: EffectPresetData = {
  id: "own", name: "Eigener Effekt", saveIntermediate: false, shortcut: "3", steps: [{ ...newStep("scale", "st"), mode: "width", width: 400 } as never],
};

describe("effect queue", () => {
  it("chains the AI result into the scale step and deletes the intermediate", async () => {
    const t = setup([{ id: 1, filename: "foto.jpg", extension: "jpg", width: 4000, height: 3000 }]);
    t.q.runPreset(1, defaultPresets()[0]);
    await t.idle();
    const cmds = t.calls.map(([c]) => c);
    expect(cmds).toContain("retouch_images_with_openai");
    expect(t.calls.find(([c]) => c === "scale_image_asset")![1]).toEqual({ assetId: 100, width: 2400, height: 1600 });
    expect(t.calls.find(([c]) => c === "discard_effect_intermediates")![1]).toEqual({ assetIds: [100], sourceAssetId: 1, finalAssetId: 101 });
    expect(t.status[t.status.length - 1]).toBe("Effekt „Bildschärfe.2400“: 1 fertig, 0 Fehler · out101.jpg · jetzt ausgewählt");
  });

  it("refuses the same preset for files already waiting or running, but queues another preset", async () => {
    const t = setup([{ id: 1, filename: "a.jpg", extension: "jpg", width: 1000, height: 1000 }]);
    let release = () => {};
    t.holdWith(new Promise<void>((r) => (release = r)));
    t.q.runPreset(1, scale400);
    t.q.runPreset(1, scale400);
    expect(t.status).toContain(busyQueueText);
    t.q.runPreset(1, { ...scale400, id: "other" });
    expect(t.status[t.status.length - 1]).toBe("1 Datei mit „Eigener Effekt“ hinten an die Effekt-Warteschlange angehängt.");
    t.holdWith(null);
    release();
    await t.idle();
    expect(t.calls.filter(([c]) => c === "scale_image_asset")).toHaveLength(2);
  });

  it("works on the viewed asset only when run from the viewer, else on the selection", async () => {
    const recs = [1, 2, 3].map((id) => ({ id, filename: `${id}.jpg`, extension: "jpg", width: 1000, height: 500 }));
    const t = setup(recs, { selection: [1, 2, 3], viewer: 2 });
    t.q.runPreset(2, scale400, true);
    await t.idle();
    expect(t.calls.filter(([c]) => c === "scale_image_asset").map(([, a]) => a)).toEqual([{ assetId: 2, width: 400, height: 200 }]);
    const u = setup(recs, { selection: [1, 2, 3] });
    u.q.runPreset(2, scale400);
    await u.idle();
    expect(u.calls.filter(([c]) => c === "scale_image_asset")).toHaveLength(3);
  });

  it("converts only the videos of an MP4 preset and reports the others as skipped", async () => {
    const recs: Rec[] = [
      ...[1, 2, 3].map((id) => ({ id, filename: `v${id}.mov`, extension: "mov" })),
      ...[4, 5].map((id) => ({ id, filename: `b${id}.jpg`, extension: "jpg" })),
    ];
    const t = setup(recs, { selection: [1, 2, 3, 4, 5] });
    t.q.runPreset(1, defaultPresets()[2]);
    await t.idle();
    expect(t.calls.filter(([c]) => c === "convert_video_to_mp4")).toHaveLength(3);
    expect(t.status[t.status.length - 1]).toBe("MP4-Konvertierung: 3 fertig, 0 Fehler; 2 andere Dateien übersprungen · 3 Ergebnisse jetzt ausgewählt");
  });

  it("puts the running file's share into the conversion bar; the count stays per file", async () => {
    const t = setup([1, 2].map((id) => ({ id, filename: `v${id}.mov`, extension: "mov" })), { selection: [1, 2] });
    let release = () => {};
    t.holdWith(new Promise<void>((r) => (release = r)), "convert_video_to_mp4");
    t.q.runPreset(1, defaultPresets()[2]);
    await vi.waitFor(() => expect(t.calls.filter(([c]) => c === "convert_video_to_mp4")).toHaveLength(1));
    const requestId = t.calls.find(([c]) => c === "convert_video_to_mp4")![1].requestId as string;
    t.q.conversionProgress({ request_id: "someone-else", progress: 0.9 });
    t.q.conversionProgress({ request_id: requestId, progress: null });
    expect(t.store.get().work.conversion?.share).toBeUndefined();
    t.q.conversionProgress({ request_id: requestId, progress: 0.4 });
    const panel = workPanels(t.store.get().work).find((x) => x.key === "conversion")!;
    expect([panel.value, panel.max, panel.detail]).toEqual([0.4, 2, "0 von 2 · v1.mov"]);
    t.holdWith(null);
    release();
    await t.idle();
  });

  it("stops before queuing when a step cannot run, with the reason in the failure dialog", () => {
    const t = setup([{ id: 1, filename: "a.jpg", extension: "jpg", width: 1000, height: 1000 }]);
    const ai = (model: string, size = "auto") => ({ ...scale400, steps: [{ ...newStep("ai"), instruction: "x", model, output: { size, quality: "high" } }] }) as EffectPresetData;
    t.q.runPreset(1, ai("dall-e"));
    expect(t.ai.get().effectFailure).toBe("Ungültiges Bildmodell im KI-Schritt: dall-e");
    t.q.runPreset(1, ai("gpt-image-1", "2048"));
    expect(t.ai.get().effectFailure).toContain("Feste Ausgabegrößen");
    t.q.runPreset(1, { ...scale400, steps: [newStep("mp4"), newStep("m4a")] });
    expect(t.ai.get().effectFailure).toBe("MP4- und M4A-Schritte benötigen jeweils eine eigene Vorlage ohne Bild-Effekte.");
    t.q.runPreset(1, { ...scale400, steps: [] });
    expect(t.status[t.status.length - 1]).toBe("Effekt „Eigener Effekt“ enthält keinen Schritt");
    expect(t.calls).toEqual([]);
  });

  it("does not reveal results after the selection changed during the run", async () => {
    const t = setup([{ id: 1, filename: "a.jpg", extension: "jpg", width: 1000, height: 1000 }], { selection: [1] });
    let release = () => {};
    t.holdWith(new Promise<void>((r) => (release = r)));
    t.q.runPreset(1, scale400);
    t.store.set((s) => ({ presentationRevision: s.presentationRevision + 1 }));
    t.holdWith(null);
    release();
    await t.idle();
    expect(t.calls.map(([c]) => c)).not.toContain("list_asset_ids");
    expect(t.store.get().view.selection).toEqual([1]);
  });
  it("a cancel while the records are read leaves the rest unread and scales nothing; a full run keeps the order", async () => {
    const recs = Array.from({ length: 40 }, (_, k) => ({ id: k + 1, filename: `${k + 1}.jpg`, extension: "jpg", width: 1000, height: 500 }));
    const t = setup(recs, { selection: recs.map((r) => r.id) });
    let release = () => {};
    t.holdWith(new Promise<void>((r) => (release = r)));
    t.q.runPreset(1, scale400);
    await vi.waitFor(() => expect(t.calls.length).toBeGreaterThan(0));
    t.q.cancelEffects();
    t.holdWith(null);
    release();
    await t.idle();
    const reads = t.calls.filter(([c]) => c === "asset_data").map(([, a]) => a.id);
    expect(reads.length).toBeLessThan(recs.length);
    expect([reads, t.calls.some(([c]) => c === "scale_image_asset")]).toEqual([recs.slice(0, reads.length).map((r) => r.id), false]);
    expect(t.status[t.status.length - 1]).toBe("Effekt „Eigener Effekt“ abgebrochen: 0 fertig, 0 Fehler");
    t.calls.length = 0;
    t.q.runPreset(1, scale400);
    await t.idle();
    expect(t.calls.filter(([c]) => c === "scale_image_asset").map(([, a]) => a.assetId)).toEqual(recs.map((r) => r.id));
  });

  it("runs a long selection in order, collects missing records and names only the last result", async () => {
    const recs = Array.from({ length: 11 }, (_, k) => ({ id: k + 1, filename: `${k + 1}.jpg`, extension: "jpg", width: 1000, height: 500 }));
    const t = setup([...recs, { id: 12, filename: "lied.mp3", extension: "mp3" }], { selection: [...recs.map((r) => r.id), 12, 99] });
    const reloads = t.store.get().reloadCounter;
    t.q.runPreset(1, scale400);
    await t.idle();
    expect(t.calls.filter(([c]) => c === "scale_image_asset").map(([, a]) => a.assetId)).toEqual(recs.map((r) => r.id));
    // The sources once each, then the last result for its name.
    expect(t.calls.filter(([c]) => c === "asset_data").map(([, a]) => a.id)).toEqual([...recs.map((r) => r.id), 12, 99, 110]);
    expect(t.store.get().reloadCounter).toBe(reloads);
    expect(t.status[t.status.length - 1]).toBe("Effekt „Eigener Effekt“: 11 fertig, 1 Fehler; 1 andere Datei übersprungen · out110.jpg · 11 Ergebnisse jetzt ausgewählt");
    expect(t.ai.get().effectFailure).toBe("Katalog-ID 99: Datei ist nicht mehr im Katalog vorhanden.");
  });
});
