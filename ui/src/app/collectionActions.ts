// Actions on collections from the target sidebar: create, rename, move, delete with its rebuild,
// shuffle, export and the companion player; each with its question, undo entry and status text.
import { errorText, type Client } from "../api/client";
import type { CollectionNode } from "../api/types";
import { startAudioAnalysis } from "./audioBatches";
import { collectionScope } from "./dropActions";
import { countText, countOf } from "./format";
import { mediaTypeOf } from "./grid";
import type { MainStore } from "./mainState";
import type { KeyValueStorage } from "./settings";
import { refreshSequence } from "./startup";
import { collectionChildren, movedCollectionRoots, restoringMoves, type CollectionMove, type Placement } from "./trees";
import type { UndoHistory } from "./undo";
import { viewScope } from "./scope";
import { collectionReload } from "./viewActions";
import { activateCollection } from "./viewState";

export interface CollectionDeps {
  client: Client;
  store: MainStore;
  history: UndoHistory;
  storage: KeyValueStorage | null;
  showStatus: (text: string) => void;
  showMessage: (text: string) => void;
}

/** What the tree hears back from an action that may fail: the form stays open on false. */
export type Outcome = Promise<boolean>;

const nameOf = (store: MainStore, id: number) => store.get().nodes.find((n) => n.id === id)?.name ?? "Sammlung";
const refreshOf = (deps: CollectionDeps) => () => refreshSequence(deps.client, deps.store, deps.showMessage);

export function showCollection(deps: CollectionDeps, id: number | null) {
  deps.store.set((s) => ({ view: activateCollection(s.view, id, deps.storage), targetTab: s.targetTab === "slideshow" ? "collections" : s.targetTab }));
}

export async function createCollection(deps: CollectionDeps, parentId: number | null, rawName: string): Outcome {
  const { client, store, history, showMessage } = deps;
  const name = rawName.trim();
  const members = [...store.get().view.selection];
  const refresh = refreshOf(deps);
  let id: number;
  const make = async () => {
    const created = await client.createCollection(name, parentId);
    if (members.length > 0) await client.addAssetsToCollection(created, members);
    return created;
  };
  try {
    id = await make();
  } catch (e) {
    showMessage(errorText(e));
    return false;
  }
  history.push({
    label: members.length > 0 ? `Sammlung „${name}“ mit ${countOf(members.length, "Medium", "Medien")} angelegt` : `Sammlung „${name}“ angelegt`,
    undo: async () => {
      await client.deleteCollection(id);
      showCollection(deps, null);
      await refresh();
    },
    redo: async () => {
      id = await make();
      await refresh();
      showCollection(deps, id);
    },
  });
  await refresh().catch((e) => deps.showStatus(errorText(e)));
  showCollection(deps, id);
  return true;
}

export async function renameCollection(deps: CollectionDeps, id: number, rawName: string): Outcome {
  const { client, store, history, showStatus, showMessage } = deps;
  const node = store.get().nodes.find((n) => n.id === id);
  const name = rawName.trim();
  if (!node || !name || name === node.name) return true;
  const old = node.name;
  const refresh = refreshOf(deps);
  try {
    await client.renameCollection(id, name);
  } catch (e) {
    showMessage(errorText(e));
    return false;
  }
  history.push({
    label: `Sammlung umbenannt: „${old}“ → „${name}“`,
    undo: async () => {
      await client.renameCollection(id, old);
      await refresh();
    },
    redo: async () => {
      await client.renameCollection(id, name);
      await refresh();
    },
  });
  showStatus(`Sammlung umbenannt: ${name}`);
  await refresh().catch((e) => showStatus(errorText(e)));
  return true;
}

export async function moveCollections(deps: CollectionDeps, dragged: number[], parentId: number | null, targetId: number | null, placement: Placement) {
  const { client, store, history, showMessage } = deps;
  const nodes = store.get().nodes;
  const ids = movedCollectionRoots(nodes, dragged);
  // Where each stood before, as a move that puts it back beside its old neighbours.
  const back = restoringMoves(nodes, ids);
  const parentChanged = ids.some((id) => (nodes.find((n) => n.id === id)?.parent_id ?? null) !== parentId);
  const refresh = refreshOf(deps);
  const forward = async () => {
    for (const id of ids) await client.moveCollectionAt(id, parentId, targetId, placement);
  };
  const run = async (moves: CollectionMove[]) => {
    for (const m of moves) await client.moveCollectionAt(m.nodeId, m.parentId, m.targetId, m.placement);
  };
  try {
    await forward();
    if (parentChanged || placement !== "inside")
      history.push({
        label: ids.length === 1 ? "Sammlung verschoben" : `${countText(ids.length)} Sammlungen verschoben`,
        undo: async () => {
          await run(back);
          await refresh();
        },
        redo: async () => {
          await forward();
          await refresh();
        },
      });
    await refresh();
  } catch (e) {
    showMessage(errorText(e));
  }
}

