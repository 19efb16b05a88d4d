// The preferences dialog's rules: its tabs, the number rules of its fields, the open-with list
// edits, and the three FFmpeg templates of video re-encoding with their storage.
import { defaultPalette, isColour, type Palette } from "./palette";
import { autoBackupChoices, defaultSlideshowSettings, keys, readJson, writeSetting, type KeyValueStorage } from "./settings";

export const preferenceTabs = [
  ["layout", "Layout"],
  ["colors", "Farben"],
  ["defaults", "Diaschau"],
  ["places", "Orte"],
  ["ai-retouch", "API Keys"],
  ["effects", "Effekte"],
  ["other", "Sonstige"],
  ["video", "Video"],
  ["servers", "Dateiserver"],
  ["cleanup", "Aufräumen"],
] as const;

export type PreferenceTab = (typeof preferenceTabs)[number][0];

function ruled(value: unknown, fallback: number, min: number, max: number): number {
  const n = typeof value === "string" && value.trim() === "" ? NaN : Number(value);
  if (!Number.isFinite(n)) return fallback;
  return Math.min(max, Math.max(min, Math.round(n)));
}

/** JPG quality of snapshots: a whole number in 1..100, 95 for anything unreadable. */
export function qualityRule(value: unknown): number {
  return ruled(value, 95, 1, 100);
}

/** Seconds a jump key moves in video and sound: 1..3600, 15 for anything unreadable. */
export function jumpStepRule(value: unknown): number {
  return ruled(value, 15, 1, 3600);
}

export const hexInvalidText = "Kein Farbwert: bitte # und sechs Hexadezimalziffern eingeben, etwa #286fa8";

/** A hex field takes only a whole "#rrggbb"; it is stored in lower case. */
export function acceptedHex(text: string): string | null {
  return isColour(text) ? text.toLowerCase() : null;
}

export function writePalette(s: KeyValueStorage | null, p: Palette) {
  writeSetting(s, keys.palette, JSON.stringify(p));
  writeSetting(s, keys.gridBackground, p.gridBackground);
  writeSetting(s, keys.chromeBackground, p.chromeBackground);
}

export const paletteRows: [keyof Palette, string, string][] = [
  ["accent", "Akzent", "Normale Buttons und aktive Bedienelemente"],
  ["accentHover", "Akzent bei Hover", "Button unter dem Mauszeiger"],
  ["accentActive", "Akzent aktiv", "Eingeschaltete Auswahl und aktive Navigation"],
  ["accentSoft", "Akzent hell", "Sanfte Hervorhebung und Fokusfläche"],
  ["accentBorder", "Akzent-Rahmen", "Rahmen aktiver Bedienelemente"],
  ["selectionWarning", "Auswahlwarnung", "Button Auswahl, wenn Dateien ausdrücklich markiert sind"],
  ["sidebar", "Seitenleiste", "Dunkler Hintergrund der linken und rechten Leiste"],
  ["panel", "Panel", "Flächen innerhalb der Seitenleisten und Menüs"],
  ["panelRaised", "Panel hervorgehoben", "Trennlinien, inaktive Buttons und Hover-Flächen"],
  ["inactiveText", "Text hell", "Haupttext auf dunklen Flächen"],
  ["inactiveSmall", "Text gedämpft", "Nebentext auf dunklen Flächen"],
  ["scrollThumb", "Scrollbalken", "Griff der Scrollbalken"],
  ["gridBackground", "Grid-Hintergrund", "Farbe hinter den Bildkacheln"],
  ["chromeBackground", "Kopf-/Fuß-Hintergrund", "Toolbar und Statusleiste"],
];

export { defaultPalette };

export function autoBackupLabel(minutes: number): string {
  return minutes === 0 ? "Aus" : minutes === 60 ? "Stündlich" : `Alle ${minutes} Minuten`;
}

export { autoBackupChoices };

export const slideshowFields: [keyof typeof defaultSlideshowSettings, string, number, number][] = [
  ["standzeit", "Standzeit", 100, 100],
  ["blendendauer", "Überblendung", 100, 0],
  ["startbild", "Startbild", 100, 0],
  ["blendzeit", "Endblende", 100, 0],
  ["scale_start", "Zoom Start", 0.01, 1],
  ["scale_ende", "Zoom Ende", 0.01, 1],
  ["bewegung", "Stärke", 0.01, 0],
];

