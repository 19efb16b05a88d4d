// The 26 sort keys: families, labels, directions, the per-view storage and the rules that
// limit some keys to some tabs.
import { readText, writeSetting, type KeyValueStorage } from "./settings";

export interface SortFamily {
  label: string;
  asc: string;
  desc: string;
  ascLabel: string;
  descLabel: string;
}

export const sortFamilies: SortFamily[] = [
  { label: "Trefferreihenfolge", asc: "selection_order", desc: "selection_order_desc", ascLabel: "Trefferreihenfolge", descLabel: "Trefferreihenfolge: umgekehrt" },
  { label: "Dateiname", asc: "name_asc", desc: "name_desc", ascLabel: "Dateiname: A–Z", descLabel: "Dateiname: Z–A" },
  { label: "Ordnername", asc: "folder_asc", desc: "folder_desc", ascLabel: "Ordnername: A–Z", descLabel: "Ordnername: Z–A" },
  { label: "Trackname", asc: "track_title_asc", desc: "track_title_desc", ascLabel: "Trackname: A–Z", descLabel: "Trackname: Z–A" },
  { label: "Art", asc: "extension_asc", desc: "extension_desc", ascLabel: "Art: A–Z", descLabel: "Art: Z–A" },
  { label: "Aufnahmezeit", asc: "captured_asc", desc: "captured_desc", ascLabel: "Aufnahme: alt zuerst", descLabel: "Aufnahme: neu zuerst" },
  { label: "Änderungszeit", asc: "modified_asc", desc: "modified_desc", ascLabel: "Geändert: alt zuerst", descLabel: "Geändert: neu zuerst" },
  { label: "Importzeit", asc: "imported_asc", desc: "imported_desc", ascLabel: "Zuerst importiert", descLabel: "Zuletzt importiert" },
  { label: "Dateigröße", asc: "file_size_asc", desc: "file_size_desc", ascLabel: "Dateigröße: klein zuerst", descLabel: "Dateigröße: groß zuerst" },
  { label: "Formatgröße", asc: "format_size_asc", desc: "format_size_desc", ascLabel: "Formatgröße: klein zuerst", descLabel: "Formatgröße: groß zuerst" },
  { label: "Medienlänge", asc: "duration_asc", desc: "duration_desc", ascLabel: "Medienlänge: kurz zuerst", descLabel: "Medienlänge: lang zuerst" },
  { label: "Bewertung", asc: "rating_asc", desc: "rating_desc", ascLabel: "Bewertung: niedrig zuerst", descLabel: "Bewertung" },
  { label: "Eigene Reihenfolge", asc: "manual", desc: "manual_desc", ascLabel: "Eigene Reihenfolge", descLabel: "Eigene Reihenfolge: umgekehrt" },
];

export const sortKeys: string[] = sortFamilies.flatMap((f) => [f.asc, f.desc]);

export function isSortKey(v: unknown): v is string {
  return typeof v === "string" && sortKeys.includes(v);
}

export function familyOf(key: string): SortFamily {
  return sortFamilies.find((f) => f.asc === key || f.desc === key) ?? sortFamilies[5];
}

export function isAscending(key: string): boolean {
  return familyOf(key).asc === key;
}

export function oppositeSort(key: string): string {
  const f = familyOf(key);
  return f.asc === key ? f.desc : f.asc;
}

export function sortLabel(key: string): string {
  const f = familyOf(key);
  return f.asc === key ? f.ascLabel : f.descLabel;
}

/** Choosing a family keeps the current direction. */
export function withFamily(family: SortFamily, current: string): string {
  return isAscending(current) ? family.asc : family.desc;
}

export type SourceTab = "folders" | "time" | "places" | "search" | "selection";

/** The families the picker offers in a tab. */
export function familiesFor(tab: SourceTab | null): SortFamily[] {
  if (tab === "time") return sortFamilies.filter((f) => f.asc === "captured_asc");
  return sortFamilies.filter((f) => f.asc !== "selection_order" || tab === "selection");
}

/** The key a view may use: selection order only in the selection tab, capture time only in the time tab. */
export function effectiveSort(key: string, tab: SourceTab | null): string {
  if (tab === "time") return key === "captured_asc" || key === "captured_desc" ? key : "captured_asc";
  if ((key === "selection_order" || key === "selection_order_desc") && tab !== "selection") return "captured_desc";
  return key;
}

export type SortView = { kind: "source" } | { kind: "collection"; id: number | null };

function storageKeyOf(view: SortView) {
  return view.kind === "source" ? "lumarko-sort:source" : `lumarko-sort:collection:${view.id ?? "all"}`;
}

/** The stored sort of a view, with the older key forms as fallbacks. */
export function readSort(s: KeyValueStorage | null, view: SortView): string {
  const fallback = view.kind === "collection" && view.id !== null ? "manual" : "captured_desc";
  const candidates = [storageKeyOf(view), `lumarko-sort:${view.kind === "collection" && view.id !== null ? view.id : "all"}`];
  if (view.kind === "source" || view.id === null) candidates.push("lumarko-sort");
  for (const k of candidates) {
    const v = readText(s, k);
    if (isSortKey(v)) return v;
  }
  return fallback;
}

export function writeSort(s: KeyValueStorage | null, view: SortView, key: string) {
  writeSetting(s, storageKeyOf(view), key);
  if (view.kind === "source") writeSetting(s, "lumarko-sort", key);
}
