// The menu's catalogue flows: save, save as, new, add, replace, open and compare backups,
// pruning offers, automatic saving, the question on closing and the FFmpeg folder.
import { cancelledByUser } from "../api/failureJournal";
import { errorText, type CatalogFileResult, type Client } from "../api/client";
import type { CatalogBackupStatus } from "../api/types";
import { countText, countOf } from "./format";
import type { ConfirmRequest, MainState, MainStore } from "./mainState";
import { initialViewState } from "./scope";
import type { UndoHistory } from "./undo";
import { writeSelection } from "./viewActions";
import type { KeyValueStorage } from "./settings";

export interface CatalogueFlowDeps {
  client: Client;
  store: MainStore;
  history: UndoHistory;
  session: KeyValueStorage | null;
  showStatus: (text: string) => void;
  showMessage: (text: string) => void;
  refresh: () => Promise<void>;
  /** The refusal of a catalogue switch by other running work, or null. */
  switchBlocker: () => string | null;
  movingFiles: () => boolean;
  closeWindow: () => Promise<void>;
  mac: boolean;
  /** Views with their own state (the list player) reset with the view. */
  onViewReset?: () => void;
}

export const cancelTexts = {
  save: "Speichern abgebrochen",
  replace: "Ersetzen abgebrochen",
  open: "Öffnen abgebrochen",
  compare: "Vergleich abgebrochen",
} as const;

/** The refusal of a catalogue switch by the view's own running work, or null. */
export function catalogueSwitchBlocker(s: Pick<MainState, "work">, watchSwitching: boolean): string | null {
  if (watchSwitching)
    return "Bitte das Umschalten der Ordnerüberwachung abwarten.";
  if (s.work.relinkSearch !== null)
    return "Bitte die Suche nach verschobenen Dateien abschließen oder abbrechen und die Ergebnisliste schließen, bevor der Katalog gewechselt wird.";
  if (s.work.mediaExport)
    return "Bitte den Medienexport vor dem Katalogwechsel abschließen lassen.";
  if (s.work.effect !== null || s.work.queuedFiles > 0)
    return "Vor einem Katalogwechsel bitte die Effekt-Warteschlange abschließen oder abbrechen. Ordner und Ansichten können weiterhin gewechselt werden.";
  return null;
}

/** Shows a refusal, unless it is the user's own cancel of the file dialog, which needs no text. */
function unlessCancelled(e: unknown, cancel: string | undefined, show: (text: string) => void) {
  const text = errorText(e);
  if (text === cancel) cancelledByUser(text);
  else show(text);
}

const many = (n: number, one: string, more: string) => (n === 1 ? one : more);

/** " · " and the non-zero parts of a thumbnail-cache transfer, or "". */
export function thumbnailCacheText(r: Pick<CatalogFileResult, "thumbnail_cache">): string {
  const t = r.thumbnail_cache;
  if (!t) return "";
  const parts = [
    t.reused > 0 ? `${countText(t.reused)} Thumbs übernommen` : "",
    t.missing > 0 ? `${countText(t.missing)} Thumb-Dateien fehlen und werden neu erzeugt` : "",
    t.invalid > 0 ? `${countText(t.invalid)} Thumb-Verweise sind ungültig und werden neu erzeugt` : "",
  ].filter(Boolean);
  return parts.length > 0 ? ` · ${parts.join(" · ")}` : "";
}

/** " · " and what the core says of a picked catalogue's left-out entries, or "". */
export function noticeText(r: Pick<CatalogFileResult, "notice">): string {
  return r.notice ? ` · ${r.notice}` : "";
}

/** The name an added catalogue goes by: its file name without a database ending. */
export function catalogueStem(path: string | null | undefined): string {
  const last = (path ?? "").split("/").pop() ?? "";
  const stem = last.replace(/\.(sqlite3|sqlite|db)$/i, "");
  return stem || "unbekannt";
}

/** The text after adding a catalogue. */
export function addedText(r: CatalogFileResult): string {
  const collections = r.collections ? ` · ${countText(r.collections)} ${many(r.collections, "Sammlung", "Sammlungen")}` : "";
  return `${countText(r.assets)} ${many(r.assets, "Datei", "Dateien")} aus Katalog „${catalogueStem(r.path)}“ hinzugefügt${collections}${thumbnailCacheText(r)}${noticeText(r)}`;
}

