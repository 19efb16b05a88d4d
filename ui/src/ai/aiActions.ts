// The shell's AI, Topaz and texture-map operations behind the context menus and the dialog "KI".
import { errorText, type Client } from "../api/client";
import type { MainStore } from "../app/mainState";
import { mediaTypeOf } from "../app/grid";
import { viewScope } from "../app/scope";
import { readAiOutput, readTopazNoticeVersion, writeSetting, type KeyValueStorage } from "../app/settings";
import { thumbnailCache } from "../app/thumbnails";
import { capabilityText, currentDefaultModel, noticeVersion, requestedSize, type AiOutput } from "./aiRules";
import type { AiStore } from "./aiState";

interface AssetRecord {
  id: number;
  filename: string;
  extension?: string | null;
  width?: number | null;
  height?: number | null;
}

interface DerivedAsset {
  asset_id: number;
}

/** The effect queue as the AI dialog uses it: a batch of direct edits runs as one queued preset. */
export interface AiBatchQueue {
  readonly working: boolean;
  runPreset(
    assetId: number,
    preset: { id: string; name: string; saveIntermediate: boolean; steps: { id: string; type: "ai"; instruction: string; output: AiOutput }[] },
    fromViewer: boolean,
    revision: number,
    explicit: number[] | null,
  ): void;
}

export interface AiDeps {
  client: Client;
  store: MainStore;
  ai: AiStore;
  storage: KeyValueStorage | null;
  effects: () => AiBatchQueue;
  showStatus: (t: string) => void;
  showMessage: (t: string) => void;
  refresh: () => Promise<void>;
  viewerAssetId: () => number | null;
  /** Switches an open viewer to the asset at its list position. */
  showInViewer: (record: unknown, index: number) => void;
  appVersion: () => Promise<string>;
}

const nextFrame = () => new Promise<void>((r) => requestAnimationFrame(() => r()));

