// Texts and values of the job progress panels.
import type { JobKind, JobProgress } from "../api/types";
import { countText } from "./format";

export interface PanelView {
  kind: JobKind;
  title: string;
  detail: string;
  value: number | null;
  max: number;
  button: "Abbrechen" | "Stoppen";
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
  const counted = `${countText(p.processed)} von ${countText(p.discovered)} · `;
  let detail = `${counted}${p.current_file ?? ""}`;
  let value: number | null = p.processed;
  if (kind === "import" && p.processed === 0) {
    detail = p.discovered > 0 ? `${countText(p.discovered)} Dateien bisher gefunden` : "Der Ordner ist bereits in Source sichtbar.";
    value = null;
  }
  return { kind, title: p.message, detail, value, max: Math.max(1, p.discovered), button: buttons[kind] };
}

export function runningPanels(jobs: Record<JobKind, JobProgress | null>): PanelView[] {
  return order.filter((k) => jobs[k]?.running).map((k) => jobPanel(k, jobs[k]!));
}

/** The panel of the view's own preview refresh, or null while none runs. */
export function previewRefreshPanel(p: { processed: number; total: number; failed: number } | null) {
  if (!p) return null;
  const failed = p.failed > 0 ? ` · ${countText(p.failed)} fehlgeschlagen` : "";
  return {
    title: "Vorschauen aktualisieren",
    detail: `${countText(p.processed)} von ${countText(p.total)}${failed}`,
    value: p.processed,
    max: Math.max(1, p.total),
  };
}
