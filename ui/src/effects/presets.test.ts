import { describe, expect, it } from "vitest";
import { capabilityText, modelChoices, requestedSize, sizeDescription, noticeVersion } from "../ai/aiRules";
import { readImageModels } from "../app/settings";
import { defaultPresets, presetSignature, queueKey, readPresets, stepInputSize, withShortcutRule, type EffectStep } from "./presets";

function memory(entries: Record<string, string> = {}) {
  const m = new Map(Object.entries(entries));
  return {
    getItem: (k: string) => m.get(k) ?? null,
    setItem: (k: string, v: string) => void m.set(k, v),
    removeItem: (k: string) => void m.delete(k),
    map: m,
  };
}

describe("requested pixel size", () => {
  it.each<[number, number, string, string]>([
    [4000, 3000, "original", "3312 × 2480"],
    [4000, 3000, "1536", "1536 × 1152"],
    [1000, 1000, "original", "992 × 992"],
    [500, 400, "original", "912 × 736"],
    [300, 900, "original", "480 × 1440"],
  ])("%i × %i with %s asks %s", (w, h, size, want) => {
    const r = requestedSize(w, h, size) as { width: number; height: number };
    expect(`${r.width} × ${r.height}`).toBe(want);
  });

  it("refuses more than 3:1 and unknown sizes for fixed sizes, and asks nothing for auto", () => {
    for (const size of ["original", "1536", "3840"]) expect(requestedSize(1000, 100, size)).toEqual({ error: expect.stringContaining("3:1") });
    expect(requestedSize(1000, 100, "auto")).toBeNull();
    expect(requestedSize(0, 100, "original")).toEqual({ error: "Bildabmessungen sind noch nicht bekannt." });
  });

  it("describes the size with two decimals and the experimental remark above 2560 × 1440", () => {
    expect(sizeDescription(1000, 1000, "original")).toBe("Angefordert: 992 × 992 px · 0,98 MP. Seitenverhältnis auf 16-Pixel-Schritte gerundet.");
    expect(sizeDescription(4000, 3000, "original")).toContain("8,21 MP · experimentelle Auflösung.");
    expect(sizeDescription(null, null, "original")).toBe("Pixelmaße werden aus dem jeweiligen Eingabebild berechnet.");
  });
});

describe("models", () => {
  it.each<[string, { quality: string; size: string }, string | null]>([
    ["gpt-image-2", { quality: "max", size: "auto" }, "Sehr hoch und Maximum benötigen Sunburst oder Flare."],
    ["gpt-image-1", { quality: "high", size: "2048" }, "Feste Ausgabegrößen benötigen GPT Image 2 oder 2.5. Bitte Automatisch oder ein neueres Modell wählen."],
    ["gpt-image-2.5-sunburst", { quality: "xhigh", size: "3840" }, null],
    ["gpt-image-2-preview", { quality: "high", size: "1536" }, null],
    ["gpt-image-20", { quality: "high", size: "1536" }, expect.stringContaining("Feste Ausgabegrößen") as unknown as string],
  ])("%s with %j", (model, o, want) => expect(capabilityText(model, o)).toEqual(want));

  it("falls back to the four known models when the stored list holds no valid id", () => {
    const s = memory({ "lumarko-openai-image-models-v1": JSON.stringify(["dall-e", 3]) });
    expect(readImageModels(s).models).toHaveLength(4);
    expect(modelChoices(["gpt-image-1"], "gpt-image-2")).toEqual(["gpt-image-1", "gpt-image-2"]);
  });

  it("takes major.minor of the version for the Topaz notice", () => {
    expect(noticeVersion("2.7.13")).toBe("2.7");
    expect(noticeVersion("dev")).toBe("dev");
  });
});

describe("stored presets", () => {
  it("drops placeholders once, then adds the MP4 and M4A defaults once each", () => {
    const s = memory({ "lumarko-effect-presets-v1": JSON.stringify([{ id: "a", name: " Neuer Effekt ", steps: [] }, { id: "b", name: "Neuer Effekt" }]) });
    expect(readPresets(s).map((p) => p.id)).toEqual(["video-mp4", "media-m4a"]);
    // The user removes them again: they do not come back.
    s.setItem("lumarko-effect-presets-v1", "[]");
    expect(readPresets(s)).toEqual([]);
  });

  it("gives a shortcut to the first preset holding it only", () => {
    const list = withShortcutRule([{ id: "a", shortcut: "3" }, { id: "b", shortcut: "3" }, { id: "c", shortcut: "0" }, { id: "d", shortcut: "9" }]);
    expect(list.map((p) => p.shortcut ?? null)).toEqual(["3", null, null, "9"]);
  });

  it("turns the older form into an AI step and a scale step", () => {
    const s = memory({
      "lumarko-effect-presets-v1": JSON.stringify([{ id: "old", name: "Alt", instruction: "heller", scale: "width", value: 1800 }]),
      "lumarko-effect-placeholders-removed-v1": "1", "lumarko-mp4-effect-added": "1", "lumarko-m4a-effect-added": "1",
    });
    const [p] = readPresets(s);
    expect(p.steps.map(({ id: _id, ...rest }) => rest)).toEqual([
      { type: "ai", instruction: "heller", output: { quality: "medium", size: "auto" } },
      { type: "scale", mode: "width", width: 1800, height: 1600 },
    ]);
    expect(p.saveIntermediate).toBe(false);
  });

  it("reads unreadable storage as the defaults", () => {
    expect(readPresets(memory({ "lumarko-effect-presets-v1": "{" })).map((p) => p.id)).toEqual(defaultPresets().map((p) => p.id));
  });

  it("keys a run by asset and prepared preset", () => {
    const p = defaultPresets()[0];
    expect(queueKey(7, presetSignature(p))).toBe(`7:${JSON.stringify({ id: p.id, steps: p.steps, saveIntermediate: false })}`);
  });
});

describe("step input size", () => {
  const steps: EffectStep[] = [
    { id: "s1", type: "scale", mode: "fit", width: 500, height: 500 },
    { id: "s2", type: "ai", instruction: "x", output: { size: "original", quality: "high" } },
    { id: "s3", type: "scale", mode: "height", width: 0, height: 40 },
    { id: "s4", type: "topaz", model: "Wonder 3" },
    { id: "s5", type: "sharpen" },
  ];
  it.each<[string, string | null]>([["s1", "2000 × 1000"], ["s2", "500 × 250"], ["s3", "1152 × 576"], ["s4", "200 × 100"], ["s5", null]])(
    "step %s of a 2000 × 1000 image receives %s", (id, want) => {
      const r = stepInputSize(steps, id, 2000, 1000);
      expect(r ? `${r.width} × ${r.height}` : null).toBe(want);
    });
});
