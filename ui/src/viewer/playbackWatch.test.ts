import { afterEach, describe, expect, it, vi } from "vitest";
import { playedSeconds, stallMs, watchPlayback, type WatchedMedia } from "./playbackWatch";

// An element at 0.2 s of a 10-s file that should play, by default with its next second buffered
// and no load running.
function media(over: Partial<WatchedMedia> & { ranges?: [number, number][] } = {}) {
  const listeners: (() => void)[] = [];
  const ranges = over.ranges ?? [[0, 1.2]];
  const el = {
    paused: false, ended: false, seeking: false, readyState: 2, networkState: 1, currentTime: 0.2, duration: 10,
    currentSrc: "http://127.0.0.1:4000/token/%2Fv%2Fclip.mkv?asset=1", error: null as { code: number } | null,
    buffered: { length: ranges.length, start: (i: number) => ranges[i][0], end: (i: number) => ranges[i][1] },
    addEventListener: (_: "error", fn: () => void) => listeners.push(fn),
    removeEventListener: (_: "error", fn: () => void) => listeners.splice(listeners.indexOf(fn), 1),
    ...over,
  };
  return { el, listeners, error: (code: number) => ((el.error = { code }), [...listeners].forEach((fn) => fn())) };
}

describe("playback watch", () => {
  afterEach(() => vi.useRealTimers());

  // Only what may speak of the file's kind is told, for the core to copy every file of it from then
  // on. A 404, a 403 and a dropped connection come as a format error in chromium, so they are told
  // too, with their address: the core lists the kind only where that address gives the file's bytes.
  it.each([
    ["a decode error", { error: 3 }, 1],
    ["a format error", { error: 4 }, 1],
    ["a 404, a 403 or a dropped connection, as chromium names them", { error: 4, readyState: 0, networkState: 3, ranges: [] }, 1],
    ["a network error named as such", { error: 2 }, 0],
    ["an aborted load", { error: 1 }, 0],
    ["a stall with the data ahead buffered", {}, 1],
    ["a stall with the data to the end buffered", { currentTime: 9.8, ranges: [[9, 10]] }, 1],
    ["a stall while waiting for the data ahead", { ranges: [[0, 0.4]] }, 0],
    ["a stall while the load still runs, short of the end", { networkState: 2 }, 0],
    ["a stall while the load still runs, with the file to its end", { networkState: 2, ranges: [[0, 10]] }, 1],
    ["a stall with the data ahead in a later range only", { ranges: [[0, 0.3], [0.5, 5]] }, 0],
    ["a slow start before the first frame", { readyState: 1, currentTime: 0, ranges: [] }, 0],
    ["a slow start with nothing loaded", { readyState: 0, currentTime: 0, ranges: [] }, 0],
    ["a paused video", { paused: true }, 0],
    ["a seek in progress", { seeking: true }, 0],
    ["an ended video", { ended: true }, 0],
  ] as const)("%s", (_, over, told) => {
    vi.useFakeTimers();
    const { error, ...rest } = over as { error?: number } & Record<string, unknown>;
    const m = media(rest as Partial<WatchedMedia>);
    const failed = vi.fn();
    watchPlayback(m.el, { failed });
    if (error !== undefined) m.error(error);
    vi.advanceTimersByTime(stallMs * 3);
    expect(failed).toHaveBeenCalledTimes(told);
    // Told with the address the element failed on, which the core asks again.
    if (told) expect(failed).toHaveBeenCalledWith(m.el.currentSrc);
  });

  it("a moving position starts the count anew; a kind's error tells at once, and only once", () => {
    vi.useFakeTimers();
    const m = media();
    const failed = vi.fn();
    watchPlayback(m.el, { failed });
    for (let i = 0; i < 10; i++) {
      vi.advanceTimersByTime(stallMs - 500);
      m.el.currentTime += 0.1;
    }
    expect(failed).not.toHaveBeenCalled();
    m.error(3);
    m.error(3);
    vi.advanceTimersByTime(stallMs * 2);
    expect(failed).toHaveBeenCalledTimes(1);
    expect(m.listeners).toHaveLength(0);
  });

  it("tells a direct play once after a second of forward play, never for seeks or a standing position", () => {
    vi.useFakeTimers();
    const m = media({ readyState: 4 });
    const played = vi.fn();
    watchPlayback(m.el, { failed: () => {}, played });
    m.el.currentTime = 8;
    vi.advanceTimersByTime(500);
    m.el.currentTime = 0.3;
    vi.advanceTimersByTime(2000);
    expect(played).not.toHaveBeenCalled();
    for (let t = 0; t < playedSeconds + 1; t += 0.5) {
      m.el.currentTime += 0.5;
      vi.advanceTimersByTime(500);
    }
    m.el.currentTime += 0.5;
    vi.advanceTimersByTime(500);
    expect(played).toHaveBeenCalledTimes(1);
  });
});
