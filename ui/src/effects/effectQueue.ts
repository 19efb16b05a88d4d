// The effect queue: runs of a preset wait one behind the other; the image runner chains the
// editing commands per file, the media runner the conversions; results are revealed at the end
// when the user has not moved on. Everything runs on the page's one event loop.
import { countOf, countText } from "../app/format";
import { errorText, type Client } from "../api/client";
import type { MediaConversionProgress } from "../api/types";
import { newRequestId } from "../shell/core";
import { capabilityText, normaliseOutput, validModel } from "../ai/aiRules";
import type { AiStore } from "../ai/aiState";
import type { MainStore, ViewWork } from "../app/mainState";
import { mediaTypeOf } from "../app/grid";
import { viewScope } from "../app/scope";
import { thumbnailCache } from "../app/thumbnails";
import { mediaTypeOfPreset, presetSignature, queueKey, scaleTarget, type EffectPresetData } from "./presets";
import type { KeyValueStorage } from "../app/settings";
import { videoTemplateOf } from "../app/preferences";

export interface DerivedAsset {
  asset_id: number;
  width?: number | null;
  height?: number | null;
  path?: string;
}

interface AssetRecord {
  id: number;
  filename: string;
  extension?: string | null;
  width?: number | null;
  height?: number | null;
}

export interface EffectDeps {
  client: Client;
  store: MainStore;
  ai: AiStore;
  storage: KeyValueStorage | null;
  showStatus: (t: string) => void;
  showMessage: (t: string) => void;
  refresh: () => Promise<void>;
  defaultModel: () => string;
  /** The asset the viewer shows, or null. */
  viewerAssetId: () => number | null;
  /** Shows a record in the open viewer at its list position. */
  showInViewer: (record: unknown, index: number) => void;
  /** Puts the ids into the selection (and its stored copy). */
  select: (ids: number[]) => void;
}

interface Entry {
  ids: number[];
  remaining: number[];
  signature: string;
  run: (entry: Entry) => Promise<void>;
}

export const busyQueueText = "Diese Dateien warten bereits mit diesem Effekt oder werden gerade damit bearbeitet.";
export const cancelPendingText = "Abbruch angefordert. Bitte das Ende der aktuellen Datei abwarten, bevor neue Aufträge gestartet werden.";
const mixedMediaText = "MP4- und M4A-Schritte benötigen jeweils eine eigene Vorlage ohne Bild-Effekte.";
// Records are read in waves whose calls leave together: a read is cheap for the core, its round
// trip is what costs, so a wave waits about as long as one read.
const readWave = 32;
const videoExt = new Set(["mp4", "m4v", "mov", "avi", "mkv", "webm", "mpg", "mpeg", "mts", "m2ts"]);

