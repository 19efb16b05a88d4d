import { afterEach, describe, expect, it, vi } from "vitest";
import { stallMs, watchPlayback, type WatchedMedia } from "./playbackWatch";

function media(over: Partial<WatchedMedia> = {}) {
  const listeners: (() => void)[] = [];
  const el = {
    paused: false, ended: false, seeking: false, readyState: 2, currentTime: 0.2,
    addEventListener: (_: "error", fn: () => void) => listeners.push(fn),
    removeEventListener: (_: "error", fn: () => void) => listeners.splice(listeners.indexOf(fn), 1),
    ...over,
  };
  return { el, fail: () => [...listeners].forEach((fn) => fn()), listeners };
}

describe("playback watch", () => {
  afterEach(() => vi.useRealTimers());

  it.each([
    ["a position standing still while the video should play", {}, 1],
    ["a paused video", { paused: true }, 0],
    ["a video that has its next frames", { readyState: 4 }, 0],
    ["a seek in progress", { seeking: true }, 0],
    ["an ended video", { ended: true }, 0],
  ])("tells of %s", (_, over, told) => {
    vi.useFakeTimers();
    const m = media(over);
    const failed = vi.fn();
    watchPlayback(m.el, failed);
    vi.advanceTimersByTime(stallMs * 3);
    expect(failed).toHaveBeenCalledTimes(told);
  });

  it("a moving position starts the count anew; a load error tells at once, and only once", () => {
    vi.useFakeTimers();
    const m = media();
    const failed = vi.fn();
    watchPlayback(m.el, failed);
    for (let i = 0; i < 10; i++) {
      vi.advanceTimersByTime(stallMs - 500);
      m.el.currentTime += 0.1;
    }
    expect(failed).not.toHaveBeenCalled();
    m.fail();
    m.fail();
    vi.advanceTimersByTime(stallMs * 2);
    expect(failed).toHaveBeenCalledTimes(1);
    expect(m.listeners).toHaveLength(0);
  });
});
