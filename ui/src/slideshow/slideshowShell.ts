// The shell's side of the slideshow: opening a collection's show, storing order and settings,
// the audio summary, reloading after a refresh, export, and starting the player.
import { countOf } from "../app/format";
import { errorText, type Client } from "../api/client";
import type { MainStore } from "../app/mainState";
import { readSlideshowDefaults, type KeyValueStorage } from "../app/settings";
import { createStore, type Store } from "../app/store";
import { showAssets, type ShowAsset, type SlideshowSettings } from "./slideshowRules";

export interface AudioSummary {
  tracks: number;
  duration_seconds: number;
  playable_seconds: number;
}

export interface SlideshowState {
  open: {
    collection: { id: number; name: string };
    assets: ShowAsset[];
    active: number[];
    settings: SlideshowSettings;
    audio: AudioSummary | null;
    audioLoading: boolean;
  } | null;
  exporting: boolean;
}

export type SlideshowStore = Store<SlideshowState>;

export interface PlayerRun {
  pictures: ShowAsset[];
  audio: ShowAsset[];
  settings: SlideshowSettings;
  preview: boolean;
}

/**
 * The running show, in a store of its own so that starting and ending it renders only the
 * player and the workspace's frame, not the main view. `covered`: the first picture is up.
 */
export interface PlayerState {
  run: PlayerRun | null;
  covered: boolean;
}

export type PlayerStore = Store<PlayerState>;

export interface SlideshowDeps {
  client: Client;
  store: MainStore;
  storage: KeyValueStorage | null;
  showStatus: (t: string) => void;
}

const collectionScope = (id: number) => ({
  collectionId: id, collectionAll: false, folderPath: null, includeSubfolders: true, timeKey: null, assetIds: null,
});

export function createSlideshow(d: SlideshowDeps) {
  const state: SlideshowStore = createStore<SlideshowState>({ open: null, exporting: false });
  const player: PlayerStore = createStore<PlayerState>({ run: null, covered: false });
  const fail = (e: unknown) => d.showStatus(errorText(e));
  const patchOpen = (patch: Partial<NonNullable<SlideshowState["open"]>>) =>
    state.set((s) => ({ open: s.open && { ...s.open, ...patch } }));

  async function listOf(id: number, count: number) {
    return d.client.listAssets(0, count, "", collectionScope(id), "manual");
  }

  async function loadAudio(id: number) {
    patchOpen({ audioLoading: true });
    try {
      const audio = await d.client.slideshowAudioSummary(id);
      if (state.get().open?.collection.id === id) patchOpen({ audio, audioLoading: false });
    } catch (e) {
      patchOpen({ audioLoading: false });
      fail(e);
    }
  }

  async function open(collectionId: number | null) {
    if (collectionId === null) return d.showStatus("Bitte zuerst eine Sammlung auswählen.");
    const node = d.store.get().nodes.find((n) => n.id === collectionId);
    if (!node) return d.showStatus("Sammlung nicht gefunden");
    try {
      const existed = await d.client.slideshowProjectExists(collectionId);
      const active = await d.client.slideshowActiveAssetOrder(collectionId);
      const count = typeof node.asset_count === "number" ? node.asset_count
        : await d.client.countAssets("", collectionScope(collectionId));
      const [assets, stored] = await Promise.all([listOf(collectionId, count), d.client.slideshowSettings(collectionId)]);
      let settings = stored;
      if (!existed) {
        settings = readSlideshowDefaults(d.storage);
        await d.client.setSlideshowSettings(collectionId, settings);
      }
      d.store.set({ targetTab: "slideshow" });
      state.set({ open: { collection: { id: collectionId, name: node.name }, assets, active, settings, audio: null, audioLoading: true } });
      void loadAudio(collectionId);
    } catch (e) {
      fail(e);
    }
  }

  /** Stores a new show order; a failure keeps the shown one. */
  async function change(ids: number[]): Promise<boolean> {
    const o = state.get().open;
    if (!o) return false;
    try {
      await d.client.setSlideshowActiveAssetOrder(o.collection.id, ids);
      patchOpen({ active: ids });
      void loadAudio(o.collection.id);
      return true;
    } catch (e) {
      fail(e);
      return false;
    }
  }

  function setSettings(settings: SlideshowSettings) {
    const o = state.get().open;
    if (!o) return;
    patchOpen({ settings });
    void d.client.setSlideshowSettings(o.collection.id, settings).catch(fail);
  }

  async function reload() {
    const o = state.get().open;
    if (!o) return;
    const id = o.collection.id;
    try {
      const active = await d.client.slideshowActiveAssetOrder(id);
      const count = await d.client.countAssets("", collectionScope(id));
      const assets = await listOf(id, count);
      if (state.get().open?.collection.id === id) patchOpen({ assets, active });
    } catch (e) {
      fail(e);
    }
  }

  function close() {
    state.set({ open: null });
    if (player.get().run) player.set({ run: null, covered: false });
  }

  function start(preview: boolean) {
    const o = state.get().open;
    if (!o) return;
    const byId = new Map(o.assets.map((a) => [a.id, a]));
    const { pictures, audio } = showAssets(o.active, byId);
    if (pictures.length === 0) return d.showStatus("Bitte mindestens ein Bild zur Show hinzufügen.");
    player.set({ run: { pictures, audio, settings: o.settings, preview }, covered: false });
  }

  function playerShown() {
    if (player.get().run && !player.get().covered) player.set({ covered: true });
  }

  function playerClosed() {
    player.set({ run: null, covered: false });
    d.store.set({ targetTab: "slideshow" });
  }

  async function exportShow(sync: boolean) {
    const o = state.get().open;
    if (!o) return;
    state.set({ exporting: true });
    try {
      const r = await d.client.exportCollectionSlideshow(o.collection.id, sync);
      const missing = r.missing_assets ? `, ${r.missing_assets} fehlen` : "";
      d.showStatus(sync ? `Diaschau synchronisiert: ${countOf(r.assets ?? 0, "Datei", "Dateien")} übertragen${missing}` : `Diaschau exportiert: ${countOf(r.assets ?? 0, "Datei", "Dateien")} in pic/mp3${missing}`);
    } catch (e) {
      fail(e);
    } finally {
      state.set({ exporting: false });
    }
  }

  return { state, player, open, change, setSettings, reload, close, start, playerShown, playerClosed, exportShow };
}

export type Slideshow = ReturnType<typeof createSlideshow>;
