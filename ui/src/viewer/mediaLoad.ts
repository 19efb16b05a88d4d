// What showing an asset loads besides its first address: a playable copy for videos and AIFF files
// (MP4 and AIFF say they are being prepared), the cover of audio, the frame rate of videos.
import { errorText } from "../api/client";
import { isAiff, mediaKind } from "./media";

export interface MediaLoadPlan {
  playable: boolean;
  preparing: boolean;
  cover: boolean;
  frameRate: boolean;
}

export function mediaLoadPlan(asset: { extension?: string | null; path?: string }, device: boolean): MediaLoadPlan {
  const kind = mediaKind(asset);
  const playable = (kind === "video" || isAiff(asset)) && !device;
  return {
    playable,
    // The first address may fail while its playable copy is on the way: no error meanwhile.
    preparing: playable,
    cover: kind === "audio",
    frameRate: kind === "video",
  };
}

export interface MediaLoadDeps {
  playable: () => Promise<string | null>;
  cover: () => Promise<string | null>;
  frameRate: () => Promise<number>;
}

export interface MediaLoadSink {
  /** A playable copy's address; none keeps the first address. */
  source: (url: string) => void;
  preparing: (on: boolean) => void;
  error: (text: string) => void;
  cover: (url: string | null) => void;
  frameRate: (fps: number) => void;
}

/** Starts the plan's loads; every reply after the answer's call is dropped. */
export function loadMedia(plan: MediaLoadPlan, deps: MediaLoadDeps, sink: MediaLoadSink): () => void {
  let live = true;
  sink.preparing(plan.preparing);
  if (plan.playable)
    deps.playable().then(
      (u) => {
        if (!live) return;
        if (u) sink.source(u);
        sink.preparing(false);
      },
      (e) => {
        if (!live) return;
        sink.preparing(false);
        sink.error(errorText(e));
      },
    );
  // Without a cover the note sign stands in, as for a file that has none.
  if (plan.cover) deps.cover().then((c) => live && sink.cover(c ?? null), () => {});
  // Without a frame rate snapshot frame numbers count 25 a second, as before the answer.
  if (plan.frameRate) deps.frameRate().then((r) => live && typeof r === "number" && r > 0 && sink.frameRate(r), () => {});
  return () => {
    live = false;
  };
}