export function createAiActions(d: AiDeps) {
  const record = async (id: number): Promise<AssetRecord | null> => (await d.client.assetData(id)) ?? null;
  const isImage = (r: AssetRecord | null): r is AssetRecord => r !== null && mediaTypeOf(r.extension) === "image";

  /** Finds the asset in the current list, focuses it and scrolls to it. */
  async function locate(id: number): Promise<number | null> {
    const v = d.store.get().view;
    const ids = await d.client.listAssetIds(v.query, viewScope(v), v.sort);
    const index = ids.indexOf(id);
    if (index < 0) return null;
    d.store.set((s) => ({ view: { ...s.view, focusedIndex: index, currentAsset: id, selection: [id] }, assetToReveal: id, revealCounter: s.revealCounter + 1, totalCount: ids.length }));
    return index;
  }

  async function openDialog(assetId: number, fromViewer: boolean) {
    try {
      const sel = d.store.get().view.selection;
      const ids = !fromViewer && sel.includes(assetId) ? sel : [assetId];
      const images = (await Promise.all(ids.map(record))).filter(isImage);
      if (images.length === 0) return d.showMessage("Die Auswahl enthält keine Bilder für die KI.");
      d.ai.set({ dialog: { asset: images[0], assetIds: images.map((r) => r.id), instruction: "", mode: "batch", revision: d.store.get().presentationRevision } });
    } catch (e) {
      d.showMessage(errorText(e));
    }
  }

  async function start() {
    const s = d.ai.get();
    const req = s.dialog;
    if (!req || s.aiRunning || d.effects().working) return;
    const instruction = req.instruction.trim();
    if (instruction === "") return d.showStatus("Bitte eine Retusche-Anweisung eingeben");
    const output = readAiOutput(d.storage);
    const model = currentDefaultModel(d.storage);
    const size = requestedSize(req.asset.width, req.asset.height, output.size);
    const problem = (size && "error" in size ? size.error : null) ?? capabilityText(model, output);
    if (problem) return d.ai.set({ effectFailure: problem });
    const ids = [...new Set(req.assetIds)];
    if (ids.length > 1 && req.mode === "batch") {
      d.ai.set({ dialog: null });
      d.effects().runPreset(req.asset.id, {
        id: "direct-ai-batch", name: "KI-Einzelbearbeitung", saveIntermediate: false,
        steps: [{ id: "direct-ai-step", type: "ai", instruction, output }],
      }, false, req.revision, ids);
      return;
    }
    const viewerShows = d.viewerAssetId() === req.asset.id;
    d.ai.set({ aiRunning: true, aiAsset: req.asset.filename, dialog: null });
    d.showStatus("KI erzeugt eine neue Variante im Hintergrund …");
    try {
      const out = await d.client.retouchImagesWithOpenai(ids, instruction, model, output);
      thumbnailCache.forget(out.asset_id);
      // A failed refresh leaves the grid as it was; the result is still looked up and reported below.
      await d.refresh().catch(() => {});
      const index = await locate(out.asset_id);
      const rec = await record(out.asset_id);
      if (!rec) throw "Die KI meldete Erfolg, aber die erzeugte Variante ist im Katalog nicht auffindbar.";
      if (ids.length > 1) d.store.set({ panoramaHighlight: ids });
      if (viewerShows && index !== null) d.showInViewer(rec, index);
      d.showStatus(`KI fertig: ${rec.filename}`);
    } catch (e) {
      d.showStatus(errorText(e));
      d.ai.set({ effectFailure: errorText(e) });
    } finally {
      d.ai.set({ aiRunning: false, aiAsset: null });
    }
  }

  async function startTopaz(assetId: number) {
    try {
      const configured = await d.client.topazApiKeyConfigured();
      if (!configured) {
        d.showStatus("Verarbeitung ohne gültigen API-Key nicht möglich");
        return d.ai.set({ topazKeyMissing: true });
      }
      const rec = await record(assetId);
      if (!rec) return d.showMessage("Datei ist nicht mehr im Katalog vorhanden.");
      const version = noticeVersion(await d.appVersion());
      if (readTopazNoticeVersion(d.storage) === version) return void upscale(rec);
      d.ai.set({ topazDialog: { id: rec.id, filename: rec.filename } });
    } catch (e) {
      d.showMessage(errorText(e));
    }
  }

  async function dontShowTopazAgain(asset: { id: number; filename: string }) {
    // Without the version the notice is stored for no version and simply shows again next time.
    writeSetting(d.storage, "lumarko-topaz-upload-notice-version-v1", noticeVersion(await d.appVersion().catch(() => "")));
    await upscale(asset);
  }

  async function upscale(asset: { id: number; filename: string }) {
    if (d.ai.get().topazRunning) return;
    const viewerShows = d.viewerAssetId() === asset.id;
    d.ai.set({ topazRunning: true, topazAsset: asset.filename, topazStatus: "" });
    d.showStatus("Topaz-Auftrag wird vorbereitet …");
    d.ai.set({ topazDialog: null });
    d.showStatus("Topaz erzeugt eine neue Variante im Hintergrund …");
    try {
      const out = await d.client.upscaleImageWithTopaz(asset.id);
      thumbnailCache.forget(out.asset_id);
      // A failed refresh leaves the grid as it was; the result is still looked up and reported below.
      await d.refresh().catch(() => {});
      const index = await locate(out.asset_id);
      const rec = await record(out.asset_id);
      if (rec && viewerShows && index !== null) d.showInViewer(rec, index);
      d.showStatus(`Topaz fertig: ${rec?.filename ?? "neue Variante"}`);
    } catch (e) {
      d.showStatus(errorText(e));
      d.ai.set({ topazFailure: errorText(e) });
    } finally {
      d.ai.set({ topazRunning: false, topazAsset: null, topazStatus: "" });
    }
  }

  async function maps(kind: "texture" | "normal" | "specular", assetId: number) {
    const m = d.ai.get().maps;
    const normalGuard = m.normal || m.texture;
    const specularGuard = m.texture || m.specular;
    if ((kind === "texture" && (normalGuard || specularGuard)) || (kind === "normal" && normalGuard) || (kind === "specular" && specularGuard)) return;
    try {
      const sel = d.store.get().view.selection;
      const ids = sel.includes(assetId) ? sel : [assetId];
      const images = (await Promise.all(ids.map(record))).filter(isImage);
      if (images.length === 0) return;
      const n = images.length;
      const bilder = `${n} ${n === 1 ? "Bild" : "Bilder"}`;
      d.ai.set((s) => ({ maps: { ...s.maps, [kind]: true } }));
      d.showStatus(
        kind === "texture" ? `Textur-Maps N5, N10, N20 und Specular werden für ${bilder} erzeugt …`
          : kind === "normal" ? `Normal Maps N5, N10 und N20 werden für ${bilder} erzeugt …`
            : `Specular Map wird für ${bilder} erzeugt …`,
      );
      try {
        await nextFrame();
        const assetIds = images.map((r) => r.id);
        let results: DerivedAsset[] = [];
        if (kind !== "specular") results = results.concat(await d.client.generateNormalMaps(assetIds));
        if (kind !== "normal") results = results.concat(await d.client.generateSpecularMaps(assetIds));
        results.forEach((r) => thumbnailCache.forget(r.asset_id));
        // A failed refresh leaves the grid as it was; the maps are reported below all the same.
        await d.refresh().catch(() => {});
        const last = results[results.length - 1];
        // Finding the last map in the view only moves the focus there; without it the maps are still reported.
        if (last) await locate(last.asset_id).catch(() => null);
        // Without its record the report names "neue Variante" in place of the file.
        const rec = last ? await record(last.asset_id).catch(() => null) : null;
        const label = kind === "texture" ? "Textur-Maps" : kind === "normal" ? "Normal Maps" : "Specular Maps";
        d.showStatus(`${label} fertig: ${results.length} PNG-Varianten · ${rec?.filename ?? "neue Variante"}`);
      } finally {
        d.ai.set((s) => ({ maps: { ...s.maps, [kind]: false } }));
      }
    } catch (e) {
      d.showMessage(errorText(e));
    }
  }

  return { openDialog, start, startTopaz, upscale, dontShowTopazAgain, maps, locate };
}

export type AiActions = ReturnType<typeof createAiActions>;
