// The colour palette: its fourteen keys with defaults, reading from storage and the custom
// properties each key sets on the application root.
import { keys, readJson, readText, type KeyValueStorage } from "./settings";

export const defaultPalette = {
  accent: "#286fa8",
  accentHover: "#225f91",
  accentActive: "#2d5f8f",
  accentSoft: "#d8eaf7",
  accentBorder: "#5c91bd",
  selectionWarning: "#c63a3a",
  sidebar: "#172330",
  panel: "#22374d",
  panelRaised: "#2e4964",
  inactiveText: "#d8e3ee",
  inactiveSmall: "#b7c9d9",
  scrollThumb: "#4c6d86",
  gridBackground: "#edf1ef",
  chromeBackground: "#d6d6d6",
};

export type Palette = typeof defaultPalette;
export type PaletteKey = keyof Palette;

const colourPattern = /^#[0-9a-fA-F]{6}$/;
// An older default of the grid colour that once leaked into the chrome colour.
const legacyChrome = "#edf1ef";

export function isColour(v: unknown): v is string {
  return typeof v === "string" && colourPattern.test(v);
}

export function readPalette(s: KeyValueStorage | null): Palette {
  const stored = readJson(s, keys.palette);
  const out = { ...defaultPalette };
  if (stored && typeof stored === "object" && !Array.isArray(stored)) {
    for (const k of Object.keys(out) as PaletteKey[]) {
      const v = (stored as Record<string, unknown>)[k];
      if (isColour(v)) out[k] = v;
    }
    if (out.chromeBackground.toLowerCase() === legacyChrome) out.chromeBackground = defaultPalette.chromeBackground;
    return out;
  }
  const grid = readText(s, keys.gridBackground);
  const chrome = readText(s, keys.chromeBackground);
  if (isColour(grid)) out.gridBackground = grid;
  if (isColour(chrome) && chrome.toLowerCase() !== legacyChrome) out.chromeBackground = chrome;
  return out;
}

const properties: Record<PaletteKey, string[]> = {
  accent: ["--app-accent", "--app-accent-drop", "--app-accent-select", "--app-focus-ring"],
  accentHover: ["--app-accent-hover"],
  accentActive: ["--app-accent-active"],
  accentSoft: ["--app-accent-soft", "--app-focus-soft", "--app-progress-background"],
  accentBorder: ["--app-accent-border", "--app-progress-border"],
  selectionWarning: ["--app-selection-warning"],
  sidebar: ["--app-accent-dark"],
  panel: ["--app-panel-dark", "--app-panel-mid", "--app-panel-form", "--app-panel-option"],
  panelRaised: ["--app-panel-raised", "--app-panel-hover", "--app-panel-button", "--app-inactive-active"],
  inactiveText: ["--app-inactive-text"],
  inactiveSmall: ["--app-inactive-small"],
  scrollThumb: ["--app-scroll-thumb"],
  gridBackground: ["--grid-background"],
  chromeBackground: ["--chrome-background"],
};

export function paletteProperties(p: Palette): Record<string, string> {
  const out: Record<string, string> = {};
  for (const k of Object.keys(properties) as PaletteKey[]) for (const prop of properties[k]) out[prop] = p[k];
  return out;
}
