// What every group of the main view's asset actions shares: the dependencies, the texts, and
// the small helpers over the store (quiet refresh, view patch, selection with its session copy).
import { errorText, type Client } from "../api/client";
import type { AssetRecordForText } from "./format";
import type { MainStore } from "./mainState";
import type { ViewState } from "./scope";
import type { KeyValueStorage } from "./settings";
import type { UndoHistory } from "./undo";
import { writeSelection } from "./viewActions";

export interface AssetActionDeps {
  client: Client;
  store: MainStore;
  history: UndoHistory;
  local: KeyValueStorage | null;
  session: KeyValueStorage | null;
  showStatus: (text: string) => void;
  showMessage: (text: string) => void;
  /** The refresh sequence; its failure is the caller's to show. */
  refresh: () => Promise<void>;
  /** Writes a text, or a text still being loaded, to the clipboard. */
  clipboard?: (text: string | Promise<string>) => Promise<void>;
  setTimeout?: (fn: () => void, ms: number) => unknown;
  clearTimeout?: (t: unknown) => void;
  /** Assets left the collection: the list player drops them from its playlist. */
  tracksDropped?: (ids: number[]) => void;
}

/** The least an action needs of an asset. */
export interface ActionAsset {
  id: number;
  filename: string;
  path: string;
  extension?: string | null;
}

export const texts = {
  previewRefreshRunning: "Eine Vorschau-Aktualisierung läuft bereits.",
  emptyName: "Bitte einen Dateinamen eingeben.",
  notInSourceTree: "Ordner ist nicht im Source-Baum",
  noConcreteCollection: "Bitte zuerst eine konkrete Sammlung auswählen",
  notInCollection: "Auswahl ist nicht in dieser Sammlung",
  noCurrent: "Kein aktuelles Medium vorhanden.",
  currentGone: "Das aktuelle Medium ist nicht mehr im Katalog.",
  currentNoDate: "Für dieses Medium ist kein Datum verfügbar.",
  currentNoPlace: "Für dieses Medium ist kein Ort verfügbar.",
  noTagChange: "Keine Tag-Änderung erkannt",
  tagRemoveAndAdd: "Löschen + Ergänzen in einem Schritt nicht möglich",
  addressNotSaved: "Die Adresse konnte nicht gespeichert werden. Bitte erneut versuchen.",
  nothingToCopy: "Kein aktuelles Medium zum Kopieren vorhanden.",
} as const;

/** What the actions read of an asset's record. */
export interface AssetRecord extends AssetRecordForText {
  id: number;
  filename: string;
  path: string;
  location_name?: string | null;
  location_address?: string | null;
}

/** Writes a text, or a text still being loaded, to the clipboard. */
export type ClipboardWrite = (text: string | Promise<string>) => Promise<void>;

export function createActionContext(d: AssetActionDeps, clipboardDefault: ClipboardWrite) {
  const { client, store, history } = d;
  const later = d.setTimeout ?? ((fn: () => void, ms: number) => setTimeout(fn, ms));
  const cancel = d.clearTimeout ?? ((t: unknown) => clearTimeout(t as ReturnType<typeof setTimeout>));
  const clipboard = d.clipboard ?? clipboardDefault;
  const status = d.showStatus;
  const refreshQuietly = async () => {
    try {
      await d.refresh();
    } catch (e) {
      status(errorText(e));
    }
  };
  const setView = (patch: Partial<ViewState>) => store.set((s) => ({ view: { ...s.view, ...patch } }));
  // The session copy is written after the frame: a large selection takes long to store, and
  // leaving the page writes the latest one anyway.
  let selectionWrite: ReturnType<typeof setTimeout> | undefined;
  const setSelection = (ids: number[], extra: Partial<ViewState> = {}) => {
    setView({ selection: ids, ...extra });
    clearTimeout(selectionWrite);
    selectionWrite = setTimeout(() => writeSelection(d.session, ids), 0);
  };
  const bumpReload = () => store.set((s) => ({ reloadCounter: s.reloadCounter + 1 }));
  return { d, client, store, history, later, cancel, clipboard, status, refreshQuietly, setView, setSelection, bumpReload };
}

export type ActionContext = ReturnType<typeof createActionContext>;
