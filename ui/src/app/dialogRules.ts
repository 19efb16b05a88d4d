// Texts and rules of the catalogue-wide dialogs: missing programs, the backup comparison, the
// relocated-files plan, the uninstall refusal, the file-server form and the analysis clean-up.
import type { CleanupItem, CleanupResult, Mapping, Match, RelocationPlan, RemoteEditorJob, Server, ServerCheckResult, Settings } from "../api/types";
import { countOf, countText } from "./format";
import type { MainState } from "./mainState";

// --- missing programs ---------------------------------------------------------------------------

/** A program was found but does not start. */
export function programsUnusable(messages: string[]): boolean {
  return messages.some((m) => m.includes("lässt sich nicht ausführen"));
}

/** The programs the messages name in their first line, as "FFmpeg", "FFprobe" joined by " und ". */
export function namedPrograms(messages: string[]): string {
  const names: string[] = [];
  for (const m of messages) {
    const first = (m.split("\n")[0] ?? "").toLowerCase();
    const name = first.endsWith(": ffmpeg") ? "FFmpeg" : first.endsWith(": ffprobe") ? "FFprobe" : null;
    if (name && !names.includes(name)) names.push(name);
  }
  return names.length > 0 ? names.join(" und ") : "FFmpeg und FFprobe";
}

export function missingProgramsTitle(messages: string[]): string {
  const programs = namedPrograms(messages);
  if (programsUnusable(messages)) return `${programs} nicht verwendbar`;
  return programs.includes(" und ") ? `${programs} fehlen` : `${programs} fehlt`;
}

// --- backup comparison --------------------------------------------------------------------------

export interface CatalogBackupDifference {
  path: string;
  current_keywords?: string | null;
  backup_keywords?: string | null;
  current_location?: string | null;
  backup_location?: string | null;
  current_rating?: number | null;
  backup_rating?: number | null;
  current_date?: string | null;
  backup_date?: string | null;
}

export interface CatalogBackupComparison {
  backup_name: string;
  current_only: CatalogBackupDifference[];
  backup_only: CatalogBackupDifference[];
  changed: CatalogBackupDifference[];
  current_only_count: number;
  backup_only_count: number;
  changed_count: number;
}

const shown = (v: unknown) => (v === null || v === undefined || v === "" ? "—" : String(v));

/** The difference lines of one entry, only where the two sides differ. */
export function differenceLines(d: CatalogBackupDifference): string[] {
  const lines: string[] = [];
  const differs = (a: unknown, b: unknown) => shown(a) !== shown(b);
  if (differs(d.current_keywords, d.backup_keywords))
    lines.push(`Tags: aktuell „${shown(d.current_keywords)}“ · Kopie „${shown(d.backup_keywords)}“`);
  if (differs(d.current_location, d.backup_location))
    lines.push(`Ort: aktuell „${shown(d.current_location)}“ · Kopie „${shown(d.backup_location)}“`);
  if (differs(d.current_rating, d.backup_rating)) lines.push(`Bewertung: aktuell ${shown(d.current_rating)} · Kopie ${shown(d.backup_rating)}`);
  if (differs(d.current_date, d.backup_date))
    lines.push(`Manuelles Datum: aktuell „${shown(d.current_date)}“ · Kopie „${shown(d.backup_date)}“`);
  return lines;
}

/** The line under a shortened list, or null when every entry is listed. */
export function limitLine(count: number, listed: number): string | null {
  return count > listed ? `Anzeige auf die ersten ${countText(listed)} Einträge begrenzt.` : null;
}

/** The three sections of the comparison, in their order. */
export function comparisonSections(c: CatalogBackupComparison) {
  return [
    { title: "Nur aktuell", entries: c.current_only ?? [], count: c.current_only_count ?? 0 },
    { title: "Nur Sicherheitskopie", entries: c.backup_only ?? [], count: c.backup_only_count ?? 0 },
    { title: "Metadaten unterschiedlich", entries: c.changed ?? [], count: c.changed_count ?? 0 },
  ];
}

// --- relocated files ----------------------------------------------------------------------------

export type RelinkMatch = Match;
export type RelinkPlan = RelocationPlan;

/** The count line of a plan in its three parts: before the bold part, the bold part, after it. */
export function relinkCounts(p: RelinkPlan): [string, string, string] {
  const unavailable = p.unavailable > 0 ? ` · ${countText(p.unavailable)} ursprüngliche Pfade nicht prüfbar` : "";
  return [
    `${countText(p.missing)} fehlende Dateien · `,
    `${countText(p.matches.length)} eindeutig zuordenbar`,
    ` · ${countText(p.ambiguous)} mehrdeutig oder Ziel bereits katalogisiert · ${countText(p.not_found)} ohne Treffer${unavailable}`,
  ];
}

// --- uninstall ----------------------------------------------------------------------------------

export const uninstallRunningText =
  "Bitte laufende Importe, Analysen, Bearbeitungen und Exporte vor der Deinstallation abschließen oder abbrechen.";
