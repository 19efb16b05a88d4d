import { describe, expect, it } from "vitest";
import { dropsAfter, edgeScrollStep, movedPreset } from "./presetOrder";
import type { EffectPresetData } from "./presets";

const list = ["a", "b", "c", "d"].map((id) => ({ id, name: id, steps: [], saveIntermediate: false }) as EffectPresetData);
const ids = (l: EffectPresetData[]) => l.map((p) => p.id).join("");

describe("movedPreset", () => {
  it.each([
    ["d", "a", false, "dabc"],
    ["a", "c", true, "bcad"],
    ["a", "d", true, "bcda"],
    ["c", "b", false, "acbd"],
    ["b", "b", true, "abcd"],
    ["x", "b", true, "abcd"],
    ["a", "x", false, "abcd"],
  ])("%s onto %s (after %s)", (id, target, after, order) => expect(ids(movedPreset(list, id, target, after))).toBe(order));
});

describe("pointer drag", () => {
  it.each([
    [119, false],
    [120, false],
    [121, true],
  ])("a drop at y %d over a preset from 100 to 140 goes after it: %s", (y, after) =>
    expect(dropsAfter(y, { top: 100, height: 40 })).toBe(after));

  it.each([
    [100, -10],
    [127, -10],
    [128, 0],
    [300, 0],
    [472, 0],
    [473, 10],
    [40, -10],
    [700, 10],
  ])("pointer at y %d over a list visible from 100 to 500 scrolls by %d", (y, step) => expect(edgeScrollStep(y, 100, 500)).toBe(step));
});
