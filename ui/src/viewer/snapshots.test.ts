// The shared snapshot flow of the viewer and the full window, its settings and its flash.
import { describe, expect, it, vi } from "vitest";
import { FlashQueue, SnapshotQueue, clockBehindScreen, endSeekTarget, flashGapMs, flashMs, followShownFrames, isBlankFrame, readSnapshotSettings, settleShownFrame, shownFrameTime, snapshotNotLoadedText, takeSnapshot, type SnapshotFlowDeps } from "./snapshots";

const tick = () => new Promise((r) => setTimeout(r, 0));
const settle = async () => {
  for (let i = 0; i < 5; i++) await tick();
};

function fakeVideo(readyState: number, currentTime = 2): HTMLVideoElement {
  return { readyState, currentTime } as HTMLVideoElement;
}

function flow(over: Partial<SnapshotFlowDeps> = {}) {
  const log: string[] = [];
  const deps: SnapshotFlowDeps = {
    queue: new SnapshotQueue(),
    save: vi.fn(async () => ({ path: "/media/clip.000051.jpg" })),
    saved: vi.fn(async () => void log.push("saved")),
    notice: (n) => log.push(n ? `${n.error ? "error" : "ok"}: ${n.text}` : "clear"),
    status: (t) => log.push(`status: ${t}`),
    flash: () => log.push("flash"),
    capture: () => "QUJD",
    ...over,
  };
  return { deps, log };
}

const at = { id: 7, fps: 25, settings: { format: "jpg" as const, quality: 95 } };

describe("blank frames", () => {
  it.each<[string, number[], boolean]>([
    ["all black", [0, 0, 0, 255, 0, 0, 0, 255], true],
    ["all transparent", [9, 9, 9, 0, 200, 1, 1, 0], true],
    ["one lit pixel", [0, 0, 0, 255, 0, 0, 1, 255], false],
    ["a dark grey frame", [16, 16, 16, 255, 16, 16, 16, 255], false],
  ])("%s", (_, rgba, blank) => expect(isBlankFrame(rgba)).toBe(blank));
});