export function createCatalogueFlows(d: CatalogueFlowDeps) {
  const { client, store, history } = d;
  const flags = { saving: false, switching: false, pruneAsked: false };
  const status = d.showStatus;
  const busy = () => flags.saving || flags.switching || d.movingFiles();

  /** Shows a confirm dialog and answers the button taken: "confirm", "alternate" or "cancel". */
  const ask = (request: Omit<ConfirmRequest, "onConfirm" | "onCancel" | "onAlternate"> & { withAlternate?: boolean }) =>
    new Promise<"confirm" | "alternate" | "cancel">((resolve) => {
      const { withAlternate, ...rest } = request;
      store.set({
        confirm: {
          ...rest,
          onConfirm: () => resolve("confirm"),
          onCancel: () => resolve("cancel"),
          ...(withAlternate ? { onAlternate: () => resolve("alternate") } : {}),
        },
      });
    });

  /** The guard before and right before a switch; a refusal goes to the status and a message. */
  const switchRefused = () => {
    const text = d.switchBlocker();
    if (text === null) return false;
    d.showMessage(text);
    return true;
  };

  async function offerPruning(s: CatalogBackupStatus) {
    if (s.count <= 3) return;
    flags.pruneAsked = true;
    const where = s.saved_path ? ` (Datei: ${s.saved_path})` : " (noch ohne gespeicherte Katalogdatei)";
    const answer = await ask({
      title: `Sicherheitskopien: ${s.catalog_name}`,
      message:
        `Es gibt inzwischen ${countText(s.count)} Sicherheitskopien für den Katalog „${s.catalog_name}“${where}. ` +
        "Sollen die ältesten gelöscht werden, sodass die drei neuesten erhalten bleiben? Ohne Bestätigung bleibt alles unverändert. " +
        "Sicherheitskopien anderer Kataloge bleiben unberührt.",
      confirmLabel: "Älteste löschen",
      cancelLabel: "Alle behalten",
      danger: true,
    });
    if (answer !== "confirm") return;
    try {
      const kept = await client.pruneCatalogBackupsToThree(s.backup_prefix);
      status(`Katalog „${s.catalog_name}“: ${countOf(kept, "Sicherheitskopie bleibt", "Sicherheitskopien bleiben")} erhalten`);
    } catch (e) {
      status(`Sicherheitskopien von „${s.catalog_name}“ konnten nicht bereinigt werden: ${errorText(e)}`);
    }
  }

  async function saveWithBackup(): Promise<boolean> {
    flags.saving = true;
    try {
      await client.createCatalogBackup();
      const backups = await client.catalogBackupStatus();
      await client.saveCatalog();
      await offerPruning(backups);
      store.set((s) => ({ reloadCounter: s.reloadCounter + 1 }));
      return true;
    } catch (e) {
      unlessCancelled(e, cancelTexts.save, (text) => status(`Katalog konnte nicht gespeichert werden: ${text}`));
      return false;
    } finally {
      flags.saving = false;
    }
  }

  /** The save-before-switch question; true to go on. */
  async function saveBeforeSwitch(): Promise<boolean> {
    const { catalogName, savedPath } = store.get();
    const answer = await ask({
      title: "Katalog vor dem Wechsel speichern",
      message:
        `Soll „${catalogName}“ vor dem Wechsel gespeichert werden? Beim Speichern wird zuerst eine Sicherheitskopie angelegt.` +
        (savedPath ? "" : " Für diesen Katalog wird ein Speicherort gewählt."),
      confirmLabel: "Speichern",
      alternateLabel: "Nein",
      withAlternate: true,
    });
    if (answer === "confirm") return saveWithBackup();
    return answer === "alternate";
  }

  function resetView() {
    store.set((s) => ({
      watches: [],
      missingFolders: [],
      previewFailures: 0,
      previewFailureTexts: {},
      panoramaHighlight: null,
      similarAnchor: null,
      timeBuckets: [],
      searchInput: "",
      view: { ...initialViewState(), sort: s.view.sort, includeSubfolders: s.view.includeSubfolders, includeCollectionSubfolders: s.view.includeCollectionSubfolders },
    }));
    writeSelection(d.session, []);
    history.clear();
    d.onViewReset?.();
  }

  async function startAfterSwitch() {
    await d.refresh();
    await client.startThumbnailBackfill();
    const thumbnail = await client.thumbnailProgress();
    store.set((s) => ({ jobs: { ...s.jobs, thumbnail } }));
    await client.startMetadataBackfill();
    const imported = await client.importProgress();
    store.set((s) => ({ jobs: { ...s.jobs, import: imported } }));
    await client.startAnalysisBackfill();
    const analysis = await client.analysisProgress();
    store.set((s) => ({ jobs: { ...s.jobs, analysis } }));
  }

  /** Runs a switch: sets the flag, asks and guards, switches, resets and starts again. */
  async function runSwitch(prepare: () => Promise<boolean>, call: () => Promise<CatalogFileResult>, done: (r: CatalogFileResult) => string, silent?: string) {
    if (flags.switching) return;
    flags.switching = true;
    try {
      if (!(await prepare())) return;
      if (switchRefused()) return;
      let result: CatalogFileResult;
      try {
        result = await call();
      } catch (e) {
        unlessCancelled(e, silent, status);
        return;
      }
      resetView();
      try {
        await startAfterSwitch();
      } catch (e) {
        status(errorText(e));
        return;
      }
      status(done(result));
    } finally {
      flags.switching = false;
    }
  }

  async function save() {
    if (busy()) return;
    const { catalogName, savedPath } = store.get();
    let message: string;
    if (savedPath) {
      const parts = savedPath.split("/");
      const file = parts.pop() ?? savedPath;
      message = `Der aktuelle Katalog wird gespeichert als „${file}“ unter „${parts.join("/") || "/"}“.`;
    } else {
      message = `Für „${catalogName}“ wird jetzt ein Speicherort gewählt. Danach wird dieser Katalog künftig dort gespeichert.`;
    }
    if ((await ask({ title: "Katalog speichern", message, confirmLabel: "Speichern" })) !== "confirm") return;
    try {
      const r = await client.saveCatalog();
      await d.refresh();
      status(`Katalog gespeichert: ${countOf(r.assets, "Medium", "Medien")}, ${countOf(r.collections, "Sammlung", "Sammlungen")}`);
    } catch (e) {
      unlessCancelled(e, cancelTexts.save, status);
    }
  }

  async function saveAs() {
    if (busy()) return;
    const name = store.get().catalogName;
    const answer = await ask({
      title: "Katalog speichern unter",
      message: `Katalog „${name}“ als neue Datei speichern und diesen Pfad künftig für „Katalog speichern“ verwenden?`,
      confirmLabel: "Speichern unter",
    });
    if (answer !== "confirm") return;
    try {
      const r = await client.saveCatalogAs();
      await d.refresh();
      status(`Katalog gespeichert unter: ${countOf(r.assets, "Medium", "Medien")}, ${countOf(r.collections, "Sammlung", "Sammlungen")}`);
    } catch (e) {
      unlessCancelled(e, cancelTexts.save, status);
    }
  }

  function newCatalog() {
    if (busy() || switchRefused()) return;
    store.set({
      prompt: {
        title: "Neuer Katalog",
        message: "Der aktuelle Katalog kann vor dem Wechsel gespeichert werden. Name des neuen Katalogs:",
        value: "Neuer Katalog",
        confirmLabel: "Erstellen",
        onConfirm: (text) => void newCatalogNamed(text),
      },
    });
  }

  async function newCatalogNamed(text: string) {
    const name = text.trim();
    if (!name) {
      status("Der Katalogname darf nicht leer sein");
      return;
    }
    await runSwitch(saveBeforeSwitch, () => client.newCatalog(name), () => `Neuer Katalog „${name}“ erstellt`);
  }

  async function add() {
    if (busy()) return;
    const answer = await ask({
      title: "Katalog hinzufügen",
      message: `Einen weiteren Katalog zu „${store.get().catalogName}“ hinzufügen?`,
      confirmLabel: "Hinzufügen",
    });
    if (answer !== "confirm" || flags.switching) return;
    flags.switching = true;
    try {
      const r = await client.addCatalog();
      await startAfterSwitch();
      status(addedText(r));
    } catch (e) {
      status(errorText(e));
    } finally {
      flags.switching = false;
    }
  }

  async function replace() {
    if (busy() || switchRefused()) return;
    const answer = await ask({
      title: "Katalog ersetzen",
      message: `Katalog ${store.get().catalogName} vor dem Ersetzen speichern ?`,
      confirmLabel: "Ja",
      alternateLabel: "Nein",
      withAlternate: true,
    });
    if (answer === "cancel") return;
    await runSwitch(
      async () => answer === "alternate" || (await saveWithBackup()),
      () => client.replaceCatalog(),
      (r) => `Katalog ersetzt: ${countOf(r.assets, "Medium", "Medien")}, ${countOf(r.collections, "Sammlung", "Sammlungen")}${thumbnailCacheText(r)}${noticeText(r)}`,
      cancelTexts.replace,
    );
  }

  async function openBackup() {
    if (busy() || switchRefused()) return;
    const name = store.get().catalogName;
    const answer = await ask({
      title: "Sicherheitskopie öffnen",
      message:
        `Die Sicherheitskopie ersetzt „${name}“ nur als aktuellen Arbeitsstand. Vor dem Wechsel wird gefragt, ob der bisherige Stand ` +
        "mit einer zusätzlichen Sicherheitskopie gespeichert werden soll. Die externe Datei des bisherigen Katalogs bleibt erhalten. " +
        "Die wiederhergestellte Version danach mit „Speichern unter“ bewusst als neue Katalogdatei ablegen.",
      confirmLabel: "Sicherheitskopie wählen",
      danger: true,
    });
    if (answer !== "confirm") return;
    await runSwitch(
      saveBeforeSwitch,
      () => client.replaceCatalogFromBackup(),
      (r) => `Sicherheitskopie geöffnet: ${countOf(r.assets, "Medium", "Medien")}${thumbnailCacheText(r)}${noticeText(r)}`,
      cancelTexts.open,
    );
  }

  async function compare() {
    try {
      const comparison = await client.compareCatalogBackup();
      store.set({ comparison });
    } catch (e) {
      unlessCancelled(e, cancelTexts.compare, status);
    }
  }

  async function reveal() {
    try {
      await client.revealSavedCatalog();
    } catch (e) {
      status(errorText(e));
    }
  }

  /** After a reload or a closed dialog: asks once to prune when there are more than three backups. */
  async function checkBackups() {
    const held = () => flags.pruneAsked || busy() || store.get().confirm !== null || store.get().prompt !== null;
    if (held()) return;
    let s: CatalogBackupStatus;
    try {
      s = await client.catalogBackupStatus();
    } catch {
      return;
    }
    if (s.count <= 3 || held()) return;
    flags.saving = true;
    try {
      await offerPruning(s);
    } finally {
      flags.saving = false;
    }
  }

  /** One tick of the auto-save timer; skipped while other catalogue work runs. */
  async function autoSaveTick() {
    if (busy()) return;
    if (!store.get().savedPath) {
      status(`Automatisches Speichern braucht zuerst einen Speicherort (${d.mac ? "⌘S" : "Strg+S"}).`);
      return;
    }
    flags.saving = true;
    try {
      await client.saveCatalog();
    } catch (e) {
      status(`Automatisches Speichern fehlgeschlagen: ${errorText(e)}`);
    } finally {
      flags.saving = false;
    }
  }

  let closeConfirmed = false;
  /** The window asks to close: the save question first; a cancel or a failed save keeps it open. */
  async function closeRequested() {
    if (closeConfirmed) return d.closeWindow();
    if (flags.saving) return;
    if (!(await saveBeforeSwitch())) return;
    closeConfirmed = true;
    await d.closeWindow();
  }

  let choosingFfmpeg = false;
  let ffmpegChosen = 0;
  /** From the missing-programs dialog a failure is thrown back, so the dialog shows it itself. */
  async function selectFfmpegFolder(fromDialog = false) {
    if (choosingFfmpeg) return;
    choosingFfmpeg = true;
    try {
      const folder = await client.selectFfmpegFolder();
      if (folder === null || folder === undefined) return;
      ffmpegChosen++;
      store.set({ missingTools: [] });
      d.showMessage(
        `FFmpeg und FFprobe sind eingerichtet.\n\nSpeicherort: ${String(folder)}\n\n` +
          "Lassen Sie den ausgewählten Ordner an seinem Platz, damit Lumarko die Programme weiterhin findet.",
      );
    } catch (e) {
      if (fromDialog) throw e;
      d.showMessage(errorText(e));
    } finally {
      choosingFfmpeg = false;
    }
  }

  return {
    flags,
    save,
    saveAs,
    newCatalog,
    newCatalogNamed,
    add,
    replace,
    openBackup,
    compare,
    reveal,
    checkBackups,
    autoSaveTick,
    closeRequested,
    selectFfmpegFolder,
    /** Counts the FFmpeg choices, so an older missing-tools reply can be dropped. */
    ffmpegChoices: () => ffmpegChosen,
  };
}

export type CatalogueFlows = ReturnType<typeof createCatalogueFlows>;
