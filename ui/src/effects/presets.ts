// Effect presets: the stored list and its one-time repairs, the shortcut rule, new steps, the
// media type, the run's signature and key, and the size each step receives.
import { readJson, writeSetting, type KeyValueStorage } from "../app/settings";
import { normaliseOutput, requestedSize, type AiOutput } from "../ai/aiRules";

export type EffectStep =
  | { id: string; type: "ai"; instruction: string; output: AiOutput; model?: string }
  | { id: string; type: "sharpen"; strength?: "light" | "medium" | "strong" }
  | { id: string; type: "scale"; mode: "original" | "width" | "height" | "fit"; width: number; height: number }
  | { id: string; type: "topaz"; model: string }
  | { id: string; type: "mp4"; quality: "high" | "standard" | "small" }
  | { id: string; type: "m4a" };

export type StepType = EffectStep["type"];

export interface EffectPresetData {
  id: string;
  name: string;
  shortcut?: string | null;
  steps: EffectStep[];
  saveIntermediate: boolean;
}

export const presetsKey = "lumarko-effect-presets-v1";

export function newId(): string {
  return typeof crypto !== "undefined" && "randomUUID" in crypto ? crypto.randomUUID() : `${Date.now()}-${Math.random().toString(16).slice(2)}`;
}

export function newStep(type: StepType, id = newId()): EffectStep {
  switch (type) {
    case "ai": return { id, type, instruction: "", output: { quality: "high", size: "original" } };
    case "sharpen": return { id, type, strength: "medium" };
    case "scale": return { id, type, mode: "original", width: 2400, height: 1600 };
    case "topaz": return { id, type, model: "Wonder 3.5" };
    case "mp4": return { id, type, quality: "standard" };
    case "m4a": return { id, type };
  }
}

export const defaultPresets = (): EffectPresetData[] => [
  {
    id: "image-sharpness", name: "Bildschärfe.2400", saveIntermediate: false,
    steps: [
      { id: "image-sharpness-ai", type: "ai", instruction: "Bildschärfe erhöhen ohne die Lichtstimmung zu verändern", model: "gpt-image-2.5-sunburst", output: { size: "auto", quality: "medium" } },
      { id: "image-sharpness-scale", type: "scale", mode: "width", width: 2400, height: 1600 },
    ],
  },
  { id: "media-m4a", name: "In M4A konvertieren", saveIntermediate: false, steps: [{ id: "media-m4a-step", type: "m4a" }] },
  { id: "video-mp4", name: "In MP4 konvertieren", saveIntermediate: false, steps: [{ id: "video-mp4-step", type: "mp4", quality: "standard" }] },
];

export function mediaTypeOfPreset(p: { steps: EffectStep[] }): "image" | "video" | "media" {
  if (p.steps.some((s) => s.type === "m4a")) return "media";
  if (p.steps.some((s) => s.type === "mp4")) return "video";
  return "image";
}

const isText = (x: unknown): x is string => typeof x === "string";

/** A shortcut is kept only when it is one digit 1–9 that no earlier preset holds. */
export function withShortcutRule<T extends { shortcut?: string | null }>(list: T[]): T[] {
  const used = new Set<string>();
  return list.map((p) => {
    const s = p.shortcut;
    if (isText(s) && /^[1-9]$/.test(s) && !used.has(s)) {
      used.add(s);
      return p;
    }
    const { shortcut: _drop, ...rest } = p;
    return rest as T;
  });
}

function readStep(x: unknown): EffectStep | null {
  if (!x || typeof x !== "object") return null;
  const s = x as Record<string, unknown>;
  const id = isText(s.id) ? s.id : newId();
  switch (s.type) {
    case "ai": {
      const step: EffectStep = { id, type: "ai", instruction: isText(s.instruction) ? s.instruction : "", output: normaliseOutput(s.output) };
      if (isText(s.model) && s.model.trim() !== "") step.model = s.model;
      return step;
    }
    case "sharpen":
      return { id, type: "sharpen", strength: s.strength === "light" || s.strength === "strong" ? s.strength : "medium" };
    case "scale": {
      const mode = s.mode === "width" || s.mode === "height" || s.mode === "fit" ? s.mode : "original";
      const num = (v: unknown, d: number) => (typeof v === "number" && Number.isFinite(v) ? v : d);
      return { id, type: "scale", mode, width: num(s.width, 2400), height: num(s.height, 1600) };
    }
    case "topaz":
      return { id, type: "topaz", model: isText(s.model) ? s.model : "Wonder 3.5" };
    case "mp4":
      return { id, type: "mp4", quality: s.quality === "high" || s.quality === "small" ? s.quality : "standard" };
    case "m4a":
      return { id, type: "m4a" };
  }
  return null;
}