describe("snapshot flow", () => {
  it.each<[string, Partial<SnapshotFlowDeps>, string[]]>([
    ["a saved frame shows its file name and reloads", {}, ["clear", "flash", "ok: Videobild gespeichert: clip.000051.jpg", "status: Videobild gespeichert: clip.000051.jpg", "saved"]],
    ["a refused save shows the core's text", { save: async () => Promise.reject("Die Datei ist kein Video") }, [
      "clear", "flash", "error: Videobild konnte nicht gespeichert werden: Die Datei ist kein Video",
      "status: Videobild konnte nicht gespeichert werden: Die Datei ist kein Video",
    ]],
    ["a frame that cannot be drawn neither flashes nor queues", { capture: () => { throw "Videobild konnte nicht übernommen werden"; } }, [
      "clear", "error: Videobild konnte nicht gespeichert werden: Videobild konnte nicht übernommen werden",
      "status: Videobild konnte nicht gespeichert werden: Videobild konnte nicht übernommen werden",
    ]],
    ["a failed reload keeps the saved name beside its error", { saved: async () => Promise.reject("Katalog gesperrt") }, [
      "clear", "flash", "ok: Videobild gespeichert: clip.000051.jpg", "status: Videobild gespeichert: clip.000051.jpg",
      "error: Videobild gespeichert: clip.000051.jpg · Kataloganzeige konnte nicht aktualisiert werden: Katalog gesperrt",
    ]],
    ["without a status line the messages go to the notice only", { status: undefined }, ["clear", "flash", "ok: Videobild gespeichert: clip.000051.jpg", "saved"]],
  ])("%s", async (_, over, expected) => {
    const { deps, log } = flow(over);
    expect(takeSnapshot(fakeVideo(4), at, deps)).toBe(true);
    await settle();
    expect(log).toEqual(expected);
  });

  it("sends the frame number of the shown time and the chosen format", async () => {
    const { deps } = flow();
    takeSnapshot(fakeVideo(4, 2.0), { ...at, settings: { format: "png", quality: 80 } }, deps);
    await settle();
    expect(deps.save).toHaveBeenCalledWith({ id: 7, imageBase64: "QUJD", snapshotFormat: "png", frameNumber: 51, time: 2.0, jpegQuality: 80 });
  });

  // After a pause the clock may stand a few milliseconds before the frame on screen (frame 567
  // counted from 0 shows from 22.68 s at 25 fps): the saved name counts the frame on screen.
  it.each([
    ["the presented frame a little ahead of a paused clock", 22.672, false, 22.68, 22.68],
    ["the presented frame a little behind the clock", 22.7, false, 22.68, 22.68],
    ["the presented frame a frame behind a clock just past the next one", 22.725, false, 22.68, 22.68],
    ["a presented frame further off: a seek not yet on screen", 22.8, false, 22.68, 22.8],
    ["a seek in progress", 22.672, true, 22.68, 22.672],
    ["no frame told by the web view", 22.672, false, undefined, 22.672],
  ])("takes the time of %s", (_, clock, seeking, presented, expected) => {
    expect(shownFrameTime({ currentTime: clock, seeking }, 25, presented)).toBe(expected);
  });
  it("names the presented frame it sends", async () => {
    const { deps } = flow();
    const video = { ...fakeVideo(4, 22.672), seeking: false } as HTMLVideoElement;
    let tell: (now: number, meta: { mediaTime: number }) => void = () => {};
    Object.assign(video, { requestVideoFrameCallback: (cb: typeof tell) => ((tell = cb), 1), cancelVideoFrameCallback: () => {} });
    const stop = followShownFrames(video);
    tell(0, { mediaTime: 22.68 });
    takeSnapshot(video, at, deps);
    await settle();
    expect(deps.save).toHaveBeenCalledWith(expect.objectContaining({ frameNumber: 568, time: 22.68 }));
    stop();
  });

  it("without a decoded frame only says so", async () => {
    const prepare = vi.fn();
    for (const video of [null, fakeVideo(1)]) {
      const { deps, log } = flow();
      expect(takeSnapshot(video, at, deps, prepare)).toBe(false);
      await settle();
      expect(log).toEqual([`error: ${snapshotNotLoadedText}`]);
      expect(deps.save).not.toHaveBeenCalled();
    }
    expect(prepare).not.toHaveBeenCalled();
  });

  it("two quick snapshots are saved in order, each announced", async () => {
    const { deps, log } = flow();
    let n = 0;
    deps.save = async () => ({ path: `/m/clip.00005${++n}.jpg` });
    takeSnapshot(fakeVideo(4), at, deps);
    takeSnapshot(fakeVideo(4), at, deps);
    expect(deps.queue.size).toBe(2);
    await settle();
    expect(log.filter((l) => l.startsWith("ok:"))).toEqual(["ok: Videobild gespeichert: clip.000051.jpg", "ok: Videobild gespeichert: clip.000052.jpg"]);
    expect(log.filter((l) => l === "flash")).toHaveLength(2);
  });
});

describe("snapshot settings", () => {
  const storage = (v: string | null) => ({ getItem: () => v, setItem: () => {}, removeItem: () => {} });
  it.each<[string | null, { format: string; quality: number }]>([
    [null, { format: "jpg", quality: 95 }],
    ['{"format":"png","jpegQuality":40}', { format: "png", quality: 40 }],
    ['{"format":"jpg","jpegQuality":73}', { format: "jpg", quality: 73 }],
    ['{"format":"gif","jpegQuality":0}', { format: "jpg", quality: 95 }],
    ["kaputt", { format: "jpg", quality: 95 }],
  ])("%s reads as %j", (stored, expected) => expect(readSnapshotSettings(storage(stored))).toEqual(expected));
});

