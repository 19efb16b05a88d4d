// Small stateful helpers of the cut editor: the progressive waveform loader, the preview sample
// player ("Mithören"), the video position reader and seek settler, the filmstrip's sequential
// loader, the page-wide marker save queue and the capture/restore of a player's state.
import { api, errorText, type Client } from "../api/client";
import { listen as coreListen, newRequestId } from "../shell/core";
import type { Marker } from "./timeline";

type Listen = <T>(event: string, cb: (e: { payload: T }) => void) => Promise<() => void>;

export interface Waveform {
  duration: number;
  peaks: number[];
}

export interface VideoEditInfo {
  duration: number;
  fps: number;
  width: number;
  height: number;
  has_audio: boolean;
  timecode?: string | null;
}

export const waveformLoadingText = "Tonwellenform wird geladen …";
export const noAudioTrackText = "Video ohne Tonspur";

interface WaveformProgress {
  request_id: string;
  asset_id: number;
  duration: number;
  peaks: number[];
  progress: number;
}

/** The least milliseconds between two progressive waveforms drawn while one loads. */
export const waveformRedrawMs = 1000;

/**
 * Loads a video's waveform with progress events; `stop()` ends listening, drops late answers
 * and cancels the analysis in the core when the request went out. Each event carries every peak:
 * the growing waveform is drawn once a second at most, so that a long file's load leaves the page
 * free for the video playing beside it; the percentage follows every event.
 */
export class WaveformLoader {
  private active = true;
  private settled = false;
  private requestId: string | null = null;
  private unlisten: (() => void) | null = null;
  private drawnAt = Number.NEGATIVE_INFINITY;

  constructor(
    private readonly assetId: number,
    private readonly onPeaks: (peaks: number[], duration: number) => void,
    private readonly onState: (s: { loading: boolean; status: string }) => void,
    private readonly client: Client = api,
    private readonly listen: Listen = coreListen,
    private readonly makeId: () => string = newRequestId,
    private readonly now: () => number = () => performance.now(),
  ) {}

  async start(info: VideoEditInfo) {
    if (!info.has_audio) return this.onState({ loading: false, status: noAudioTrackText });
    const id = this.makeId();
    this.requestId = id;
    this.onState({ loading: true, status: waveformLoadingText });
    const stop = await this.listen<WaveformProgress>("audio-waveform-progress", ({ payload: p }) => {
      if (!this.active || this.settled || !p || p.request_id !== id || p.asset_id !== this.assetId) return;
      const t = this.now();
      if (t - this.drawnAt >= waveformRedrawMs) {
        this.drawnAt = t;
        this.onPeaks(p.peaks ?? [], p.duration);
      }
      this.onState({ loading: true, status: `${waveformLoadingText} ${Math.floor((p.progress ?? 0) * 100)} %` });
    });
    if (!this.active) return stop();
    this.unlisten = stop;
    try {
      const r = await this.client.audioWaveform(this.assetId, { requestId: id });
      if (!this.active) return;
      this.settled = true;
      this.onPeaks(r.peaks ?? [], r.duration);
      this.onState({ loading: false, status: "" });
    } catch (e) {
      if (!this.active) return;
      this.settled = true;
      this.onState({ loading: false, status: `Tonwellenform konnte nicht geladen werden: ${errorText(e)}` });
    } finally {
      this.unlisten?.();
      this.unlisten = null;
    }
  }

  stop() {
    if (!this.active) return;
    this.active = false;
    this.unlisten?.();
    this.unlisten = null;
    // The analysis is abandoned either way: a cancel that fails lets it finish, and its answer is ignored.
    if (this.requestId && !this.settled) void this.client.cancelMediaAnalysis(this.requestId).catch(() => {});
  }
}

export interface PreviewSamples {
  pcm: string;
  sample_rate: number;
  channels: number;
}

export const invalidSampleText = "Ungültige Mithörprobe";
const sampleRate = 48000;
const maxFrames = 4800;
const fadeFrames = 144;

/** The samples as float channels with the gain and a 144-frame fade at both ends; throws on a bad reply. */
export function decodePreview(s: PreviewSamples, gain: number): Float32Array<ArrayBuffer>[] {
  const bytes = Uint8Array.from(atob(s.pcm ?? ""), (c) => c.charCodeAt(0));
  const ch = s.channels;
  if (ch !== 1 && ch !== 2) throw new Error(invalidSampleText);
  const frames = Math.floor(bytes.length / (2 * ch));
  if (s.sample_rate !== sampleRate || frames > maxFrames) throw new Error(invalidSampleText);
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const out = Array.from({ length: ch }, () => new Float32Array(frames));
  for (let i = 0; i < frames; i++) {
    const env = Math.min(1, i / fadeFrames, (frames - i - 1) / fadeFrames);
    for (let c = 0; c < ch; c++) out[c][i] = (view.getInt16((i * ch + c) * 2, true) / 32768) * gain * env;
  }
  return out;
}

