// Texts and values of the progress panels: catalogue jobs, editor preparation and the view's own work.
import type { EditorPreparationStatus, JobKind, JobProgress } from "../api/types";
import { countText, countOf } from "./format";
import type { ViewWork } from "./mainState";

export interface PanelView {
  kind: JobKind;
  title: string;
  detail: string;
  value: number | null;
  max: number;
  button: "Abbrechen" | "Stoppen";
  /** Analysis and party silence name their current file as a button that shows it in its folder. */
  currentFile?: { name: string; assetId: number | null };
}

const order: JobKind[] = ["import", "thumbnail", "analysis", "location", "partySilence", "loudness"];
const buttons: Record<JobKind, PanelView["button"]> = {
  import: "Abbrechen",
  thumbnail: "Stoppen",
  analysis: "Stoppen",
  location: "Stoppen",
  partySilence: "Abbrechen",
  loudness: "Abbrechen",
};

export function jobPanel(kind: JobKind, p: JobProgress): PanelView {
  // Messages that carry their own "10 von 50" count the file being worked on; the panel shows that one count only.
  const counted = /\d von \d/.test(p.message) ? "" : `${countText(p.processed)} von ${countText(p.discovered)} · `;
  let detail = `${counted}${p.current_file ?? ""}`;
  let value: number | null = p.processed;
  if (kind === "import" && p.processed === 0) {
    detail = p.discovered > 0 ? `${countOf(p.discovered, "Datei", "Dateien")} bisher gefunden` : "Der Ordner ist bereits in Source sichtbar.";
    value = null;
  }
  const panel: PanelView = { kind, title: p.message, detail, value, max: Math.max(1, p.discovered), button: buttons[kind] };
  if (kind === "analysis" || kind === "partySilence") {
    panel.detail = counted;
    panel.currentFile = { name: p.current_file ?? "", assetId: p.current_asset_id };
  }
  return panel;
}

export function runningPanels(jobs: Record<JobKind, JobProgress | null>): PanelView[] {
  return order.filter((k) => jobs[k]?.running).map((k) => jobPanel(k, jobs[k]!));
}

/** An ended import that could not read folders or files: its end text and what it could not read. */
export function unreadableReport(p: JobProgress | null): { text: string; paths: string[] } | null {
  if (!p || p.running || p.unreadable_paths.length === 0) return null;
  return { text: p.message, paths: p.unreadable_paths };
}

/** A panel of the view's own work or of the editor preparation; buttons name their action. */
export interface WorkPanel {
  key: string;
  className?: string;
  title: string;
  detail: string;
  value: number | null;
  max: number;
  progressLabel?: string;
  buttons: { action: WorkAction; label: string; title?: string; disabled?: boolean }[];
}

export type WorkAction =
  | "preparationResume" | "preparationPause" | "preparationCancel" | "relinkCancel" | "missingCancel" | "effectCancel" | "conversionCancel"
  | "previewStop";

export const pausedForMediaText = "Pausiert – Mediennutzung hat Vorrang";

/** The detail line of the running editor preparation. */
export function preparationDetail(s: EditorPreparationStatus): string {
  let text = `${countText(s.completed)} von ${countText(s.total)} · ${s.filename}`;
  if (s.file_percent > 0) text += ` · ${s.file_percent} %`;
  text += ` · ${s.paused ? "Pausiert" : s.waiting_for_user ? pausedForMediaText : s.stage}`;
  if (s.failed > 0) text += ` · ${countText(s.failed)} Fehler: ${s.error ?? ""}`;
  return text;
}

export function preparationPanel(s: EditorPreparationStatus | null): WorkPanel | null {
  if (!s?.running) return null;
  return {
    key: "editorPreparation",
    className: "editor-preparation-panel",
    title: "Editor-Daten vorbereiten",
    detail: preparationDetail(s),
    value: s.file_percent > 0 ? s.file_percent : null,
    max: 100,
    progressLabel: "Fortschritt der aktuellen Datei",
    buttons: [
      s.paused ? { action: "preparationResume", label: "Fortsetzen" } : { action: "preparationPause", label: "Pausieren" },
      { action: "preparationCancel", label: "Abbrechen" },
    ],
  };
}

