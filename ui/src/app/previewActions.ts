// Actions on what the program makes of assets: renewed previews and the editor data.
import { errorText } from "../api/client";
import type { EditorPreparationStatus } from "../api/types";
import { texts, type ActionContext } from "./actionContext";
import { countText } from "./format";
import { thumbnailCache } from "./thumbnails";

/** The preview refresh runs one file after another and stops between two. */
export function createPreviewActions(c: ActionContext) {
  const { client, store, status } = c;
  let previewStop = false;

  /**
   * Renews the previews one after another until stopped; answers the number refreshed or
   * throws the text the caller shows.
   */
  async function refreshPreviews(ids: number[]): Promise<number> {
    if (store.get().work.previewRefresh !== null) throw texts.previewRefreshRunning;
    const n = ids.length;
    let processed = 0;
    let failed = 0;
    let cause: string | null = null;
    previewStop = false;
    const show = () => store.set((s) => ({ work: { ...s.work, previewRefresh: { processed, total: n, failed } } }));
    show();
    try {
      for (const id of ids) {
        if (previewStop) break;
        try {
          await client.refreshAssetPreview(id);
          thumbnailCache.forget(id);
          store.set((s) => ({ reloadCounter: s.reloadCounter + 1 }));
        } catch (e) {
          failed++;
          if (cause === null) {
            // The record only names the file in the message; without it the message names the ID.
            const record = (await client.assetData(id).catch(() => null)) as { filename?: string } | null;
            cause = record?.filename ? `${record.filename}: ${errorText(e)}` : `ID ${id}: ${errorText(e)}`;
          }
        }
        processed++;
        show();
      }
    } finally {
      store.set((s) => ({ work: { ...s.work, previewRefresh: null } }));
    }
    if (previewStop && processed < n) throw `Vorschau-Aktualisierung gestoppt: ${countText(processed)} von ${countText(n)} bearbeitet.`;
    if (failed > 0) throw `${countText(failed)} von ${countText(n)} Vorschauen fehlgeschlagen. Erste Ursache: ${cause}`;
    return n;
  }

  /** "Stoppen" of the preview-refresh panel: the current file finishes, no further one starts. */
  function stopPreviewRefresh() {
    previewStop = true;
  }

  /** Hands the assets to the editor-data preparation; answers its status reply, null on failure. */
  async function prepareEditorData(ids: number[]): Promise<EditorPreparationStatus | null> {
    try {
      return await client.prepareEditorData(ids);
    } catch (e) {
      status(errorText(e));
      return null;
    }
  }

  return { refreshPreviews, stopPreviewRefresh, prepareEditorData };
}