type AudioContextLike = Pick<AudioContext, "state" | "resume" | "close" | "createBuffer" | "createBufferSource" | "destination">;

/**
 * Plays 0.1 s snippets at a position; a newer request replaces one that has not started, and its
 * snippet replaces the one playing once it is there. The one playing is not cut at the request:
 * the output may not have sounded it yet, and a step every few tenths of a second would then
 * silence every snippet before it is heard.
 */
export class PreviewPlayer {
  private ctx: AudioContextLike | null = null;
  private revision = 0;
  private pending: { time: number; gain: number; revision: number } | null = null;
  private source: AudioBufferSourceNode | null = null;
  private draining = false;
  private disposed = false;

  constructor(
    private readonly fetch: (time: number) => Promise<PreviewSamples>,
    private readonly onError: (text: string) => void,
    private readonly makeContext: () => AudioContextLike = () => new AudioContext(),
  ) {}

  private context(): AudioContextLike {
    if (!this.ctx) this.ctx = this.makeContext();
    return this.ctx;
  }

  prepare() {
    try {
      void this.context().resume().catch((e) => this.onError(errorText(e)));
    } catch (e) {
      this.onError(errorText(e));
    }
  }

  request(time: number, gain: number) {
    if (this.disposed || !Number.isFinite(time) || time < 0) return;
    const revision = this.revision;
    try {
      const ctx = this.context();
      if (ctx.state !== "running") void ctx.resume().catch((e) => revision === this.revision && this.onError(errorText(e)));
    } catch (e) {
      return this.onError(errorText(e));
    }
    this.pending = { time, gain: Math.min(1, Math.max(0, gain)), revision };
    void this.drain();
  }

  private async drain() {
    if (this.draining) return;
    this.draining = true;
    try {
      while (this.pending) {
        const job = this.pending;
        this.pending = null;
        try {
          const samples = await this.fetch(job.time);
          if (job.revision !== this.revision || this.disposed || !this.ctx) continue;
          const channels = decodePreview(samples, job.gain);
          const frames = channels[0]?.length ?? 0;
          if (frames === 0) continue;
          const ctx = this.ctx;
          if (ctx.state !== "running") await ctx.resume();
          if (job.revision !== this.revision || this.disposed) continue;
          this.stopSource();
          const buffer = ctx.createBuffer(channels.length, frames, sampleRate);
          channels.forEach((c, i) => buffer.copyToChannel(c, i));
          const src = ctx.createBufferSource();
          src.buffer = buffer;
          src.connect(ctx.destination);
          src.onended = () => {
            src.disconnect();
            if (this.source === src) this.source = null;
          };
          this.source = src;
          src.start();
        } catch (e) {
          if (job.revision === this.revision && !this.disposed) this.onError(errorText(e));
        }
      }
    } finally {
      this.draining = false;
    }
  }

  private stopSource() {
    const s = this.source;
    this.source = null;
    if (!s) return;
    try {
      s.stop();
    } catch {
      // Already ended.
    }
    s.disconnect();
  }

  stop() {
    this.revision++;
    this.pending = null;
    this.stopSource();
  }

  dispose() {
    this.stop();
    this.disposed = true;
    // The editor is gone; an audio context that fails to close is let go with the page's other garbage.
    void this.ctx?.close().catch(() => {});
  }
}

type FrameVideo = HTMLVideoElement & {
  requestVideoFrameCallback?: (cb: (now: number, meta: { mediaTime: number }) => void) => number;
  cancelVideoFrameCallback?: (id: number) => void;
};

/** The milliseconds after which a playing video's per-frame callbacks count as missing. */
export const frameCallbackPatienceMs = 300;
/** Seconds a playing video's clock may run ahead of the last frame told before it is read instead. */
export const frameLagLimit = 0.25;

/**
 * The position of the frame a video shows, from per-frame callbacks where the web view sends
 * them. WebKitGTK offers the callback but may call it seldom or never (or with a standing media
 * time) while its player runs: then the element's current time is read while it plays.
 */
export class PositionReader {
  private position: number;
  private frameHandle: number | null = null;
  private readonly frames: boolean;
  private lastMediaTime = Number.NaN;
  private lastAdvance = Number.NEGATIVE_INFINITY;

  constructor(private readonly v: FrameVideo, private readonly now: () => number = () => performance.now()) {
    this.position = Number.isFinite(v.currentTime) ? v.currentTime : 0;
    this.frames = typeof v.requestVideoFrameCallback === "function";
    if (this.frames) this.next();
  }

