// The image models, the AI output options and their texts, the pixel size asked of the image
// service, and what a model can do.
import { defaultImageModel, readImageModels, writeSetting, type KeyValueStorage } from "../app/settings";

export const knownModels: [string, string, string][] = [
  ["gpt-image-2.5-sunburst", "2.5 Sunburst", "Bildmodell mit erweiterten Qualitätsstufen"],
  ["gpt-image-2", "GPT Image 2", "Beste verfügbare Bildqualität"],
  ["gpt-image-1", "GPT Image 1", "Vorherige Bildmodell-Generation"],
  ["gpt-image-1-mini", "GPT Image 1 mini", "Schneller und günstiger"],
];

const modelPattern = /^gpt-image-[A-Za-z0-9.-]+$/;

export function validModel(id: unknown): id is string {
  return typeof id === "string" && modelPattern.test(id);
}

export function modelLabel(id: string): string {
  return knownModels.find((m) => m[0] === id)?.[1] ?? id;
}

export function modelNote(id: string): string {
  return knownModels.find((m) => m[0] === id)?.[2] ?? "Von OpenAI für diesen Schlüssel bereitgestellt";
}

/** The model list followed by the default model when missing, without duplicates. */
export function modelChoices(models: string[], model: string): string[] {
  return [...new Set([...models, model])];
}

export function writeDefaultModel(s: KeyValueStorage | null, model: string) {
  writeSetting(s, "lumarko-openai-image-model-v1", model);
}

export function writeModelList(s: KeyValueStorage | null, models: string[]) {
  writeSetting(s, "lumarko-openai-image-models-v1", JSON.stringify(models));
}

export function currentDefaultModel(s: KeyValueStorage | null): string {
  return readImageModels(s).model ?? defaultImageModel;
}

export const aiSizes: [string, string][] = [
  ["auto", "Automatisch"],
  ["original", "Originalgröße (API-Grenze)"],
  ["1536", "Lange Kante 1536 px"],
  ["2048", "Lange Kante 2048 px"],
  ["2560", "Lange Kante 2560 px"],
  ["3840", "Lange Kante 3840 px (experimentell)"],
];

export const aiQualities: [string, string][] = [
  ["auto", "Automatisch"],
  ["low", "Niedrig"],
  ["medium", "Mittel"],
  ["high", "Hoch"],
  ["xhigh", "Sehr hoch (2.5)"],
  ["max", "Maximum (2.5)"],
];

export interface AiOutput {
  size: string;
  quality: string;
}

export function normaliseOutput(o: unknown): AiOutput {
  const v = (o && typeof o === "object" ? o : {}) as { size?: unknown; quality?: unknown };
  return {
    size: aiSizes.some(([k]) => k === v.size) ? (v.size as string) : "auto",
    quality: aiQualities.some(([k]) => k === v.quality) ? (v.quality as string) : "medium",
  };
}

export function writeAiOutput(s: KeyValueStorage | null, o: AiOutput) {
  writeSetting(s, "lumarko-ai-output-v1", JSON.stringify(o));
}

export function supportsFixedSizes(model: string): boolean {
  return model === "gpt-image-2" || model.startsWith("gpt-image-2.") || model.startsWith("gpt-image-2-");
}

export function supportsTopQualities(model: string): boolean {
  return model.startsWith("gpt-image-2.5-");
}

export const unknownSizeText = "Bildabmessungen sind noch nicht bekannt.";
export const ratioText = "OpenAI unterstützt höchstens ein Seitenverhältnis von 3:1. Bitte vorher zuschneiden oder Automatisch wählen.";

const maxPixels = 8294400;
const minPixels = 655360;

/** The pixel size asked for a w × h source: null for `auto`, else the size or an error text. */
export function requestedSize(w: number | null | undefined, h: number | null | undefined, size: string):
  | null
  | { width: number; height: number }
  | { error: string } {
  if (size === "auto") return null;
  if (!w || !h || w <= 0 || h <= 0) return { error: unknownSizeText };
  const long = Math.max(w, h);
  if (long > 3 * Math.min(w, h)) return { error: ratioText };
  const r = size === "original" ? 1 : Number(size) / long;
  const s = Math.max(Math.min(r, 3840 / long, Math.sqrt(maxPixels / (w * h))), Math.sqrt(minPixels / (w * h)));
  let W = Math.max(16, Math.min(3840, Math.floor((w * s) / 16) * 16));
  let H = Math.max(16, Math.min(3840, Math.floor((h * s) / 16) * 16));
  if (W > 3 * H) W = 3 * H;
  if (H > 3 * W) H = 3 * W;
  while (W * H < minPixels) {
    if (w >= h) {
      H += 16;
      W = Math.floor((H * w) / h / 16) * 16;
    } else {
      W += 16;
      H = Math.floor((W * h) / w / 16) * 16;
    }
  }
  return { width: W, height: H };
}

export function sizeDescription(w: number | null | undefined, h: number | null | undefined, size: string): string {
  if (size === "auto") return "Ausgabegröße wird von OpenAI gewählt; Pixelmaße stehen vorher nicht fest.";
  if (!w || !h) return "Pixelmaße werden aus dem jeweiligen Eingabebild berechnet.";
  const r = requestedSize(w, h, size);
  if (r && "error" in r) return r.error;
  const { width, height } = r!;
  const mp = ((width * height) / 1_000_000).toFixed(2).replace(".", ",");
  const experimental = width * height > 3686400 ? " · experimentelle Auflösung" : "";
  return `Angefordert: ${width} × ${height} px · ${mp} MP${experimental}. Seitenverhältnis auf 16-Pixel-Schritte gerundet.`;
}

/** Sentences of a description, each on its own line. */
export function sentenceLines(text: string): string[] {
  return text.split(/(?<=\.) (?=[A-ZÄÖÜ])/);
}

export function capabilityText(model: string, o: AiOutput): string | null {
  if ((o.quality === "max" || o.quality === "xhigh") && !supportsTopQualities(model)) return "Sehr hoch und Maximum benötigen Sunburst oder Flare.";
  if (o.size !== "auto" && !supportsFixedSizes(model))
    return "Feste Ausgabegrößen benötigen GPT Image 2 oder 2.5. Bitte Automatisch oder ein neueres Modell wählen.";
  return null;
}

/** The major.minor part of a version, else the whole text. */
export function noticeVersion(version: string): string {
  const m = /^(\d+)\.(\d+)/.exec(version.trim());
  return m ? `${m[1]}.${m[2]}` : version;
}

export const panoramaInstruction = "Nahtstellen sauber verbinden, keine Objekte verändern";
