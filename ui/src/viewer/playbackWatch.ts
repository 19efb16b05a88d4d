// Whether the web view plays a video at all: some files (in the desktop window, certain Matroska
// kinds) load their first frames and then stand still while the element still says it plays.
// The core keeps the kind of a file the web view failed on and copies its files from then on, so
// only what speaks of the kind counts: a decode or format error, or a stall while the element
// holds the data ahead of its position and loads nothing more. A slow start, or a wait for the
// disk or the network, says nothing of the kind and is left to play on. A browser names a 404, a
// 403 or a dropped connection a format error too, so the failure goes with the address it came
// from, and the core believes it only where that address gives the file's bytes.

/** How long the position may stand still while the video should play before it counts as stalled. */
export const stallMs = 3000;
/** Seconds of real play after which a file counts as played directly. */
export const playedSeconds = 1;
const everyMs = 500;
const haveCurrentData = 2;
const decodeError = 3;
const formatError = 4;
const networkLoading = 2;
/** Seconds of data ahead of the position that a stalled element must hold (or up to the end). */
const aheadSeconds = 0.5;

export interface WatchedMedia {
  paused: boolean;
  ended: boolean;
  seeking: boolean;
  readyState: number;
  networkState: number;
  currentTime: number;
  duration: number;
  currentSrc: string;
  error: { code: number } | null;
  buffered: { length: number; start(i: number): number; end(i: number): number };
  addEventListener(type: "error", fn: () => void): void;
  removeEventListener(type: "error", fn: () => void): void;
}

/** Whether the buffered ranges hold [from, to] in one piece. */
function holds(el: Pick<WatchedMedia, "buffered">, from: number, to: number): boolean {
  for (let i = 0; i < el.buffered.length; i++) if (el.buffered.start(i) <= from + 1e-3 && el.buffered.end(i) >= to - 1e-3) return true;
  return false;
}

/**
 * Whether the element holds the data to play on from its position (or to its end) and waits for
 * nothing more: a load still running and short of the end may be what it waits for, as a web view
 * asks for more than the next half second before it plays on.
 */
export function hasItsData(el: Pick<WatchedMedia, "readyState" | "networkState" | "currentTime" | "duration" | "buffered">): boolean {
  if (el.readyState < haveCurrentData) return false;
  const t = el.currentTime;
  const end = Number.isFinite(el.duration) ? el.duration : Infinity;
  if (!holds(el, t, Math.min(end, t + aheadSeconds))) return false;
  return el.networkState !== networkLoading || (Number.isFinite(end) && holds(el, t, end));
}

/** Whether an error of the element speaks of the file's kind (not of the network or an abort). */
export function kindError(el: Pick<WatchedMedia, "error">): boolean {
  const code = el.error?.code;
  return code === decodeError || code === formatError;
}

/** Whether the element should be moving now: a standing position then counts towards a stall. */
function shouldMove(el: WatchedMedia): boolean {
  // An element that failed stands for its error, which speaks for itself.
  return !el.paused && !el.ended && !el.seeking && !el.error;
}

export interface PlaybackReports {
  /** The file failed from `address` in a way that may speak of its kind; told at most once. */
  failed: (address: string) => void;
  /** The file played `playedSeconds` from its own address; told at most once. */
  played?: () => void;
}

/** Watches `el` until the returned stop is called. */
export function watchPlayback(el: WatchedMedia, reports: PlaybackReports): () => void {
  let done = false;
  let playedTold = false;
  let still = 0;
  let moved = 0;
  let last = el.currentTime;
  const fail = () => {
    if (done) return;
    done = true;
    stop();
    reports.failed(el.currentSrc);
  };
  const t = setInterval(() => {
    const now = el.currentTime;
    const moving = shouldMove(el);
    if (now !== last) {
      // Only forward play counts as playing; a seek moves the position too.
      if (moving && now > last && now - last < 2 * (everyMs / 1000) + 0.5) moved += now - last;
      last = now;
      still = 0;
      if (!playedTold && moved >= playedSeconds && reports.played) {
        playedTold = true;
        reports.played();
      }
      return;
    }
    if (!moving || !hasItsData(el)) {
      still = 0;
      return;
    }
    still += everyMs;
    if (still >= stallMs) fail();
  }, everyMs);
  const errored = () => kindError(el) && fail();
  el.addEventListener("error", errored);
  function stop() {
    clearInterval(t);
    el.removeEventListener("error", errored);
  }
  return stop;
}