interface Snapshot {
  name: string;
  ids: number[];
  children: Snapshot[];
}

async function snapshotOf(client: Client, nodes: readonly CollectionNode[], id: number): Promise<Snapshot> {
  const children = collectionChildren(nodes).get(id) ?? [];
  return {
    name: nodes.find((n) => n.id === id)?.name ?? "Sammlung",
    ids: await client.listCollectionAssetOrder(id),
    children: await Promise.all(children.map((c) => snapshotOf(client, nodes, c.id))),
  };
}

async function rebuild(client: Client, snap: Snapshot, parentId: number | null): Promise<number> {
  const id = await client.createCollection(snap.name, parentId);
  if (snap.ids.length > 0) await client.addAssetsToCollection(id, snap.ids);
  for (const child of snap.children) await rebuild(client, child, id);
  return id;
}

/** Where a collection stands among its siblings: the ones before and after it. */
function placeAmongSiblings(nodes: readonly CollectionNode[], id: number): { before: number[]; after: number[] } {
  const parent = nodes.find((n) => n.id === id)?.parent_id ?? null;
  const siblings = (collectionChildren(nodes).get(parent) ?? []).map((n) => n.id);
  const at = siblings.indexOf(id);
  return { before: siblings.slice(0, Math.max(0, at)).reverse(), after: siblings.slice(at + 1) };
}

/**
 * A rebuilt collection goes back to its old place: before the nearest sibling that followed it,
 * else after the nearest one that preceded it (both as far as they still exist).
 */
async function putBack(client: Client, nodes: readonly CollectionNode[], id: number, parentId: number | null, place: { before: number[]; after: number[] }) {
  const present = new Set(nodes.filter((n) => (n.parent_id ?? null) === parentId).map((n) => n.id));
  const next = place.after.find((x) => present.has(x));
  if (next !== undefined) return client.moveCollectionAt(id, parentId, next, "before");
  const previous = place.before.find((x) => present.has(x));
  if (previous !== undefined) return client.moveCollectionAt(id, parentId, previous, "after");
}

export function requestDeleteCollection(deps: CollectionDeps, id: number) {
  const { client, store, history, showStatus, showMessage } = deps;
  const name = nameOf(store, id);
  const refresh = refreshOf(deps);
  store.set({
    confirm: {
      title: "Sammlung wirklich löschen ?",
      message: `> ${name}<`,
      confirmLabel: "Löschen",
      danger: true,
      onConfirm: () =>
        void (async () => {
          try {
            const nodes = store.get().nodes;
            const parentId = nodes.find((n) => n.id === id)?.parent_id ?? null;
            const snap = await snapshotOf(client, nodes, id);
            const place = placeAmongSiblings(nodes, id);
            await client.deleteCollection(id);
            let current = id;
            history.push({
              label: `Sammlung „${name}“ gelöscht`,
              undo: async () => {
                current = await rebuild(client, snap, parentId);
                await putBack(client, store.get().nodes, current, parentId, place);
                await refresh();
                showCollection(deps, current);
              },
              redo: async () => {
                await client.deleteCollection(current);
                showCollection(deps, null);
                await refresh();
              },
            });
            showCollection(deps, null);
            showStatus(`Sammlung gelöscht: ${name}`);
            await refresh();
          } catch (e) {
            showMessage(errorText(e));
          }
        })(),
    },
  });
}

/** Fisher–Yates from the last position down. */
export function shuffled<T>(items: readonly T[], random: () => number = Math.random): T[] {
  const out = [...items];
  for (let i = out.length - 1; i > 0; i--) {
    const j = Math.floor(random() * (i + 1));
    [out[i], out[j]] = [out[j], out[i]];
  }
  return out;
}