export function createEffectQueue(d: EffectDeps) {
  const entries: Entry[] = [];
  const keys = new Set<string>();
  let working = false;
  let cancelAll = false;
  let cancelRequestedRun = false;
  let runningRequest: string | null = null;

  const setWork = (patch: Partial<ViewWork>) => d.store.set((s) => ({ work: { ...s.work, ...patch } }));
  const waitingCount = () => entries.reduce((n, e) => n + e.ids.length, 0);
  const fail = (text: string) => d.ai.set({ effectFailure: text });

  function finishFile(entry: Entry, id: number) {
    entry.remaining = entry.remaining.filter((x) => x !== id);
    keys.delete(queueKey(id, entry.signature));
  }

  function targetsOf(assetId: number, fromViewer: boolean, explicit: number[] | null): number[] {
    if (explicit) return explicit;
    const sel = d.store.get().view.selection;
    if (fromViewer || d.viewerAssetId() === assetId) return [assetId];
    return sel.includes(assetId) ? sel : [assetId];
  }

  /** Queues a run; validation failures stop before anything waits. */
  function runPreset(assetId: number, preset: EffectPresetData, fromViewer = false, revision = d.store.get().presentationRevision, explicit: number[] | null = null) {
    if (cancelAll && working) return d.showStatus(cancelPendingText);
    if (d.ai.get().aiRunning) return d.showMessage("Eine KI-Bearbeitung läuft bereits. Bitte deren Abschluss abwarten.");
    if (preset.steps.length === 0) return d.showStatus(`Effekt „${preset.name}“ enthält keinen Schritt`);
    const prepared: EffectPresetData = JSON.parse(JSON.stringify(preset));
    for (const step of prepared.steps) {
      if (step.type !== "ai") continue;
      const model = (step.model ?? "").trim() || d.defaultModel();
      if (!validModel(model)) return fail(`Ungültiges Bildmodell im KI-Schritt: ${model}`);
      step.model = model;
      step.output = normaliseOutput(step.output);
      const problem = capabilityText(model, step.output);
      if (problem) return fail(problem);
    }
    const kind = mediaTypeOfPreset(prepared);
    if (kind !== "image" && !(prepared.steps.every((s) => s.type === "mp4") || prepared.steps.every((s) => s.type === "m4a"))) return fail(mixedMediaText);
    const signature = presetSignature(prepared);
    const ids = [...new Set(targetsOf(assetId, fromViewer, explicit))].filter((id) => !keys.has(queueKey(id, signature)));
    if (ids.length === 0) return d.showStatus(busyQueueText);
    ids.forEach((id) => keys.add(queueKey(id, signature)));
    if (working) d.showStatus(`${countOf(ids.length, "Datei", "Dateien")} mit „${prepared.name}“ hinten an die Effekt-Warteschlange angehängt.`);
    const reveal = fromViewer || d.viewerAssetId() === assetId;
    entries.push({
      ids, remaining: [...ids], signature,
      run: (entry) => (kind === "image" ? runImages(entry, prepared, reveal, revision) : runMedia(entry, prepared, reveal, revision)),
    });
    setWork({ queuedFiles: waitingCount() });
    void work();
  }

  async function work() {
    if (working) return;
    working = true;
    cancelAll = false;
    while (!cancelAll && entries.length > 0) {
      const entry = entries.shift()!;
      setWork({ queuedFiles: waitingCount() });
      try {
        await entry.run(entry);
      } catch (e) {
        fail(errorText(e));
      }
      entry.remaining.forEach((id) => keys.delete(queueKey(id, entry.signature)));
    }
    working = false;
    cancelAll = false;
    setWork({ queuedFiles: 0 });
  }

  function cancelWaiting() {
    cancelAll = true;
    for (const e of entries) e.ids.forEach((id) => keys.delete(queueKey(id, e.signature)));
    entries.length = 0;
    setWork({ queuedFiles: 0 });
  }

  function cancelEffects() {
    cancelWaiting();
    cancelRequestedRun = true;
    setWork({ effectCancelRequested: true });
  }

  /** FFmpeg's report of the running conversion: its share goes into the bar. */
  function conversionProgress(p: Pick<MediaConversionProgress, "request_id" | "progress">) {
    const c = d.store.get().work.conversion;
    if (!c || p.request_id !== runningRequest || p.progress === null) return;
    setWork({ conversion: { ...c, share: Math.min(1, Math.max(0, p.progress)) } });
  }

  function cancelConversion() {
    cancelWaiting();
    cancelRequestedRun = true;
    setWork({ conversionCancelRequested: true });
    if (runningRequest) void d.client.cancelMediaConversion(runningRequest).catch((e) => d.showStatus(errorText(e)));
  }

  async function record(id: number): Promise<AssetRecord | null> {
    return (await d.client.assetData(id)) ?? null;
  }

  /** Every id's record in order, read in waves; ids after a cancel stay unread. */
  async function readAll(ids: number[], cancelled: () => boolean) {
    const out: ({ ok: true; value: AssetRecord | null } | { ok: false; error: unknown } | undefined)[] = new Array(ids.length);
    for (let start = 0; start < ids.length && !cancelled(); start += readWave)
      await Promise.all(ids.slice(start, start + readWave).map(async (id, k) => {
        out[start + k] = await record(id).then((value) => ({ ok: true as const, value }), (error) => ({ ok: false as const, error }));
      }));
    return out;
  }

  async function imagePipeline(image: AssetRecord, p: EffectPresetData): Promise<DerivedAsset> {
    if (!image.width || !image.height) throw "Effekt braucht bekannte Bildabmessungen. Bitte erst Vorschau aktualisieren.";
    let cur: DerivedAsset = { asset_id: image.id, width: image.width, height: image.height };
    const intermediates: number[] = [];
    for (const step of p.steps) {
      switch (step.type) {
        case "mp4":
        case "m4a":
          throw "MP4-Schritt gehört in einen Video-Effekt";
        case "ai":
          if (step.instruction.trim() === "") throw "KI-Retusche braucht eine Anweisung";
          d.ai.set({ aiAsset: image.filename });
          d.showStatus("KI erzeugt eine neue Variante im Hintergrund …");
          cur = await d.client.retouchImagesWithOpenai([cur.asset_id], step.instruction, step.model ?? d.defaultModel(), normaliseOutput(step.output));
          break;
        case "sharpen":
          d.showStatus("Effekt wird angewandt …");
          cur = await d.client.sharpenImageAsset(cur.asset_id, step.strength ?? "medium");
          break;
        case "topaz":
          d.showStatus("Topaz erzeugt eine neue Variante im Hintergrund …");
          cur = await d.client.upscaleImageWithTopaz(cur.asset_id, step.model);
          break;
        case "scale": {
          const w = cur.width ?? image.width;
          const h = cur.height ?? image.height;
          const t = scaleTarget(step, w, h);
          d.showStatus("Effekt wird angewandt …");
          cur = await d.client.scaleImageAsset(cur.asset_id, t.width, t.height);
          break;
        }
      }
      if (cur.asset_id !== image.id && !intermediates.includes(cur.asset_id)) intermediates.push(cur.asset_id);
    }
    thumbnailCache.forget(cur.asset_id);
    const drop = intermediates.filter((id) => id !== cur.asset_id);
    if (!p.saveIntermediate && drop.length > 0)
      await d.client.discardEffectIntermediates(drop, image.id, cur.asset_id);
    return cur;
  }

  // The next shortcut acts on the selection, so the status says when the results became it.
  const chosenText = (n: number) => (n === 0 ? "" : n === 1 ? " · jetzt ausgewählt" : ` · ${countText(n)} Ergebnisse jetzt ausgewählt`);

  const tail = (cancelled: boolean, r: number, e: number, skipped: number) =>
    `${cancelled ? " abgebrochen" : ""}: ${r} fertig, ${e} Fehler${skipped > 0 ? `; ${countOf(skipped, "andere Datei", "andere Dateien")} übersprungen` : ""}`;

  async function runImages(entry: Entry, p: EffectPresetData, reveal: boolean, revision: number) {
    cancelRequestedRun = false;
    setWork({ effect: { name: p.name, processed: 0, total: entry.ids.length, filename: "Dateien vorbereiten …" }, effectCancelRequested: false });
    d.ai.set({ effectBusy: true, aiAsset: null });
    const cancelled = () => cancelRequestedRun || d.store.get().work.effectCancelRequested;
    try {
      const errors: string[] = [];
      const images: AssetRecord[] = [];
      let skipped = 0;
      const read = await readAll(entry.ids, cancelled);
      read.forEach((r, k) => {
        const id = entry.ids[k];
        if (!r) return;
        if (!r.ok) errors.push(`Katalog-ID ${id}: ${errorText(r.error)}`);
        else if (!r.value) errors.push(`Katalog-ID ${id}: Datei ist nicht mehr im Katalog vorhanden.`);
        else if (mediaTypeOf(r.value.extension) === "image") images.push(r.value);
        else skipped++;
      });
      const results: number[] = [];
      for (const [i, image] of images.entries()) {
        if (cancelled()) break;
        setWork({ effect: { name: p.name, processed: i, total: images.length, filename: image.filename } });
        try {
          const out = await imagePipeline(image, p);
          results.push(out.asset_id);
        } catch (e) {
          errors.push(`${image.filename}: ${errorText(e)}`);
        }
        finishFile(entry, image.id);
        if (d.ai.get().aiAsset !== null) d.ai.set({ aiAsset: null });
        setWork({ effect: { name: p.name, processed: i + 1, total: images.length, filename: image.filename } });
      }
      // Only the last result's name is shown; the grid follows with the refresh below, since
      // every refresh reloads the visible thumbnails while the core is busy with the next file.
      // The name and the list for the reveal are asked for beside the refresh, ahead of those reloads.
      const listing = revealListing(results, revision);
      const [lastName] = await Promise.all([
        results.length > 0 ? record(results[results.length - 1]).then((r) => r?.filename ?? "neue Variante", () => "neue Variante") : "",
        // A failed refresh leaves the grid as it was; the status line still reports the results.
        d.refresh().catch(() => {}),
      ]);
      const chosen = await revealResults(results, reveal, revision, listing);
      d.showStatus(`Effekt „${p.name}“${tail(cancelled(), results.length, errors.length, skipped)}${results.length > 0 ? ` · ${lastName}` : ""}${chosenText(chosen)}`);
      if (errors.length > 0) fail(errors.join("\n"));
    } catch (e) {
      fail(errorText(e));
    } finally {
      setWork({ effect: null, effectCancelRequested: false });
      d.ai.set({ effectBusy: false, aiAsset: null });
    }
  }

  async function runMedia(entry: Entry, p: EffectPresetData, reveal: boolean, revision: number) {
    const allM4a = p.steps.every((s) => s.type === "m4a");
    const label = allM4a ? "M4A-Konvertierung" : "MP4-Konvertierung";
    if (p.steps.length === 0 || (!allM4a && p.steps.some((s) => s.type !== "mp4"))) return fail("M4A- und MP4-Schritte benötigen jeweils eine eigene Vorlage ohne Bild-Effekte.");
    cancelRequestedRun = false;
    setWork({ conversion: { label, processed: 0, total: entry.ids.length, filename: "Dateien vorbereiten …" }, conversionCancelRequested: false });
    const cancelled = () => cancelRequestedRun || d.store.get().work.conversionCancelRequested;
    try {
      await d.client.requireFfmpeg();
      const kept: AssetRecord[] = [];
      for (const id of entry.ids) {
        // A file that left the catalogue since it was queued is skipped like a missing one.
        const r = await record(id).catch(() => null);
        if (!r) continue;
        const ext = (r.extension ?? "").toLowerCase();
        const type = mediaTypeOf(ext);
        if (allM4a ? type !== "image" : videoExt.has(ext)) kept.push(r);
      }
      if (kept.length === 0) throw allM4a ? "Die Auswahl enthält keine Audio-/Videodateien." : "Die Auswahl enthält keine Videos.";
      const results: number[] = [];
      const errors: string[] = [];
      for (const [i, file] of kept.entries()) {
        if (cancelled()) break;
        setWork({ conversion: { label, processed: i, total: kept.length, filename: file.filename } });
        try {
          let cur = file.id;
          const intermediates: number[] = [];
          for (const step of p.steps) {
            if (cancelled()) break;
            runningRequest = newRequestId();
            const out = step.type === "m4a"
              ? await d.client.convertAssetToM4a(cur, runningRequest)
              : await d.client.convertVideoToMp4(
                cur, step.type === "mp4" ? step.quality : "standard", runningRequest,
                videoTemplateOf(d.storage, step.type === "mp4" ? step.quality : "standard"),
              );
            runningRequest = null;
            if (cur !== file.id) intermediates.push(cur);
            cur = out.asset_id;
          }
          if (cur !== file.id) results.push(cur);
          const drop = intermediates.filter((id) => id !== cur);
          if (!p.saveIntermediate && drop.length > 0)
            await d.client.discardEffectIntermediates(drop, file.id, cur);
        } catch (e) {
          runningRequest = null;
          if (!cancelled()) errors.push(`${file.filename}: ${errorText(e)}`);
        }
        finishFile(entry, file.id);
      }
      // A failed refresh leaves the grid as it was; the results are still revealed where they show.
      await d.refresh().catch(() => {});
      const chosen = await revealResults(results, reveal, revision);
      d.showStatus(`${label}${tail(cancelled(), results.length, errors.length, entry.ids.length - kept.length)}${chosenText(chosen)}`);
      if (errors.length > 0) fail(errors.join("\n"));
    } catch (e) {
      fail(errorText(e));
    } finally {
      runningRequest = null;
      setWork({ conversion: null, conversionCancelRequested: false });
    }
  }

  const revealable = (results: number[], revision: number) =>
    results.length > 0 && entries.length === 0 && d.store.get().presentationRevision === revision;

  /** The current list's ids, when the results may be revealed. */
  function revealListing(results: number[], revision: number): Promise<number[]> | null {
    if (!revealable(results, revision)) return null;
    const v = d.store.get().view;
    const listed = d.client.listAssetIds(v.query, viewScope(v), v.sort);
    // The caller awaits the list and handles its failure; this only keeps it from counting as unhandled meanwhile.
    listed.catch(() => {});
    return listed;
  }

  /** Reveals the results when the user has not moved on; answers how many became the selection. */
  async function revealResults(results: number[], inViewer: boolean, revision: number, listing: Promise<number[]> | null = null): Promise<number> {
    const same = () => d.store.get().presentationRevision === revision;
    if (!revealable(results, revision)) return 0;
    const ids = await (listing ?? revealListing(results, revision)!);
    if (!same()) return 0;
    const present = results.filter((id) => ids.includes(id));
    const last = results[results.length - 1];
    const index = ids.indexOf(last);
    // Without the record the viewer stays where it is; the results are revealed in the grid all the same.
    const rec = inViewer && index >= 0 ? await record(last).catch(() => null) : null;
    if (!same()) return 0;
    if (index >= 0) {
      d.store.set((s) => ({ view: { ...s.view, focusedIndex: index, currentAsset: last }, assetToReveal: last, revealCounter: s.revealCounter + 1 }));
      if (rec) d.showInViewer(rec, index);
    }
    if (present.length > 0) d.select(present);
    return present.length;
  }

  return {
    runPreset,
    cancelEffects,
    cancelConversion,
    conversionProgress,
    get working() {
      return working;
    },
  };
}

export type EffectQueue = ReturnType<typeof createEffectQueue>;
