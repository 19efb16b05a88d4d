import { describe, expect, it, vi } from "vitest";
import { makeClient } from "../api/client";
import {
  MarkerSaveQueue, PositionReader, PreviewPlayer, SequentialLoader, WaveformLoader, capturePlayback, decodePreview, invalidSampleText,
  restorePlayback, type PreviewSamples,
} from "./mediaHelpers";

const tick = () => new Promise((r) => setTimeout(r, 0));

function pcm(frames: number, channels = 1, rate = 48000): PreviewSamples {
  const bytes = new Uint8Array(frames * channels * 2);
  for (let i = 0; i < frames * channels; i++) {
    bytes[i * 2] = 0x00;
    bytes[i * 2 + 1] = 0x40; // 16384 = 0.5
  }
  let s = "";
  bytes.forEach((b) => (s += String.fromCharCode(b)));
  return { pcm: btoa(s), sample_rate: rate, channels };
}

function fakeContext() {
  const started: number[] = [];
  /** The buffer lengths of sources stopped before they ended. */
  const stopped: number[] = [];
  const ctx = {
    state: "running" as AudioContextState,
    resume: vi.fn(async () => {}),
    close: vi.fn(async () => {}),
    destination: {} as AudioDestinationNode,
    createBuffer: (channels: number, frames: number) => ({ length: frames, numberOfChannels: channels, copyToChannel: () => {} }) as unknown as AudioBuffer,
    createBufferSource: () => {
      const src = {
        buffer: null as AudioBuffer | null,
        onended: null,
        connect: () => {},
        disconnect: () => {},
        start: () => started.push(src.buffer!.length),
        stop: () => stopped.push(src.buffer!.length),
      };
      return src as unknown as AudioBufferSourceNode;
    },
  };
  return { ctx, started, stopped };
}

describe("waveform loader", () => {
  it("takes only its own progress before the answer, and cancels when stopped early", async () => {
    let emit: (p: unknown) => void = () => {};
    const listen = vi.fn(async (_e: string, cb: (e: { payload: unknown }) => void) => ((emit = (p) => cb({ payload: p })), () => (emit = () => {})));
    let answer: (v: unknown) => void = () => {};
    const call = vi.fn((cmd: string) => (cmd === "audio_waveform" ? new Promise((r) => (answer = r)) : Promise.resolve(null)));
    const peaks: number[][] = [];
    const states: string[] = [];
    let now = 5000;
    const w = new WaveformLoader(7, (p) => peaks.push(p), (s) => states.push(s.status), makeClient(call as never), listen as never, () => "req-1",
      () => now);
    void w.start({ duration: 10, fps: 25, width: 1, height: 1, has_audio: true });
    await tick();
    emit({ request_id: "other", asset_id: 7, duration: 10, peaks: [9], progress: 0.5 });
    emit({ request_id: "req-1", asset_id: 8, duration: 10, peaks: [9], progress: 0.5 });
    emit({ request_id: "req-1", asset_id: 7, duration: 10, peaks: [0.1], progress: 0.42 });
    expect(peaks).toEqual([[0.1]]);
    expect(states[states.length - 1]).toBe("Tonwellenform wird geladen … 42 %");
    expect(call).toHaveBeenCalledWith("audio_waveform", { assetId: 7, requestId: "req-1" });
    // Within a second of the last drawing only the percentage moves on; then the newest peaks are drawn.
    now += 999;
    emit({ request_id: "req-1", asset_id: 7, duration: 10, peaks: [0.1, 0.15], progress: 0.5 });
    expect(peaks).toEqual([[0.1]]);
    expect(states[states.length - 1]).toBe("Tonwellenform wird geladen … 50 %");
    now += 1;
    emit({ request_id: "req-1", asset_id: 7, duration: 10, peaks: [0.1, 0.15, 0.2], progress: 0.6 });
    expect(peaks).toEqual([[0.1], [0.1, 0.15, 0.2]]);
    answer({ duration: 10, peaks: [0.2, 0.3] });
    await tick();
    emit({ request_id: "req-1", asset_id: 7, duration: 10, peaks: [0.9], progress: 0.9 });
    expect(peaks).toEqual([[0.1], [0.1, 0.15, 0.2], [0.2, 0.3]]);
    expect(states[states.length - 1]).toBe("");
    w.stop();
    expect(call).not.toHaveBeenCalledWith("cancel_media_analysis", expect.anything());

    const early = new WaveformLoader(7, () => {}, () => {}, makeClient(call as never), listen as never, () => "req-2");
    void early.start({ duration: 10, fps: 25, width: 1, height: 1, has_audio: true });
    await tick();
    early.stop();
    expect(call).toHaveBeenCalledWith("cancel_media_analysis", { requestId: "req-2" });
  });

  it("reports a video without sound and a failed load", async () => {
    const states: string[] = [];
    const fail = vi.fn(async () => Promise.reject("kaputt"));
    const listen = vi.fn(async () => () => {});
    await new WaveformLoader(1, () => {}, (s) => states.push(s.status), makeClient(fail as never), listen as never).start({ duration: 1, fps: 25, width: 1, height: 1, has_audio: false });
    await new WaveformLoader(1, () => {}, (s) => states.push(s.status), makeClient(fail as never), listen as never).start({ duration: 1, fps: 25, width: 1, height: 1, has_audio: true });
    expect(states).toEqual(["Video ohne Tonspur", "Tonwellenform wird geladen …", "Tonwellenform konnte nicht geladen werden: kaputt"]);
  });
});

