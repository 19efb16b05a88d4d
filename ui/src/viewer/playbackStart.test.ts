// Where the viewer's media start and when the cut editor's position is kept.
import { describe, expect, it } from "vitest";
import { adoptsEditorPosition, mediaStartOf } from "./playbackStart";

describe("media start", () => {
  it.each<[string, Parameters<typeof mediaStartOf>, { time: number; playing: boolean }]>([
    ["nothing given: the beginning, playing", [null, null, false], { time: 0, playing: true }],
    ["the full window's hand-back", [null, { time: 12.5, playing: false }, false], { time: 12.5, playing: false }],
    ["the editor's position wins", [{ position: 3, playing: true }, { time: 12.5, playing: false }, false], { time: 3, playing: true }],
    ["a crop request never plays", [null, null, true], { time: 0, playing: false }],
    ["no time below 0", [{ position: -2, playing: false }, null, false], { time: 0, playing: false }],
  ])("%s", (_, args, expected) => expect(mediaStartOf(...args)).toEqual(expected));

  it.each<["image" | "video" | "audio", boolean, boolean]>([
    ["video", false, true],
    ["audio", false, true],
    ["audio", true, false],
  ])("a %s held by the list player %s keeps the editor's position: %s", (kind, held, kept) => expect(adoptsEditorPosition(kind, held)).toBe(kept));
});