export function shuffleCollection(deps: CollectionDeps, id: number) {
  const { client, store, history, showStatus } = deps;
  const name = nameOf(store, id);
  const undoKey = navigator.userAgent.includes("Macintosh") ? "⌘Z" : "Strg+Z";
  const reload = () => collectionReload(client, store, true);
  store.set({
    confirm: {
      title: `„${name}“ zufällig sortieren?`,
      message: `Die gespeicherte Reihenfolge der Sammlung wird neu gemischt. Ein anschließender Sonolink-Export übernimmt diese Reihenfolge. Mit ${undoKey} lässt sie sich wiederherstellen.`,
      confirmLabel: "Zufällig sortieren",
      onConfirm: () =>
        void (async () => {
          try {
            const before = await client.listCollectionAssetOrder(id);
            if (before.length < 2) return showStatus("Diese Sammlung hat zu wenige Titel zum Sortieren.");
            const after = shuffled(before);
            await client.setCollectionAssetOrder(id, after);
            history.push({
              label: "Sammlung zufällig sortiert",
              undo: async () => {
                await client.setCollectionAssetOrder(id, before);
                await reload();
              },
              redo: async () => {
                await client.setCollectionAssetOrder(id, after);
                await reload();
              },
            });
            await reload();
            showStatus(`„${name}“ zufällig sortiert`);
          } catch (e) {
            showStatus(`Zufällig sortieren: ${errorText(e)}`);
          }
        })(),
    },
  });
}

export interface PlayableAsset {
  id: number;
  path: string;
  extension?: string | null;
}

export const noPlayableAudioText = "Diese Sammlung enthält keine abspielbaren Audiodateien.";

/** Plays the collection's audio files, subcollections included, as a list in shuffled order. */
export async function playCollectionShuffled(
  deps: CollectionDeps, id: number, play: (tracks: PlayableAsset[], gridIndex: Map<number, number>) => void,
) {
  const { client, store, showStatus } = deps;
  const name = nameOf(store, id);
  try {
    const scope = collectionScope(id);
    const { asset_count: count } = await client.assetStats("", scope);
    const all = count > 0 ? await client.listAssets(0, count, "", scope, "manual") : [];
    const tracks = shuffled(all.filter((a) => mediaTypeOf(a.extension) === "audio"));
    if (tracks.length === 0) return showStatus(noPlayableAudioText);
    showCollection(deps, id);
    // The grid sorts the collection its own way: the player selects each track where the grid shows it.
    const v = store.get().view;
    // Without the grid's order the player marks no track in the grid; playing goes on.
    const shown = await client.listAssetIds(v.query, viewScope(v), v.sort).catch(() => [] as number[]);
    play(tracks, new Map(shown.map((assetId, index) => [assetId, index])));
    showStatus(`„${name}“ wird zufällig abgespielt · ${countText(tracks.length)} Titel`);
  } catch (e) {
    showStatus(`Zufallswiedergabe: ${errorText(e)}`);
  }
}

export function exportCollection(deps: CollectionDeps, id: number) {
  const { client, store, showStatus, showMessage } = deps;
  store.set({
    prompt: {
      title: "Sammlung exportieren",
      // Only a collection of audio alone gets a playlist beside its folder.
      message: "Name des Exportordners (bei reinen Musiksammlungen auch der Playlist):",
      value: nameOf(store, id),
      confirmLabel: "Exportieren",
      onConfirm: (text) => {
        const exportName = text.trim();
        if (!exportName) return showStatus("Der Exportname darf nicht leer sein");
        client.exportCollection(id, exportName).then(
          (r) => {
            const counts = `${countOf(r.collections ?? 0, "Sammlung", "Sammlungen")}, ${countOf(r.assets ?? 0, "Datei", "Dateien")}`;
            showStatus(`Sammlung exportiert: ${counts}`);
            // The export runs behind the folder dialog; its end is said where it cannot be missed.
            showMessage(r.path ? `Sammlung exportiert nach ${r.path}: ${counts}` : `Sammlung exportiert: ${counts}`);
          },
          (e) => showStatus(errorText(e)),
        );
      },
    },
  });
}

