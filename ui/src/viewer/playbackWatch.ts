// Whether the web view plays a video at all: some files (in the desktop window, certain Matroska
// kinds) load their first frames and then stand still while the element still says it plays.
// Such a stall, or a failed load, is told once, so the viewer can ask for a playable copy.

/** How long the position may stand still while the video should play before it counts as stalled. */
export const stallMs = 3000;
const everyMs = 500;
const haveFutureData = 3;

export interface WatchedMedia {
  paused: boolean;
  ended: boolean;
  seeking: boolean;
  readyState: number;
  currentTime: number;
  addEventListener(type: "error", fn: () => void): void;
  removeEventListener(type: "error", fn: () => void): void;
}

/** Watches `el` until the returned stop is called; `failed` runs at most once. */
export function watchPlayback(el: WatchedMedia, failed: () => void): () => void {
  let told = false;
  let still = 0;
  let last = el.currentTime;
  const tell = () => {
    if (told) return;
    told = true;
    stop();
    failed();
  };
  const t = setInterval(() => {
    const waiting = !el.paused && !el.ended && !el.seeking && el.readyState < haveFutureData;
    if (!waiting || el.currentTime !== last) {
      still = 0;
      last = el.currentTime;
      return;
    }
    still += everyMs;
    if (still >= stallMs) tell();
  }, everyMs);
  el.addEventListener("error", tell);
  function stop() {
    clearInterval(t);
    el.removeEventListener("error", tell);
  }
  return stop;
}
