import { describe, expect, it, vi } from "vitest";
import { makeClient } from "../api/client";
import { createPresetStore } from "./presetStore";
import { defaultPresets, type EffectPresetData } from "./presets";

const memory = () => {
  const m = new Map<string, string>([["lumarko-effect-placeholders-removed-v1", "1"], ["lumarko-mp4-effect-added", "1"], ["lumarko-m4a-effect-added", "1"]]);
  return { getItem: (k: string) => m.get(k) ?? null, setItem: (k: string, v: string) => void m.set(k, v), removeItem: (k: string) => void m.delete(k) };
};

describe("preset store", () => {
  it("never overwrites the core's file after a failed load", async () => {
    const call = vi.fn(async (cmd: string) => {
      if (cmd === "load_user_effect_presets") throw "Befehl noch nicht verfügbar: load_user_effect_presets";
      return null;
    });
    const status: string[] = [];
    const s = createPresetStore({ client: makeClient(call as never), storage: memory(), showStatus: (t) => status.push(t) });
    await s.load();
    expect(status).toEqual([
      "Effekt-Einstellungen konnten nicht geladen werden: Befehl noch nicht verfügbar: load_user_effect_presets. Die gespeicherte Datei bleibt erhalten.",
    ]);
    s.set([]);
    await s.saved();
    expect(call.mock.calls.map(([c]) => c)).toEqual(["load_user_effect_presets"]);
    expect(s.get()).toEqual([]);
  });

  it("takes the core's list, then saves every change one after another", async () => {
    const stored: EffectPresetData[] = [{ id: "x", name: "Aus der Datei", steps: [{ id: "s", type: "m4a" }], saveIntermediate: true }];
    const order: string[] = [];
    let release = () => {};
    const call = vi.fn(async (cmd: string, args?: { presets: { name: string }[] }) => {
      if (cmd === "load_user_effect_presets") return stored;
      order.push(`start ${args!.presets[0]?.name}`);
      if (args!.presets[0]?.name === "eins") await new Promise<void>((r) => (release = r));
      order.push(`end ${args!.presets[0]?.name}`);
      return null;
    });
    const s = createPresetStore({ client: makeClient(call as never), storage: memory(), showStatus: () => {} });
    expect(s.get().map((p) => p.id)).toEqual(defaultPresets().map((p) => p.id));
    await s.load();
    expect(s.get()).toEqual(stored);
    s.set([{ ...stored[0], name: "eins" }]);
    s.set([{ ...stored[0], name: "zwei" }]);
    await vi.waitFor(() => expect(order).toEqual(["start eins"]));
    release();
    await s.saved();
    expect(order).toEqual(["start eins", "end eins", "start zwei", "end zwei"]);
  });
});
