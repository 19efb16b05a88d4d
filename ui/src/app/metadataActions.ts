// Actions on what the catalogue knows of assets: rating, quarter turns, keywords, addresses and
// places, dates, audio tags and the panorama highlight.
import { errorText } from "../api/client";
import { texts, type ActionContext } from "./actionContext";
import { countText, plural } from "./format";
import { thumbnailCache } from "./thumbnails";

/** Keywords of a text: split at ",", ";" and line breaks, trimmed, repeats (in any case) dropped. */
export function keywordList(text: string): string[] {
  const seen = new Set<string>();
  const out: string[] = [];
  for (const raw of text.split(/[,;\r\n]/)) {
    const word = raw.trim();
    const low = word.toLowerCase();
    if (!word || seen.has(low)) continue;
    seen.add(low);
    out.push(word);
  }
  return out;
}
/** What changing a keyword text from `before` to `after` asks of the core, or the refusal. */
export function keywordChange(before: string, after: string):
  | { previous: string; replacement: string; label: string }
  | { refusal: string } {
  const old = keywordList(before);
  const next = keywordList(after);
  const lower = (l: string[]) => new Set(l.map((w) => w.toLowerCase()));
  const oldSet = lower(old);
  const nextSet = lower(next);
  const removed = old.filter((w) => !nextSet.has(w.toLowerCase()));
  const added = next.filter((w) => !oldSet.has(w.toLowerCase()));
  if (removed.length === 0 && added.length === 0) return { refusal: texts.noTagChange };
  if (removed.length > 0 && added.length > 0 && !(removed.length === 1 && added.length === 1))
    return { refusal: texts.tagRemoveAndAdd };
  const label = removed.length === 1 && added.length === 1 ? "Schlagwort geändert" : added.length === 0 ? "Schlagworte entfernt" : "Schlagworte ergänzt";
  return { previous: removed.join(", "), replacement: added.join(", "), label };
}
/** Metadata changes; rating and keyword changes can be undone. */
export function createMetadataActions(c: ActionContext) {
  const { client, store, history, status, bumpReload } = c;
  /** The selection when not empty, else the asset, else nothing. */
  const metadataTargets = (id: number | null) => {
    const sel = store.get().view.selection;
    return sel.length > 0 ? [...sel] : id === null ? [] : [id];
  };
  const media = (n: number) => `${countText(n)} ${plural(n, "Medium", "Medien")}`;

  /** Rates the current asset, or the whole selection when it is selected among others. */
  async function setRating(rating: number) {
    const { view } = store.get();
    const id = view.currentAsset;
    if (id === null) return;
    const ids = view.selection.includes(id) && view.selection.length > 1 ? [...view.selection] : [id];
    try {
      const records = (await Promise.all(ids.map((x) => client.assetData(x)))) as ({ id: number; rating?: number | null; is_device_item?: boolean } | null)[];
      const changed = records.filter((r): r is { id: number; rating?: number | null } => !!r && !r.is_device_item && (r.rating ?? 0) !== rating);
      if (changed.length === 0) return;
      const old = changed.map((r) => ({ id: r.id, rating: r.rating ?? 0 }));
      const apply = async (values: { id: number; rating: number }[]) => {
        for (const v of values) await client.setRating(v.id, v.rating);
        bumpReload();
      };
      await apply(old.map((o) => ({ id: o.id, rating })));
      history.push({
        label: old.length === 1 ? `Bewertung geändert: ${old[0].rating} → ${rating}` : `Bewertung für ${countText(old.length)} Dateien geändert`,
        undo: () => apply(old),
        redo: () => apply(old.map((o) => ({ id: o.id, rating }))),
      });
    } catch (e) {
      status(errorText(e));
    }
  }

  /** Turns the targets a quarter left or right, one after another under a busy overlay. */
  async function rotate(ids: number[], direction: "left" | "right") {
    if (ids.length === 0) return;
    const n = ids.length;
    store.set({ busyText: n === 1 ? "Bild wird gedreht" : `${countText(n)} Bilder werden gedreht` });
    try {
      for (const id of ids) {
        await client.rotateAsset(id, direction);
        thumbnailCache.forget(id);
      }
    } catch (e) {
      status(errorText(e));
      return;
    } finally {
      store.set({ busyText: null });
      bumpReload();
    }
    status(`${countText(n)} ${plural(n, "Bild", "Bilder")} gedreht`);
  }

  async function keywordUndo(ids: number[], label: string, change: () => Promise<unknown>) {
    try {
      const snapshots = await client.assetKeywordSnapshots(ids);
      await change();
      bumpReload();
      history.push({
        label,
        undo: async () => {
          await client.restoreAssetKeywordSnapshots(snapshots);
          bumpReload();
        },
        redo: async () => {
          await change();
          bumpReload();
        },
      });
      status(`${label}: ${media(ids.length)}`);
    } catch (e) {
      status(errorText(e));
    }
  }

  /** Sets or appends keywords on the metadata targets of the asset. */
  async function setKeywords(id: number | null, keywords: string, append: boolean) {
    const ids = metadataTargets(id);
    if (ids.length === 0) return;
    await keywordUndo(ids, append ? "Schlagworte ergänzt" : "Schlagworte ersetzt", () => client.setAssetKeywords(ids, keywords, append));
  }

  /** Applies the edit of a keyword text as one replacement, removal or addition. */
  async function changeKeywords(id: number | null, before: string, after: string) {
    const ids = metadataTargets(id);
    if (ids.length === 0) return;
    const change = keywordChange(before, after);
    if ("refusal" in change) {
      status(change.refusal);
      return;
    }
    await keywordUndo(ids, change.label, () => client.modifyAssetKeywords(ids, change.previous, change.replacement));
  }

  const reloadPlaces = async () => {
    const [places, buckets] = await Promise.all([client.listManualLocations(), client.listLocationBuckets()]);
    store.set({ savedPlaces: places, locationBuckets: buckets });
  };

  /** Writes an address; rejects with the shown text so the info panel can keep its field. */
  async function setAddress(id: number | null, address: string, given?: number[]) {
    const { view } = store.get();
    const ids = given ?? (id !== null && !view.selection.includes(id) ? [id] : metadataTargets(id));
    if (ids.length === 0) return;
    try {
      await client.setAssetLocationAddresses(ids, address);
      if (id !== null && ids.includes(id)) {
        const record = await client.assetData(id);
        if ((record?.location_address ?? "").trim() !== address.trim()) throw texts.addressNotSaved;
      }
      bumpReload();
      await reloadPlaces();
      status(`${address.trim() ? "Adresse gespeichert" : "Adresse entfernt"}: ${media(ids.length)}`);
    } catch (e) {
      status(errorText(e));
      throw e;
    }
  }

  async function preparePlace(name: string) {
    const n = name.trim();
    if (!n) return;
    try {
      await client.createManualLocation(n);
      await reloadPlaces();
      status(`Ort vorbereitet: ${n}`);
    } catch (e) {
      status(errorText(e));
    }
  }

  async function renamePlace(previous: string, replacement: string) {
    const n = replacement.trim();
    if (!n || n === previous) return;
    try {
      await client.renameManualLocation(previous, n);
      await reloadPlaces();
    } catch (e) {
      status(errorText(e));
    }
  }

  async function setManualDate(id: number | null, date: string) {
    const ids = metadataTargets(id);
    if (ids.length === 0) return;
    try {
      await client.setAssetManualDate(ids, date);
      bumpReload();
      status(`Datum gespeichert: ${media(ids.length)}`);
    } catch (e) {
      status(errorText(e));
    }
  }

  async function setAudioTag(ids: number[], field: string, value: string) {
    if (ids.length === 0) return;
    try {
      await client.setAudioMetadata(ids, field, value);
      bumpReload();
      status(`Audio-Tag gespeichert: ${countText(ids.length)} Titel`);
    } catch (e) {
      status(errorText(e));
    }
  }

  let panoramaRequest = 0;
  /** Highlights the panorama sources of the asset, or clears a highlight already shown. */
  async function togglePanoramaSources(id: number | null) {
    const request = ++panoramaRequest;
    if (store.get().panoramaHighlight !== null || id === null) {
      store.set({ panoramaHighlight: null });
      return;
    }
    try {
      const ids = await client.panoramaSourceAssetIds(id);
      if (request === panoramaRequest) store.set({ panoramaHighlight: ids });
    } catch (e) {
      if (request !== panoramaRequest) return;
      store.set({ panoramaHighlight: null });
      status(errorText(e));
    }
  }

  return { setRating, rotate, setKeywords, changeKeywords, setAddress, preparePlace, renamePlace, setManualDate, setAudioTag, togglePanoramaSources };
}