export const uninstallExecuteRunningText =
  "Bitte laufende Bearbeitungen, Übertragungen und Exporte vor der Deinstallation abschließen oder abbrechen.";

/** The view's own work that stands against uninstalling (media exports and AI requests join as they come). */
export function viewWorkRunning(s: Pick<MainState, "work" | "cleanupRunning">): boolean {
  const w = s.work;
  return !!(w.effect || w.queuedFiles > 0 || w.conversion || w.relinkSearch !== null || s.cleanupRunning || w.missingSearch || w.previewRefresh);
}

/** Work that keeps the uninstall dialog from opening: the view's own, the preparation and every catalogue job. */
export function uninstallBlocked(s: Pick<MainState, "work" | "cleanupRunning" | "jobs">, preparationRunning: boolean): boolean {
  return viewWorkRunning(s) || preparationRunning || Object.values(s.jobs).some((j) => j?.running);
}

// --- file servers -------------------------------------------------------------------------------

export type ServerMapping = Mapping;
export type FileServer = Server;
export type ServerSettings = Settings;
export type { ServerCheckResult };

export function newServer(id: string): FileServer {
  return {
    id, name: "Neuer Dateiserver", enabled: true, host: "", port: 22, user: "", ffmpeg: "", ffprobe: "",
    catalogueEnabled: false, analysisEnabled: false, analysisRoot: "", mappings: [{ localRoot: "", remoteRoot: "" }],
  };
}

/** The list button's text of a server. */
export function serverLabel(s: Pick<FileServer, "name" | "enabled">): string {
  return `${s.name || "Dateiserver"}${s.enabled ? "" : " · aus"}`;
}

/** The document with the member changes merged into one server. */
export function editServer(doc: ServerSettings, id: string, patch: Partial<FileServer>): ServerSettings {
  return { ...doc, servers: doc.servers.map((s) => (s.id === id ? { ...s, ...patch } : s)) };
}

/** Removes a server; the first remaining one (or none) becomes the selection. */
export function removeServer(doc: ServerSettings, id: string): { doc: ServerSettings; selected: string } {
  const servers = doc.servers.filter((s) => s.id !== id);
  return { doc: { ...doc, servers }, selected: servers[0]?.id ?? "" };
}

/** The port field's text: empty for 0. */
export function portText(port: number): string {
  return port === 0 || !Number.isFinite(port) ? "" : String(port);
}

/** An edit of the port field, as a number (an empty field is 0). */
export function portValue(text: string): number {
  const n = Number(text);
  return Number.isFinite(n) ? n : 0;
}

export const checkOkText = "Ordner stimmt überein; Lesen und Schreiben geprüft.";

export function mappingLine(i: number, text: string): string {
  return `Zuordnung ${i + 1}: ${text === "OK" ? checkOkText : text}`;
}

export function checkStatus(r: ServerCheckResult): string {
  return (r.mappings ?? []).every((m) => m === "OK")
    ? "Verbindung und alle Ordnerzuordnungen erfolgreich geprüft."
    : "Verbindung hergestellt; bitte die gemeldeten Ordnerzuordnungen korrigieren.";
}

// --- server job menu ----------------------------------------------------------------------------

export type JobMenuItem = "copy" | "reveal" | "showInFolder" | "copyName" | "copyFilename" | "copyPath" | "copyServerPath" | "copyData";

export const jobMenuItems: [JobMenuItem, string][] = [
  ["copy", "Kopieren"],
  ["reveal", "Im Dateimanager anzeigen"],
  ["showInFolder", "Im Ordner zeigen"],
  ["copyName", "Name kopieren"],
  ["copyFilename", "Dateiname kopieren"],
  ["copyPath", "Pfad kopieren"],
  ["copyServerPath", "Serverpfad kopieren"],
  ["copyData", "Alle Daten kopieren"],
];

const needsAsset = new Set<JobMenuItem>(["copy", "reveal", "showInFolder", "copyPath", "copyData"]);

export function jobMenuItemEnabled(item: JobMenuItem, job: Pick<RemoteEditorJob, "sourcePath">): boolean {
  return !needsAsset.has(item) || !!job.sourcePath;
}

// --- analysis clean-up --------------------------------------------------------------------------

export type { CleanupItem };
export type AnalysisCleanupResult = CleanupResult;

const megabytes = (items: CleanupItem[]) => (items.reduce((sum, i) => sum + (Number(i.bytes) || 0), 0) / (1024 * 1024)).toFixed(2).replace(".", ",");

export function cleanupSummary(r: AnalysisCleanupResult): string {
  const deleted = r.deleted ?? [];
  if (deleted.length > 0) return `${countOf(deleted.length, "Paket", "Pakete")} gelöscht · ${megabytes(deleted)} MB freigegeben.`;
  const items = r.items ?? [];
  return `${countOf(items.length, "überholtes Paket", "überholte Pakete")} · ${megabytes(items)} MB.`;
}

/** The keys that delete the listed items: location, ":" and key. */
export function cleanupKeys(r: AnalysisCleanupResult): string[] {
  return (r.items ?? []).map((i) => `${i.location}:${i.key}`);
}
