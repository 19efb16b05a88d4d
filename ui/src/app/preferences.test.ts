import { describe, expect, it } from "vitest";
import {
  acceptedHex, autoBackupLabel, checkVideoTemplates, defaultVideoTemplate, jumpStepRule, movedEntry, openWithDisplayName, qualityRule,
  readVideoTemplates, slideshowFieldForm, videoTemplateOf, withChosenApp,
} from "./preferences";

function memory(entries: Record<string, string> = {}) {
  const map = new Map(Object.entries(entries));
  return {
    getItem: (k: string) => map.get(k) ?? null,
    setItem: (k: string, v: string) => void map.set(k, v),
    removeItem: (k: string) => void map.delete(k),
  };
}

describe("number rules", () => {
  it.each([
    [0, 1], [150, 100], [72.6, 73], ["72.6", 73], [72.4, 72], ["", 95], ["abc", 95], [Infinity, 95], [null, 1],
  ])("quality %j becomes %j", (v, n) => expect(qualityRule(v)).toBe(n));

  it.each([[0, 1], [5000, 3600], [14.5, 15], ["x", 15], [undefined, 15], [-3, 1]])("jump step %j becomes %j", (v, n) =>
    expect(jumpStepRule(v)).toBe(n));

  it("takes only whole hex colours, in lower case", () => {
    expect([acceptedHex("#12"), acceptedHex("#A1B2C3"), acceptedHex("A1B2C3"), acceptedHex("#a1b2c3 ")]).toEqual([null, "#a1b2c3", null, null]);
  });

  it("types slideshow times in milliseconds and factors with two decimals", () => {
    expect(slideshowFieldForm("standzeit", 100, 100)).toEqual({ step: 100, decimals: 0, min: 100, unit: "ms" });
    expect(slideshowFieldForm("scale_start", 0.01, 1)).toEqual({ step: 0.01, decimals: 2 });
    expect(slideshowFieldForm("bewegung", 0.01, 0)).toEqual({ step: 0.01, decimals: 2, min: 0, max: 1 });
  });

  it("names the save intervals", () => {
    expect([0, 5, 60].map(autoBackupLabel)).toEqual(["Aus", "Alle 5 Minuten", "Stündlich"]);
  });
});

describe("open-with list", () => {
  it.each([
    ["/usr/bin/gimp", "gimp"],
    ["C:\\Programme\\Krita\\krita.EXE", "krita"],
    ["/Applications/Affinity Photo 2.app", "Affinity Photo 2"],
    ["Vorschau", "Vorschau"],
  ])("%s shows as %s", (entry, name) => expect(openWithDisplayName(entry)).toBe(name));

  it("moves an entry before or after its target", () => {
    const list = ["a", "b", "c", "d"];
    expect(movedEntry(list, "a", "c", false)).toEqual(["b", "a", "c", "d"]);
    expect(movedEntry(list, "a", "c", true)).toEqual(["b", "c", "a", "d"]);
    expect(movedEntry(list, "d", "a", false)).toEqual(["d", "a", "b", "c"]);
    expect(movedEntry(list, "b", "b", true)).toBe(list);
  });

  it("appends a chosen application once", () => {
    expect(withChosenApp(["GIMP"], "/usr/bin/krita")).toEqual(["GIMP", "/usr/bin/krita"]);
    expect(withChosenApp(["GIMP"], "GIMP")).toEqual(["GIMP"]);
    expect(withChosenApp(["GIMP"], null)).toEqual(["GIMP"]);
  });
});

describe("video templates", () => {
  it("differ only in the rate factor and keep the quoted pad filter", () => {
    expect(defaultVideoTemplate("high")).toBe(
      'ffmpeg -i {input} -map 0:V:0 -map 0:a:0? -map_metadata 0 -c:v libx264 -crf 18 -preset medium -vf "pad=ceil(iw/2)*2:ceil(ih/2)*2" -pix_fmt yuv420p -c:a aac -b:a 192k -movflags +faststart {output}',
    );
    expect(defaultVideoTemplate("small")).toBe(defaultVideoTemplate("high").replace("-crf 18", "-crf 28"));
  });

  it.each([
    [undefined, {}],
    ['{"high":"   ","standard":"ffmpeg -i {input} -c copy {output}","small":7}', { standard: "ffmpeg -i {input} -c copy {output}" }],
    ["kein json", {}],
    ['["ffmpeg"]', {}],
  ])("stored %j reads with defaults for blank or missing levels", (stored, own) => {
    const s = memory(stored === undefined ? {} : { "lumarko-video-encoding-v1": stored });
    expect(readVideoTemplates(s)).toEqual({
      high: defaultVideoTemplate("high"), standard: defaultVideoTemplate("standard"), small: defaultVideoTemplate("small"), ...own,
    });
  });

  it("refuses an unknown quality", () => {
    expect(() => videoTemplateOf(memory(), "ultra")).toThrow("Unbekannte Videoqualität");
    expect(videoTemplateOf(memory(), "standard")).toBe(defaultVideoTemplate("standard"));
  });

  it("checks the levels in order and names the first refused one", async () => {
    const seen: string[] = [];
    const texts = { high: "h", standard: "s", small: "k" };
    const validate = async (c: string) => {
      seen.push(c);
      if (c === "s") throw "Die Vorlage muss mit {output} enden.";
    };
    expect(await checkVideoTemplates(texts, validate, String)).toBe("Standard: Die Vorlage muss mit {output} enden.");
    expect(seen).toEqual(["h", "s"]);
    expect(await checkVideoTemplates({ ...texts, standard: "ok" }, validate, String)).toBeNull();
  });
});