export async function exportSlideshow(deps: CollectionDeps, id: number, fromMenu = false) {
  try {
    const r = await deps.client.exportCollectionSlideshow(id);
    const missing = r.missing_assets ?? 0;
    deps.showStatus(
      `Diaschau exportiert: ${countOf(r.collections ?? 0, "Sammlung", "Sammlungen")}, ${countOf(r.assets ?? 0, "Datei", "Dateien")}${fromMenu ? " in pic/mp3" : ""}${missing ? `, ${countText(missing)} fehlen` : ""}`,
    );
  } catch (e) {
    deps.showStatus(errorText(e));
  }
}

export async function publishToSonolink(deps: CollectionDeps, id: number) {
  try {
    const r = await deps.client.sonolinkPublishCollection(id);
    deps.showStatus(`Sonolink-Playlist „${r.name ?? nameOf(deps.store, id)}“ gesendet · ${countText(r.tracks ?? 0)} Titel`);
  } catch (e) {
    deps.showStatus(errorText(e));
  }
}

/** The collection's audio files, subcollections included, for the audio analyses. */
export async function analyseCollectionAudio(deps: CollectionDeps, id: number, kind: "silence" | "loudness") {
  const { client, store, showStatus } = deps;
  const name = store.get().nodes.find((n) => n.id === id)?.name || "Sammlung";
  const label = kind === "silence" ? "Audioblenden-Analyse" : "Lautheitsanalyse";
  try {
    const ids = await client.listAssetIds("", { collectionId: id, collectionAll: false, includeSubfolders: true }, "name_asc");
    if (await startAudioAnalysis(client, store, ids, kind)) showStatus(`${label} für „${name}“ läuft im Hintergrund.`);
  } catch (e) {
    showStatus(`${label}: ${errorText(e)}`);
  }
}

// --- the native menu's collection entries ---------------------------------------------------

export const chooseCollectionFirst = "Bitte zuerst eine Sammlung auswählen";

/** The concrete active collection of the view, or null. */
export function activeCollectionOf(store: MainStore): number | null {
  const v = store.get().view;
  return v.mode === "collection" && v.mergedCollection === null ? v.activeCollectionId : null;
}

export async function importCollectionFromMenu(deps: CollectionDeps) {
  try {
    const r = await deps.client.importCollection();
    await refreshOf(deps)();
    const missing = r.missing_assets ?? 0;
    deps.showStatus(`Sammlung importiert: ${countOf(r.collections ?? 0, "Sammlung", "Sammlungen")}, ${countOf(r.assets ?? 0, "Medium", "Medien")}${missing ? `, ${countText(missing)} fehlen im Katalog` : ""}`);
  } catch (e) {
    // A failed import says so in the message dialog; a cancelled one only in the status line.
    const text = errorText(e);
    if (text === "Import abgebrochen") deps.showStatus(text);
    else deps.showMessage(text);
  }
}

export async function importSlideshowFromMenu(deps: CollectionDeps) {
  try {
    const r = await deps.client.importSlideshow();
    await collectionReload(deps.client, deps.store, true);
    const missing = r.missing_assets ?? 0;
    deps.showStatus(`Diaschau importiert: ${countOf(r.assets ?? 0, "Datei", "Dateien")}${missing ? `, ${countText(missing)} bitte händisch zuordnen` : ""}`);
  } catch (e) {
    deps.showStatus(errorText(e));
  }
}

export async function sonolinkPull(deps: CollectionDeps) {
  try {
    const r = await deps.client.sonolinkPullPlaylists();
    await collectionReload(deps.client, deps.store);
    const missing = r.missing_tracks ?? 0;
    deps.showStatus(
      `Sonolink: ${countOf(r.playlists ?? 0, "Playlist", "Playlists")} geladen · ${countText(r.matched_tracks ?? 0)} Titel zugeordnet${missing ? ` · ${countText(missing)} nicht im Katalog` : ""}`,
    );
  } catch (e) {
    deps.showStatus(errorText(e));
  }
}

export async function sonolinkUnpair(deps: CollectionDeps, ask: (text: string) => boolean = (t) => window.confirm(t)) {
  if (!ask("Sonolink auf diesem Rechner trennen? Die Playlists auf dem Server bleiben erhalten.")) return;
  try {
    await deps.client.sonolinkUnpair();
    deps.showStatus("Sonolink auf diesem Rechner getrennt");
  } catch (e) {
    deps.showStatus(errorText(e));
  }
}
