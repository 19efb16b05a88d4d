// Clean-up searches over the whole catalogue and the missing-files search (whole catalogue or
// the listed assets); their hits are shown in the source pane's search tab. The two searches
// exclude each other: `running` and `work.missingSearch` are only set here.
import { errorText, type Client } from "../api/client";
import { countText, countOf } from "./format";
import type { MainStore } from "./mainState";
import { viewScope, type ViewState } from "./scope";
import type { KeyValueStorage } from "./settings";
import { writeSelection } from "./viewActions";

export const cleanupKinds = [
  ["empty", "Leere Dateien finden (0 Byte)", "Leere Dateien (0 Byte)"],
  ["failures", "Dateien mit Vorschaufehlern finden", "Dateien mit Vorschaufehlern"],
  ["no-preview", "Dateien ohne Vorschau finden", "Dateien ohne Vorschau"],
  ["missing", "Nicht mehr vorhandene Dateien suchen", "Nicht mehr vorhandene Dateien"],
] as const;

export type CleanupKind = (typeof cleanupKinds)[number][0];

export interface MissingProgress {
  processed: number;
  total: number;
  missing: number;
  unavailable: number;
}

export interface CleanupDeps {
  client: Client;
  store: MainStore;
  session: KeyValueStorage | null;
  showStatus: (text: string) => void;
  showMessage: (text: string) => void;
  listen: (event: string, cb: (payload: unknown) => void) => Promise<() => void>;
  closePreferences: () => void;
}

export function unavailableSuffix(n: number): string {
  return n > 0 ? ` · ${countOf(n, "Datei", "Dateien")} wegen nicht erreichbarer Ordner/Volumes nicht geprüft` : "";
}

export function missingResultText(n: number, unavailable: number): string {
  return n === 0
    ? `Keine fehlenden Dateien gefunden${unavailableSuffix(unavailable)}`
    : `${countText(n)} fehlende ${n === 1 ? "Datei" : "Dateien"} ausgewählt${unavailableSuffix(unavailable)}`;
}

const noMarks = {
  mediaTypeMarks: { video: "none", audio: "none", image: "none" },
  aspectMarks: { "3:2": "none", "4:3": "none", "16:9": "none" },
} as const;

function progressOf(p: unknown): MissingProgress | null {
  if (!p || typeof p !== "object") return null;
  const o = p as Record<string, unknown>;
  const n = (k: string) => (typeof o[k] === "number" && Number.isFinite(o[k]) ? (o[k] as number) : 0);
  return { processed: n("processed"), total: n("total"), missing: n("missing"), unavailable: n("unavailable") };
}

export function createCleanupActions(d: CleanupDeps) {
  const { client, store } = d;
  let cancelRequested = false;
  const setMissing = (missingSearch: MissingProgress | null) => store.set((s) => ({ work: { ...s.work, missingSearch } }));
  const busy = () => store.get().cleanupRunning || store.get().work.missingSearch !== null;

  /** The search tab with exactly these ids; filters, search text, selection and similar search end. */
  function showHits(ids: number[], label: string, patch: Partial<ViewState>) {
    store.set((s) => ({
      similarAnchor: null,
      searchInput: "",
      view: {
        ...s.view,
        mode: "source",
        tab: "search",
        searchResults: ids,
        searchResultsTitle: label,
        query: "",
        sort: "name_asc",
        focusedIndex: ids.length > 0 ? 0 : null,
        anchor: null,
        currentAsset: ids[0] ?? null,
        ...patch,
      },
    }));
  }

  async function findMissing(wholeCatalogue: boolean) {
    if (store.get().work.missingSearch !== null) return;
    cancelRequested = false;
    let unavailable = 0;
    let searching = false;
    setMissing({ processed: 0, total: 0, missing: 0, unavailable: 0 });
    const stop = await d.listen("missing-search-progress", (payload) => {
      const p = progressOf(payload);
      if (!searching || !p) return;
      unavailable = p.unavailable;
      setMissing(p);
    // Without the progress events the search still runs and reports its result; only the running count is missing.
    }).catch(() => () => {});
    try {
      const { view } = store.get();
      const ids = wholeCatalogue
        ? (await client.catalogCleanup("all")).assetIds
        : await client.listAssetIds(view.query, viewScope(view), view.sort);
      if (cancelRequested) return d.showStatus("Suche abgebrochen");
      if (ids.length === 0) return d.showStatus("Keine sichtbaren Dateien zum Prüfen");
      setMissing({ processed: 0, total: ids.length, missing: 0, unavailable: 0 });
      searching = true;
      const missing = await client.findMissingAssets(ids);
      searching = false;
      if (missing.length === 0) return d.showStatus(missingResultText(0, unavailable));
      writeSelection(d.session, missing);
      showHits(missing, "Nicht mehr vorhandene Dateien", {
        selection: missing,
        ...(wholeCatalogue ? noMarks : {}),
      });
      store.set((s) => ({ knownMissing: [...new Set([...s.knownMissing, ...missing])] }));
      d.showStatus(missingResultText(missing.length, unavailable));
    } catch (e) {
      d.showStatus(errorText(e));
    } finally {
      searching = false;
      stop();
      setMissing(null);
    }
  }

  async function runCleanup(kind: CleanupKind) {
    if (busy()) return;
    store.set({ cleanupRunning: true });
    d.closePreferences();
    d.showStatus("Prüfe den gesamten geöffneten Katalog …");
    try {
      if (kind === "missing") return await findMissing(true);
      const label = cleanupKinds.find(([k]) => k === kind)![2];
      const reply = await client.catalogCleanup(kind);
      store.set({ cleanupErrors: kind === "failures" ? reply.errors ?? [] : [] });
      showHits(reply.assetIds, label, { selection: [], ...noMarks });
      writeSelection(d.session, []);
      d.showStatus(`${label}: ${countText(reply.assetIds.length)} Treffer im gesamten Katalog`);
    } catch (e) {
      d.showMessage(errorText(e));
    } finally {
      store.set({ cleanupRunning: false });
    }
  }

  return {
    runCleanup,
    /** The missing-files search over the assets the view lists. */
    findMissingInView: () => findMissing(false),
    /** The progress stack's cancel: a search not yet handed to the core ends before it starts. */
    requestMissingCancel() {
      cancelRequested = true;
      return client.cancelMissingSearch();
    },
  };
}

export type CleanupActions = ReturnType<typeof createCleanupActions>;