describe("snapshot flash", () => {
  it("flashes once per snapshot with a pause between", () => {
    vi.useFakeTimers();
    try {
      const shown: [boolean, number][] = [];
      const f = new FlashQueue((on) => shown.push([on, Date.now()]));
      const t0 = Date.now();
      f.add();
      f.add();
      vi.advanceTimersByTime(1000);
      expect(shown.map(([on, t]) => [on, t - t0])).toEqual([
        [true, 0], [false, flashMs], [true, flashMs + flashGapMs], [false, 2 * flashMs + flashGapMs],
      ]);
    } finally {
      vi.useRealTimers();
    }
  });

  it("shows nothing more once its owner stopped it", () => {
    vi.useFakeTimers();
    try {
      const shown: boolean[] = [];
      const f = new FlashQueue((on) => shown.push(on));
      f.add();
      f.add();
      f.stop();
      vi.advanceTimersByTime(1000);
      expect(shown).toEqual([true]);
      f.start();
      f.add();
      vi.advanceTimersByTime(1000);
      expect(shown).toEqual([true, true, false]);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("settling a paused video in the desktop window", () => {
  it.each([
    ["the desktop window", "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 Safari/605.1.15", true],
    ["Chromium", "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 Safari/537.36", false],
    ["headless Chromium", "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) HeadlessChrome/131.0.0.0 Safari/537.36", false],
    ["Firefox", "Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0", false],
  ])("knows %s", (_, ua, expected) => expect(clockBehindScreen(ua)).toBe(expected));

  // A paused element whose seek lands at once; `moves` runs while the lookup is answered.
  function paused(clock: number) {
    const seeked = new Set<() => void>();
    const v = {
      paused: true,
      seeking: false,
      time: clock,
      seeks: 0,
      get currentTime() {
        return this.time;
      },
      set currentTime(t: number) {
        this.time = t;
        this.seeks++;
        queueMicrotask(() => seeked.forEach((f) => f()));
      },
      addEventListener: (_: string, f: () => void) => seeked.add(f),
      removeEventListener: (_: string, f: () => void) => seeked.delete(f),
    };
    return v;
  }

  it.each([
    // clock, where the lookup starts, the frame it finds, the time it settles on
    ["a clock inside the frame before the shown one", 2.3008, 2.2968, 2.32, 2.3201],
    ["a clock on a frame's own time", 2.32, 2.316, 2.32, 2.3201],
  ])("seeks to the frame after %s", async (_, clock, from, frame, settled) => {
    const v = paused(clock);
    const lookup = vi.fn(async (_time: number, _direction: 1) => frame);
    await settleShownFrame(v as unknown as HTMLVideoElement, lookup);
    expect(lookup.mock.calls[0][0]).toBeCloseTo(from, 6);
    expect(lookup.mock.calls[0][1]).toBe(1);
    expect(v.currentTime).toBeCloseTo(settled, 6);
  });

  it.each([
    ["at the start", 0, () => {}],
    ["when it plays on meanwhile", 4.1, (v: ReturnType<typeof paused>) => (v.paused = false)],
    ["when it was sought meanwhile", 4.1, (v: ReturnType<typeof paused>) => (v.time = 9)],
  ])("leaves the video alone %s", async (_, clock, moves) => {
    const v = paused(clock);
    await settleShownFrame(v as unknown as HTMLVideoElement, async () => {
      moves(v);
      return 4.12;
    });
    expect(v.seeks).toBe(0);
  });

  it("keeps the clock when the lookup fails", async () => {
    const v = paused(4.1);
    await settleShownFrame(v as unknown as HTMLVideoElement, async () => Promise.reject("Ungültiger Einzelbildschritt"));
    expect(v.seeks).toBe(0);
  });
});

describe("a seek to the very end in the desktop window", () => {
  it.each([
    // time, duration, fps, where it goes instead
    [4, 4, 25, 3.9601], // a click at the seek bar's end
    [3.99, 4, 25, 3.9601], // within half a frame of it
    [119.99, 120, 30, 120 - 1 / 30 + 0.0001],
    [3.97, 4, 25, null], // the last frame itself, as a frame step sets it
    [2, 4, 25, null],
    [4, Number.NaN, 25, null], // no duration yet
    [4, Number.POSITIVE_INFINITY, 25, null], // a stream
    [0.04, 0.04, 25, null], // one frame only
  ])("at %s of %s s (%s fps) goes to %s", (time, duration, fps, want) => {
    const to = endSeekTarget(time, duration, fps);
    if (want === null) expect(to).toBeNull();
    else expect(to).toBeCloseTo(want, 6);
  });
});