/** One stored entry in today's form; the older form {instruction, scale, value} becomes two steps. */
function readEntry(x: Record<string, unknown>): EffectPresetData {
  const base = { id: x.id as string, name: x.name as string, ...(isText(x.shortcut) ? { shortcut: x.shortcut } : {}) };
  if (Array.isArray(x.steps))
    return { ...base, steps: x.steps.map(readStep).filter((s): s is EffectStep => s !== null), saveIntermediate: x.saveIntermediate === true };
  const mode = x.scale === "original" || x.scale === "width" || x.scale === "height" ? x.scale : "fit";
  const value = typeof x.value === "number" ? x.value : null;
  return {
    ...base,
    saveIntermediate: x.saveIntermediate === true,
    steps: [
      { id: newId(), type: "ai", instruction: isText(x.instruction) ? x.instruction : "", output: { quality: "medium", size: "auto" } },
      { id: newId(), type: "scale", mode, width: mode === "width" && value !== null ? value : 2400, height: mode === "height" && value !== null ? value : 1600 },
    ],
  };
}

/** The stored presets with the once-per-installation repairs applied (and written back). */
export function readPresets(s: KeyValueStorage | null): EffectPresetData[] {
  const v = readJson(s, presetsKey);
  let list: unknown[] = Array.isArray(v) ? v : defaultPresets();
  const setMarker = (k: string) => writeSetting(s, k, "1");
  const marker = (k: string) => {
    try {
      return s?.getItem(k) === "1";
    } catch {
      return false;
    }
  };
  if (!marker("lumarko-effect-placeholders-removed-v1")) {
    list = list.filter((e) => !(e && typeof e === "object" && isText((e as { name?: unknown }).name) && (e as { name: string }).name.trim() === "Neuer Effekt"));
    writeSetting(s, presetsKey, JSON.stringify(list));
    setMarker("lumarko-effect-placeholders-removed-v1");
  }
  const hasStep = (type: string) =>
    list.some((e) => e && typeof e === "object" && Array.isArray((e as { steps?: unknown }).steps) && ((e as { steps: { type?: unknown }[] }).steps).some((st) => st?.type === type));
  for (const [k, type, id] of [["lumarko-mp4-effect-added", "mp4", "video-mp4"], ["lumarko-m4a-effect-added", "m4a", "media-m4a"]] as const) {
    if (marker(k)) continue;
    if (!hasStep(type)) {
      list = [...list, defaultPresets().find((p) => p.id === id)!];
      writeSetting(s, presetsKey, JSON.stringify(list));
    }
    setMarker(k);
  }
  const entries = list.filter((e): e is Record<string, unknown> => !!e && typeof e === "object" && isText((e as { id?: unknown }).id) && isText((e as { name?: unknown }).name));
  return withShortcutRule(entries.map(readEntry));
}

export function writePresets(s: KeyValueStorage | null, list: EffectPresetData[]) {
  writeSetting(s, presetsKey, JSON.stringify(list));
}

/** The JSON text that tells two runs of a preset apart. */
export function presetSignature(p: EffectPresetData): string {
  return JSON.stringify({ id: p.id, steps: p.steps, saveIntermediate: p.saveIntermediate });
}

export function queueKey(assetId: number, signature: string): string {
  return `${assetId}:${signature}`;
}

const atLeast100 = (n: number) => Math.max(100, Math.round(n));

/** The target size of a scale step for a base size. */
export function scaleTarget(step: Extract<EffectStep, { type: "scale" }>, w: number, h: number) {
  switch (step.mode) {
    case "fit": {
      const f = Math.min(step.width / w, step.height / h);
      return { width: atLeast100(w * f), height: atLeast100(h * f) };
    }
    case "width": {
      const width = atLeast100(step.width);
      return { width, height: Math.round((width * h) / w) };
    }
    case "height": {
      const height = atLeast100(step.height);
      return { width: Math.round((height * w) / h), height };
    }
    default:
      return { width: w, height: h };
  }
}

/** The size a step receives when the chain starts at w × h; null when it cannot be known. */
export function stepInputSize(steps: EffectStep[], stepId: string, w: number | null, h: number | null): { width: number; height: number } | null {
  if (!w || !h) return null;
  let size: { width: number; height: number } | null = { width: w, height: h };
  for (const step of steps) {
    if (step.id === stepId) return size;
    if (size === null) continue;
    if (step.type === "topaz") size = null;
    else if (step.type === "ai") {
      const r = requestedSize(size.width, size.height, step.output.size);
      size = r && !("error" in r) ? r : null;
    } else if (step.type === "scale") size = scaleTarget(step, size.width, size.height);
  }
  return null;
}