/** How a slideshow field is typed: times are whole milliseconds, zoom and motion factors have two decimals. */
export function slideshowFieldForm(key: keyof typeof defaultSlideshowSettings, step: number, min: number) {
  if (step >= 1) return { step, decimals: 0, min, unit: "ms" };
  return key === "bewegung" ? { step, decimals: 2, min: 0, max: 1 } : { step, decimals: 2 };
}


export function writeSlideshowDefaults(s: KeyValueStorage | null, v: typeof defaultSlideshowSettings) {
  writeSetting(s, "lumarko-slideshow-defaults-v1", JSON.stringify(v));
}

/** The name an open-with entry shows: the last path part without ".app" or ".exe". */
export function openWithDisplayName(entry: string): string {
  const parts = entry.split(/[/\\]/);
  const last = parts[parts.length - 1] || entry;
  return last.replace(/\.(app|exe)$/i, "");
}

/** The list with `entry` moved before or after `target`. */
export function movedEntry(list: string[], entry: string, target: string, after: boolean): string[] {
  if (entry === target || !list.includes(entry) || !list.includes(target)) return list;
  const rest = list.filter((x) => x !== entry);
  const at = rest.indexOf(target) + (after ? 1 : 0);
  return [...rest.slice(0, at), entry, ...rest.slice(at)];
}

/** A chosen application is appended unless it is none or listed already. */
export function withChosenApp(list: string[], chosen: string | null | undefined): string[] {
  return !chosen || list.includes(chosen) ? list : [...list, chosen];
}

export function writeOpenWithApps(s: KeyValueStorage | null, list: string[]) {
  writeSetting(s, "lumarko-open-with-apps", JSON.stringify(list));
}

// Video re-encoding templates.

export const videoQualities = [
  ["high", "Hohe Qualität", 18],
  ["standard", "Standard", 23],
  ["small", "Kleine Datei", 28],
] as const;

export type VideoQuality = (typeof videoQualities)[number][0];
export type VideoTemplates = Record<VideoQuality, string>;

export const videoEncodingKey = "lumarko-video-encoding-v1";
export const unknownQuality = "Unbekannte Videoqualität";

export function defaultVideoTemplate(q: VideoQuality): string {
  const crf = videoQualities.find(([k]) => k === q)![2];
  return (
    `ffmpeg -i {input} -map 0:V:0 -map 0:a:0? -map_metadata 0 -c:v libx264 -crf ${crf} -preset medium ` +
    `-vf "pad=ceil(iw/2)*2:ceil(ih/2)*2" -pix_fmt yuv420p -c:a aac -b:a 192k -movflags +faststart {output}`
  );
}

export function readVideoTemplates(s: KeyValueStorage | null): VideoTemplates {
  const stored = readJson(s, videoEncodingKey);
  const o = stored && typeof stored === "object" && !Array.isArray(stored) ? (stored as Record<string, unknown>) : {};
  const out = {} as VideoTemplates;
  for (const [k] of videoQualities) {
    const v = o[k];
    out[k] = typeof v === "string" && v.trim() !== "" ? v : defaultVideoTemplate(k);
  }
  return out;
}

/** The stored template of a quality, for the commands that re-encode. */
export function videoTemplateOf(s: KeyValueStorage | null, quality: string): string {
  if (!videoQualities.some(([k]) => k === quality)) throw unknownQuality;
  return readVideoTemplates(s)[quality as VideoQuality];
}

/**
 * Checks the three templates with the core in order; the first refusal names its level.
 * Resolves to null when all passed, else to the text to show.
 */
export async function checkVideoTemplates(
  texts: VideoTemplates,
  validate: (command: string) => Promise<unknown>,
  errorText: (e: unknown) => string,
): Promise<string | null> {
  for (const [k, label] of videoQualities) {
    try {
      await validate(texts[k]);
    } catch (e) {
      return `${label}: ${errorText(e)}`;
    }
  }
  return null;
}