  private next() {
    this.frameHandle = this.v.requestVideoFrameCallback!((_now, meta) => {
      const t = Math.max(0, meta.mediaTime);
      if (t !== this.lastMediaTime) {
        this.lastMediaTime = t;
        this.lastAdvance = this.now();
        this.position = t;
      }
      this.next();
    });
  }

  read(): number {
    const v = this.v;
    const framesArrive = this.frames && this.now() - this.lastAdvance <= frameCallbackPatienceMs;
    if (v.paused && v.seeking && Number.isFinite(v.currentTime)) this.position = v.currentTime;
    // The element's own state, not its "playing" event, which WebKitGTK leaves out on a resume.
    else if (!v.paused && !v.ended && !v.seeking && v.readyState >= 2 && (!framesArrive || v.currentTime - this.position > frameLagLimit))
      this.position = v.currentTime;
    return this.position;
  }

  dispose() {
    if (this.frameHandle !== null) this.v.cancelVideoFrameCallback?.(this.frameHandle);
    this.frameHandle = null;
  }
}

/** Repeats a seek until the element really stands at the target (within 2 ms). */
export class SeekSettler {
  target: number | null = null;

  request(el: HTMLMediaElement, t: number) {
    if (!Number.isFinite(t)) return;
    this.target = t;
    if (!el.seeking) this.settle(el);
  }

  settle(el: HTMLMediaElement) {
    if (this.target === null) return;
    if (Math.abs(el.currentTime - this.target) > 0.002) el.currentTime = this.target;
    else this.target = null;
  }

  reset() {
    this.target = null;
  }
}

/** Fetches items strictly one after another; a new run or a cancel ends the previous one. */
export class SequentialLoader {
  private generation = 0;
  private chain: Promise<void> = Promise.resolve();

  load<T, R>(items: readonly T[], fetch: (item: T) => Promise<R>, onItem: (result: R, position: number) => void): Promise<void> {
    const gen = ++this.generation;
    // The previous load's failure went to its own caller; the chain only waits for it to settle.
    const run = this.chain.catch(() => {}).then(async () => {
      for (let i = 0; i < items.length; i++) {
        if (gen !== this.generation) return;
        let r: R;
        try {
          r = await fetch(items[i]);
        } catch {
          continue;
        }
        if (gen === this.generation) onItem(r, i);
      }
    });
    this.chain = run;
    return run;
  }

  cancel() {
    this.generation++;
  }
}

export interface AudioMarkerState {
  markers: Marker[];
  catalog_path: string;
}

/** Marker saves of the whole page, in order; a load waits for every queued save. */
export class MarkerSaveQueue {
  private chain: Promise<unknown> = Promise.resolve();
  constructor(private readonly client: Client = api) {}

  save(assetId: number, catalogPath: string, sourcePath: string, markers: readonly Marker[]): Promise<void> {
    const copies = markers.map((m) => ({ id: m.id, time: m.time }));
    // A failed earlier save was reported to its caller; this one is still written.
    const run = this.chain.catch(() => {}).then(() =>
      this.client.saveAudioMarkers(assetId, catalogPath, sourcePath, copies),
    );
    this.chain = run;
    return run.then(() => {});
  }

  async load(assetId: number): Promise<AudioMarkerState> {
    // Only the order matters here: a failed save was reported to its caller, and the state is read fresh.
    await this.chain.catch(() => {});
    return this.client.audioMarkerState(assetId);
  }
}

export const markerSaves = new MarkerSaveQueue();

export interface PlaybackState {
  position: number;
  playing: boolean;
}

export function capturePlayback(el: HTMLMediaElement | null, fallback: PlaybackState): PlaybackState {
  if (!el) return fallback;
  const t = el.currentTime;
  return { position: Number.isFinite(t) ? Math.max(0, t) : fallback.position, playing: !el.paused && !el.ended };
}

export function restorePlayback(el: HTMLMediaElement, s: PlaybackState): Promise<void> | void {
  const position = Number.isFinite(s.position) && s.position >= 0 ? s.position : 0;
  el.currentTime = Number.isFinite(el.duration) ? Math.min(position, el.duration) : position;
  if (s.playing) return el.play();
  el.pause();
}

/** Stops an element loading: no autoplay, paused, without source. */
export function releaseElement(el: HTMLMediaElement) {
  el.autoplay = false;
  el.pause();
  el.removeAttribute("src");
  el.load();
}

/** Holds the editor's own media element; binding another one releases the previous. */
export class PlayerBinding {
  element: HTMLMediaElement | null = null;
  bind(el: HTMLMediaElement | null) {
    if (this.element && this.element !== el) releaseElement(this.element);
    this.element = el;
  }
}
