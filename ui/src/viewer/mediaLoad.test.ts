// The viewer's media loading: which loads an asset needs, and replies dropped once it changed.
import { describe, expect, it } from "vitest";
import { loadMedia, mediaLoadPlan, type MediaLoadDeps } from "./mediaLoad";

const settle = () => new Promise((r) => setTimeout(r, 0));

describe("media load plan", () => {
  it.each<[string, string, boolean, object]>([
    ["a picture loads nothing more", "jpg", false, { playable: false, preparing: false, cover: false, frameRate: false }],
    ["an MP4 prepares a playable copy and asks its frame rate", "mp4", false, { playable: true, preparing: true, cover: false, frameRate: true }],
    ["a MOV asks for a copy too, and shows no error while it comes", "mov", false, { playable: true, preparing: true, cover: false, frameRate: true }],
    ["an AIFF file is converted and has a cover", "aif", false, { playable: true, preparing: true, cover: true, frameRate: false }],
    ["an MP3 plays as it is", "mp3", false, { playable: false, preparing: false, cover: true, frameRate: false }],
    ["a device video plays from its own address", "mp4", true, { playable: false, preparing: false, cover: false, frameRate: true }],
  ])("%s", (_, extension, device, plan) => expect(mediaLoadPlan({ extension }, device)).toEqual(plan));
});

describe("media loads", () => {
  function sink() {
    const log: string[] = [];
    return {
      log,
      sink: {
        source: (u: string) => log.push(`source ${u}`),
        preparing: (on: boolean) => log.push(`preparing ${on}`),
        error: (t: string) => log.push(`error ${t}`),
        cover: (c: string | null) => log.push(`cover ${c}`),
        frameRate: (r: number) => log.push(`fps ${r}`),
      },
    };
  }
  const all = { playable: true, preparing: true, cover: true, frameRate: true };

  it.each<[string, Partial<MediaLoadDeps>, string[]]>([
    ["answers arrive", {}, ["preparing true", "source /copy.mp4", "preparing false", "cover data:c", "fps 30"]],
    ["no copy keeps the first address", { playable: async () => null }, ["preparing true", "preparing false", "cover data:c", "fps 30"]],
    ["a failed copy shows its text; a missing cover and frame rate are no error", {
      playable: () => Promise.reject("FFmpeg fehlt"), cover: () => Promise.reject("x"), frameRate: async () => 0,
    }, ["preparing true", "preparing false", "error FFmpeg fehlt"]],
  ])("%s", async (_, over, expected) => {
    const { log, sink: s } = sink();
    loadMedia(all, { playable: async () => "/copy.mp4", cover: async () => "data:c", frameRate: async () => 30, ...over }, s);
    await settle();
    expect(log).toEqual(expected);
  });

  it("drops every reply after the asset changed", async () => {
    const { log, sink: s } = sink();
    const stop = loadMedia(all, { playable: async () => "/copy.mp4", cover: async () => "data:c", frameRate: async () => 30 }, s);
    stop();
    await settle();
    expect(log).toEqual(["preparing true"]);
  });
});