/** The status text when a preparation run has ended. */
export function preparationEndText(s: EditorPreparationStatus): string {
  const how = s.stage === "Abgebrochen" ? "Vorbereitung abgebrochen" : s.submitted > 0 ? "an Dateiserver übergeben" : "vorbereitet";
  let text = `Editor-Daten ${how}: ${countText(s.completed)} von ${countText(s.total)}`;
  if (s.failed !== 0) text += ` · ${countText(s.failed)} Fehler: ${s.error ?? ""}`;
  return text;
}

function queueDetail(processed: number, total: number, filename: string, queued: number): string {
  return `${countText(processed)} von ${countText(total)} · ${filename}${queued > 0 ? ` · ${countOf(queued, "weitere Datei", "weitere Dateien")} vorgemerkt` : ""}`;
}

/** Panels of the relocated-files search, missing-files search, effect run, conversion and preview refresh, in this order. */
export function workPanels(w: ViewWork): WorkPanel[] {
  const out: WorkPanel[] = [];
  if (w.relinkSearch !== null)
    out.push({
      key: "relinkSearch", title: w.relinkSearch, detail: "Es werden keine Originaldateien verändert.", value: null, max: 1,
      buttons: [{ action: "relinkCancel", label: "Abbrechen" }],
    });
  const m = w.missingSearch;
  if (m)
    out.push({
      key: "missingSearch", title: "Suche fehlende Dateien",
      detail: `${countText(m.processed)} von ${countText(m.total)} · ${countText(m.missing)} fehlen${m.unavailable > 0 ? ` · ${countText(m.unavailable)} nicht prüfbar` : ""}`,
      value: m.processed, max: Math.max(1, m.total),
      buttons: [{ action: "missingCancel", label: "Abbrechen" }],
    });
  const requested = "Abbruch angefordert";
  if (w.effect)
    out.push({
      key: "effect", title: `Effekt: ${w.effect.name}`, detail: queueDetail(w.effect.processed, w.effect.total, w.effect.filename, w.queuedFiles),
      value: w.effect.processed, max: Math.max(1, w.effect.total),
      buttons: [{
        action: "effectCancel", label: w.effectCancelRequested ? requested : "Abbrechen", disabled: w.effectCancelRequested,
        title: "Aktuelle Datei fertigstellen, danach keine weitere Datei starten",
      }],
    });
  if (w.conversion)
    out.push({
      key: "conversion", title: w.conversion.label || "Medienkonvertierung",
      detail: queueDetail(w.conversion.processed, w.conversion.total, w.conversion.filename, w.queuedFiles),
      // The count stays per file; the bar also shows how far the running file is.
      value: w.conversion.processed + (w.conversion.share ?? 0), max: Math.max(1, w.conversion.total),
      buttons: [{
        action: "conversionCancel", label: w.conversionCancelRequested ? requested : "Abbrechen",
        title: "Laufende Konvertierung und wartende Aufträge sofort abbrechen",
      }],
    });
  const preview = previewRefreshPanel(w.previewRefresh);
  if (preview) out.push(preview);
  return out;
}

/** The panel of the view's own preview refresh, or null while none runs. */
export function previewRefreshPanel(p: ViewWork["previewRefresh"]): WorkPanel | null {
  if (!p) return null;
  const failed = p.failed > 0 ? ` · ${countText(p.failed)} fehlgeschlagen` : "";
  return {
    key: "previewRefresh",
    title: "Vorschauen aktualisieren",
    detail: `${countText(p.processed)} von ${countText(p.total)}${failed}`,
    value: p.processed,
    max: Math.max(1, p.total),
    buttons: [{ action: "previewStop", label: "Stoppen" }],
  };
}
