// Where the viewer's media start: a position the cut editor handed back first, else the shell's
// start (the return from the full window), else the beginning, playing; a crop request never plays.
import type { PlaybackState } from "../editor/mediaHelpers";

export interface MediaStart {
  time: number;
  playing: boolean;
}

export function mediaStartOf(handed: PlaybackState | null, given: MediaStart | null, cropRequested: boolean): MediaStart {
  const start = handed ? { time: handed.position, playing: handed.playing } : given ?? { time: 0, playing: true };
  return { time: Math.max(0, start.time), playing: start.playing && !cropRequested };
}

/** The editor's position on cancelling is kept by a video, and by audio the list player does not hold. */
export function adoptsEditorPosition(kind: "image" | "video" | "audio", held: boolean): boolean {
  return kind !== "audio" || !held;
}
