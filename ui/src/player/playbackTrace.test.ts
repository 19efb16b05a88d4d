// How far a track played, and which ends are no real ends.
import { describe, expect, it } from "vitest";
import { brokenEndText, PlaybackTrace } from "./playbackTrace";

describe("the reached position", () => {
  it("follows playback and seeks, but not the jump to the claimed duration at a cut end", () => {
    const t = new PlaybackTrace(0);
    t.reading(0.21, 250);
    expect(t.reached).toBe(0.21);
    // The element reports the header's 20 s the moment its data runs out.
    t.reading(20, 260);
    expect(t.reached).toBe(0.21);
    t.reset(12, 300);
    t.reading(12.2, 500);
    expect(t.reached).toBe(12.2);
  });

  it("takes a late reading that the clock explains, and readings while paused keep the clock current", () => {
    const t = new PlaybackTrace(0);
    t.reading(2.9, 2000);
    expect(t.reached).toBe(2.9);
    for (let at = 2200; at <= 60000; at += 200) t.reading(2.9, at);
    t.reading(20, 60100);
    expect(t.reached).toBe(2.9);
  });
});

describe("broken ends", () => {
  it.each([
    ["a track that played out", 180, 180, 179.8, null],
    ["a cross-fade 3 s before the end", 180, 177, 177, null],
    ["a variable bit rate estimate a little long", 200, 200, 185, null],
    ["a file cut after its first frames", 20, 20, 0.21,
      "Diese Audiodatei kann nicht vollständig wiedergegeben werden: „t.mp3“ endet nach 0,21 s von 20 s."],
    ["a cross-fade judged at the position a cut file jumped to", 20, 18.5, 0.21,
      "Diese Audiodatei kann nicht vollständig wiedergegeben werden: „t.mp3“ endet nach 0,21 s von 20 s."],
    ["a long file cut in the middle", 300, 300, 95.5,
      "Diese Audiodatei kann nicht vollständig wiedergegeben werden: „t.mp3“ endet nach 1:35 von 5:00."],
    ["a file of a thousand bytes", 0.010454, 0, 0, "Diese Audiodatei kann nicht wiedergegeben werden: „t.mp3“ enthält nur 0,01 s Ton."],
    ["no duration known", Number.NaN, 0, 0, null],
  ])("%s", (_, duration, claimed, reached, text) => expect(brokenEndText("t.mp3", duration, claimed, reached)).toBe(text));
});