describe("preview samples", () => {
  it.each([
    ["44,100 Hz", pcm(100, 1, 44100)],
    ["4801 frames", pcm(4801)],
    ["three channels", pcm(10, 3)],
  ])("refuses %s", (_n, s) => expect(() => decodePreview(s, 1)).toThrow(invalidSampleText));

  it("fades 144 frames in and out and applies the gain", () => {
    const [c] = decodePreview(pcm(4800), 0.5);
    expect(c.length).toBe(4800);
    expect(c[0]).toBe(0);
    expect(c[72]).toBeCloseTo(0.25 * 0.5);
    expect(c[2400]).toBeCloseTo(0.25);
    expect(c[4799]).toBe(0);
  });

  it("plays at most the first and the last of quick requests, and reports bad replies behind the callback", async () => {
    const { ctx, started } = fakeContext();
    const replies: Record<number, PreviewSamples> = { 1: pcm(4800), 2: pcm(4700), 3: pcm(4600), 4: pcm(10, 1, 44100) };
    const errors: string[] = [];
    const fetch = vi.fn(async (t: number) => replies[t]);
    const p = new PreviewPlayer(fetch, (e) => errors.push(e), () => ctx as never);
    p.request(1, 1);
    p.request(2, 1);
    p.request(3, 1);
    await vi.waitFor(() => expect(started.length).toBeGreaterThan(0));
    await tick();
    expect(fetch.mock.calls.map((c) => c[0])).toEqual([1, 3]);
    expect(started).not.toContain(4700);
    expect(started[started.length - 1]).toBe(4600);
    p.request(4, 1);
    await vi.waitFor(() => expect(errors).toEqual([invalidSampleText]));
    p.request(-1, 1);
    p.dispose();
    expect(ctx.close).toHaveBeenCalled();
  });

  it("plays a sample at every step slower than the core's answer; the newer one replaces the older once it is there", async () => {
    const { ctx, started, stopped } = fakeContext();
    const answers: ((s: PreviewSamples) => void)[] = [];
    const fetch = vi.fn(() => new Promise<PreviewSamples>((done) => answers.push(done)));
    const p = new PreviewPlayer(fetch, () => {}, () => ctx as never);
    for (let step = 1; step <= 4; step++) {
      p.request(step, 1);
      // The step before is still sounding when this one is asked for: it is not cut.
      expect(stopped).toEqual(started.slice(0, -1));
      answers.shift()!(pcm(4800 - step * 10));
      await vi.waitFor(() => expect(started).toHaveLength(step));
    }
    expect(started).toEqual([4790, 4780, 4770, 4760]);
    expect(stopped).toEqual([4790, 4780, 4770]);
    // Stopping is at once: what sounds ends, and an answer still on its way plays nothing.
    p.request(5, 1);
    p.stop();
    expect(stopped).toEqual([4790, 4780, 4770, 4760]);
    answers.shift()!(pcm(0));
    await tick();
    expect(started).toHaveLength(4);
  });
});

