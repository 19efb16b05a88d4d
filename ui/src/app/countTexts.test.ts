// Texts where a count meets a noun: one number throughout, singular for one.
import { describe, expect, it } from "vitest";
import { trashQuestion } from "./fileActions";
import { viewCountsText } from "./format";

describe("the trash question", () => {
  it.each([
    [1, "1 Datei in Papierkorb legen?", "Datei entfernen", /^Die ausgewählte Datei wird .* Lokal bleibt sie .* kann .* Ist die Datei nicht mehr vorhanden, wird sie nur/],
    [3, "3 Dateien in Papierkorb legen?", "Dateien entfernen", /^Die ausgewählten Dateien werden .* Lokal bleiben sie .* können .* Nicht mehr vorhandene Dateien werden nur/],
    [1200, "1.200 Dateien in Papierkorb legen?", "Dateien entfernen", /^Die ausgewählten Dateien werden/],
  ])("for %i files", (n, title, confirm, message) => {
    const q = trashQuestion(n);
    expect([q.title, q.confirmLabel]).toEqual([title, confirm]);
    expect(q.message).toMatch(message);
    // A singular question never slips into the plural, nor the other way round.
    if (n === 1) expect(q.message).not.toMatch(/bleiben sie|können|Dateien/);
    else expect(q.message).not.toMatch(/bleibt|kann |Datei wird/);
  });
});

describe("counts beside their nouns", () => {
  it.each([
    [viewCountsText(1, 2048, 0), "1 Datei · 2 KB"],
    [viewCountsText(2, 2048, 3600), "2 Dateien · 2 KB · 1:00 h"],
  ])("%s", (text, expected) => expect(text).toBe(expected));
});