describe("sequential loader and marker saves", () => {
  it("stops a run when a new one starts and skips failed items", async () => {
    const l = new SequentialLoader();
    const got: string[] = [];
    let second: Promise<void> = Promise.resolve();
    await l.load([1, 2, 3], async (n) => `a${n}`, (r) => {
      got.push(r);
      if (r === "a1") second = l.load([4, 5], async (n) => (n === 4 ? Promise.reject(new Error("x")) : `b${n}`), (x) => got.push(x));
    });
    await second;
    expect(got).toEqual(["a1", "b5"]);
  });

  it("loads after queued saves, in order, and keeps going after a failed save", async () => {
    const log: string[] = [];
    let stored: unknown = [];
    const call = vi.fn(async (cmd: string, args: Record<string, unknown>) => {
      log.push(cmd);
      await tick();
      if (cmd === "save_audio_markers") {
        if ((args.markers as unknown[]).length === 0) throw new Error("voll");
        stored = args.markers;
        return null;
      }
      return { markers: stored, catalog_path: "/c" };
    });
    const q = new MarkerSaveQueue(makeClient(call as never));
    const failed = q.save(1, "/c", "/a.wav", []);
    const m = [{ id: "x", time: 3 }];
    void q.save(1, "/c", "/a.wav", m);
    m[0].time = 99; // the queue holds copies
    await expect(failed).rejects.toThrow("voll");
    const state = await q.load(1);
    expect(state.markers).toEqual([{ id: "x", time: 3 }]);
    expect(log).toEqual(["save_audio_markers", "save_audio_markers", "audio_marker_state"]);
  });
});

describe("playback capture", () => {
  it("restores into the element's duration and captures a paused element", () => {
    const el = { currentTime: 0, duration: 20, paused: true, ended: false, play: vi.fn(async () => {}), pause: vi.fn() };
    void restorePlayback(el as never, { position: 30, playing: true });
    expect(el.currentTime).toBe(20);
    expect(el.play).toHaveBeenCalled();
    expect(capturePlayback(el as never, { position: 1, playing: true })).toEqual({ position: 20, playing: false });
    expect(capturePlayback(null, { position: 1, playing: true })).toEqual({ position: 1, playing: true });
  });
});

describe("position reader", () => {
  // A playing video whose per-frame callbacks the test sends by hand, at a clock of its own.
  function playing(withCallbacks: boolean) {
    const target = new EventTarget();
    let callback: ((now: number, meta: { mediaTime: number }) => void) | null = null;
    const v = Object.assign(target, {
      currentTime: 0, paused: false, seeking: false, readyState: 4,
      requestVideoFrameCallback: withCallbacks ? (cb: typeof callback) => ((callback = cb), 1) : undefined,
      cancelVideoFrameCallback: () => {},
    });
    let clock = 0;
    const reader = new PositionReader(v as unknown as HTMLVideoElement, () => clock);
    v.dispatchEvent(new Event("playing"));
    return {
      v, reader,
      at: (ms: number) => (clock = ms),
      frame: (mediaTime: number) => callback?.(clock, { mediaTime }),
    };
  }

  it.each<[string, boolean, (p: ReturnType<typeof playing>) => void, number]>([
    ["follows the frames it is told of", true, (p) => { p.at(100); p.v.currentTime = 1.3; p.frame(1.2); p.at(150); }, 1.2],
    ["reads the clock where callbacks never come", true, (p) => { p.at(2000); p.v.currentTime = 2; }, 2],
    ["reads the clock where frames stand still", true, (p) => { p.at(10); p.frame(0); p.at(1000); p.frame(0); p.v.currentTime = 1; p.at(2000); }, 1],
    ["reads the clock where the frames told lag behind it", true, (p) => { p.at(100); p.frame(0.5); p.v.currentTime = 1.1; p.at(200); }, 1.1],
    ["reads the clock without the callback", false, (p) => { p.v.currentTime = 0.7; }, 0.7],
    ["keeps the last frame of a paused video", false, (p) => { p.v.paused = true; p.v.currentTime = 5; p.at(2000); }, 0],
  ])("%s", (_, withCallbacks, steps, expected) => {
    const p = playing(withCallbacks);
    steps(p);
    expect(p.reader.read()).toBeCloseTo(expected, 6);
  });
});
