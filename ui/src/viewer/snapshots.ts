// Video snapshots: the frame number of a shown time, the page's one queue that saves them strictly
// one after another, the flash per snapshot and the one flow the viewer and the full window share.
import { errorText } from "../api/client";
import { readPlaybackSettings, type KeyValueStorage } from "../app/settings";

export function snapshotFrameNumber(time: number, fps: number): number {
  return Math.max(1, Math.floor(time * fps + 0.0001) + 1);
}

export interface SnapshotSettings {
  format: "jpg" | "png";
  quality: number;
}

/** The preferences' snapshot format and JPEG quality ("lumarko-snapshot-settings"). */
export function readSnapshotSettings(s: KeyValueStorage | null): SnapshotSettings {
  const { format, jpegQuality } = readPlaybackSettings(s).snapshot;
  return { format: format === "png" ? "png" : "jpg", quality: jpegQuality };
}

export function queueText(n: number): string {
  return `${n} ${n === 1 ? "Bild" : "Bilder"} im Stapel`;
}

type Listener = (size: number) => void;

/** Saves queued snapshots in request order; listeners hear waiting + running. */
export class SnapshotQueue {
  private jobs: (() => Promise<void>)[] = [];
  private busy = false;
  private listeners = new Set<Listener>();

  get size() {
    return this.jobs.length + (this.busy ? 1 : 0);
  }

  subscribe(l: Listener): () => void {
    this.listeners.add(l);
    l(this.size);
    return () => this.listeners.delete(l);
  }

  add(job: () => Promise<void>) {
    this.jobs.push(job);
    this.tell();
    void this.drain();
  }

  private tell() {
    for (const l of this.listeners) l(this.size);
  }

  private async drain() {
    if (this.busy) return;
    while (this.jobs.length > 0) {
      const job = this.jobs.shift()!;
      this.busy = true;
      this.tell();
      try {
        await job();
      } catch {
        // Each job reports its own failure.
      }
      this.busy = false;
      this.tell();
    }
  }
}

export const snapshotQueue = new SnapshotQueue();

/** Whether a drawn frame holds no pixels at all: every sample black or transparent. */
export function isBlankFrame(rgba: ArrayLike<number>): boolean {
  for (let i = 0; i + 3 < rgba.length; i += 4) {
    if (rgba[i + 3] !== 0 && (rgba[i] !== 0 || rgba[i + 1] !== 0 || rgba[i + 2] !== 0)) return false;
  }
  return true;
}

/**
 * Draws the video's current frame and encodes it; the base64 text behind the comma. Empty where
 * the web view hands over no pixels (WebKitGTK draws its hardware-decoded frames black): the
 * core then takes the frame from the file.
 */
export function captureFrame(video: HTMLVideoElement, settings: SnapshotSettings): string {
  const w = video.videoWidth;
  const h = video.videoHeight;
  if (w < 1 || h < 1) throw "Videobild ist noch nicht geladen";
  const canvas = document.createElement("canvas");
  canvas.width = w;
  canvas.height = h;
  const ctx = canvas.getContext("2d");
  if (!ctx) throw "Videobild konnte nicht übernommen werden";
  ctx.drawImage(video, 0, 0, w, h);
  const probe = document.createElement("canvas");
  probe.width = 32;
  probe.height = 32;
  let blank = false;
  try {
    const small = probe.getContext("2d", { willReadFrequently: true });
    if (small) {
      small.drawImage(canvas, 0, 0, 32, 32);
      blank = isBlankFrame(small.getImageData(0, 0, 32, 32).data);
    }
  } catch {
    // Pixels that cannot be read back are not known to be blank: the drawn frame is sent.
  }
  if (blank) return "";
  const url = settings.format === "png" ? canvas.toDataURL("image/png") : canvas.toDataURL("image/jpeg", settings.quality / 100);
  return url.slice(url.indexOf(",") + 1);
}

type FrameCallbackVideo = HTMLVideoElement & {
  requestVideoFrameCallback?: (cb: (now: number, meta: { mediaTime: number }) => void) => number;
  cancelVideoFrameCallback?: (id: number) => void;
};
const presented = new WeakMap<HTMLVideoElement, number>();

/**
 * Follows the frames a video presents, where the web view tells them: after a pause the clock
 * may stand a little before the frame on screen, which would name the frame before it.
 */
export function followShownFrames(video: HTMLVideoElement): () => void {
  const v = video as FrameCallbackVideo;
  if (typeof v.requestVideoFrameCallback !== "function" || clockBehindScreen()) return () => {};
  let live = true;
  let handle = 0;
  const next = () => {
    handle = v.requestVideoFrameCallback!((_now, meta) => {
      if (!live) return;
      if (Number.isFinite(meta.mediaTime)) presented.set(video, meta.mediaTime);
      next();
    });
  };
  next();
  return () => {
    live = false;
    v.cancelVideoFrameCallback?.(handle);
    presented.delete(video);
  };
}

/**
 * The time of the frame on screen: the presented frame's own time when it lies within one and a
 * half frames of the clock (a paused screen may lag its clock by a frame or lead it; a frame
 * further off stands for a seek the screen has not caught up with), else the clock.
 */
export function shownFrameTime(video: Pick<HTMLVideoElement, "currentTime" | "seeking">, fps: number, shown?: number): number {
  const t = video.currentTime;
  const p = shown ?? presented.get(video as HTMLVideoElement);
  if (p === undefined || video.seeking || !(fps > 0)) return t;
  return Math.abs(p - t) <= 1.5 / fps ? p : t;
}

/**
 * Whether the page runs in WebKit's own engine, the desktop window: there a paused clock stands
 * before the frame on screen and the frame callback's time runs ahead of it, so neither names it.
 */
export function clockBehindScreen(userAgent = navigator.userAgent): boolean {
  return /AppleWebKit\/.*Safari\//.test(userAgent) && !/(Chrome|Chromium|HeadlessChrome)\//.test(userAgent);
}

/**
 * Where the frame lookup starts for the frame on screen at a paused clock: a hair before it, so
 * that the frame starting at the clock is found and else the first one after it; none at 0.
 */
export function settleLookupTime(clock: number): number | null {
  return clock <= 0.002 ? null : Math.max(0, clock - 0.004);
}

/**
 * Settles a paused video on the frame it shows: a seek to that frame's own time, so that the clock,
 * the snapshot's name and picture and the next frame step all start from the frame on screen.
 * Nothing happens when the video moved meanwhile or the lookup fails.
 */
export async function settleShownFrame(video: HTMLVideoElement, lookup: (time: number, direction: 1) => Promise<number>): Promise<void> {
  const clock = video.currentTime;
  const from = settleLookupTime(clock);
  if (from === null) return;
  let frame: number;
  try {
    frame = await lookup(from, 1);
  } catch {
    return;
  }
  if (!video.paused || video.seeking || Math.abs(video.currentTime - clock) > 0.002) return;
  // The frame after the clock is the one shown: never further than a second off.
  if (!Number.isFinite(frame) || frame < from || frame - clock > 1) return;
  await new Promise<void>((done) => {
    const t = setTimeout(finish, 2000);
    function finish() {
      clearTimeout(t);
      video.removeEventListener("seeked", finish);
      done();
    }
    video.addEventListener("seeked", finish);
    video.currentTime = frame + 0.0001;
  });
}

/**
 * Where a seek to the very end of a video goes instead: the start of its last frame. WebKit's
 * media stack ends a video sought to its duration without drawing a frame there, so the picture
 * stays on the frame before the seek and the player stands as if paused. None for any other seek.
 */
export function endSeekTarget(time: number, duration: number, fps: number): number | null {
  if (!Number.isFinite(duration) || !(duration > 0) || !(fps > 0) || duration * fps < 2) return null;
  const frame = 1 / fps;
  return time >= duration - frame / 2 ? duration - frame + 0.0001 : null;
}

export const snapshotNotLoadedText = "Videobild ist noch nicht geladen";

export interface SnapshotNotice {
  text: string;
  error: boolean;
}

export interface SaveVideoFrameArgs {
  id: number;
  imageBase64: string;
  snapshotFormat: "jpg" | "png";
  frameNumber: number;
  /** The player's time: the core names the file by the frame it finds there. */
  time: number;
  jpegQuality: number;
}

export interface SnapshotFlowDeps {
  queue: SnapshotQueue;
  save: (args: SaveVideoFrameArgs) => Promise<{ path?: string }>;
  /** After a save: the viewer reloads the view, the full window tells the other windows. */
  saved: () => Promise<void>;
  notice: (n: SnapshotNotice | null) => void;
  /** The status line, where the page shows the messages there too. */
  status?: (text: string) => void;
  flash: () => void;
  capture?: (video: HTMLVideoElement, settings: SnapshotSettings) => string;
}

/**
 * One snapshot of the shown frame: checks that a frame is there, runs `prepare` (the caller closes
 * its menu), encodes the frame, flashes and queues the save. False when no frame was shown yet.
 */
export function takeSnapshot(
  video: HTMLVideoElement | null, at: { id: number; fps: number; settings: SnapshotSettings }, deps: SnapshotFlowDeps,
  prepare: () => void = () => {},
): boolean {
  if (!video || video.readyState < 2) {
    deps.notice({ text: snapshotNotLoadedText, error: true });
    return false;
  }
  prepare();
  deps.notice(null);
  const { id, settings } = at;
  const time = shownFrameTime(video, at.fps);
  const frameNumber = snapshotFrameNumber(time, at.fps);
  const tell = (text: string, error: boolean) => {
    deps.notice({ text, error });
    deps.status?.(text);
  };
  const failed = (e: unknown) => tell(`Videobild konnte nicht gespeichert werden: ${errorText(e)}`, true);
  let imageBase64: string;
  try {
    imageBase64 = (deps.capture ?? captureFrame)(video, settings);
  } catch (e) {
    failed(e);
    return true;
  }
  deps.flash();
  deps.queue.add(async () => {
    let saved: { path?: string };
    try {
      saved = await deps.save({ id, imageBase64, snapshotFormat: settings.format, frameNumber, time, jpegQuality: settings.quality });
    } catch (e) {
      return failed(e);
    }
    const text = `Videobild gespeichert: ${(saved?.path ?? "").split("/").pop() ?? ""}`;
    tell(text, false);
    try {
      await deps.saved();
    } catch (e) {
      deps.notice({ text: `${text} · Kataloganzeige konnte nicht aktualisiert werden: ${errorText(e)}`, error: true });
    }
  });
  return true;
}

export const flashMs = 180;
export const flashGapMs = 32;

/** The stage flash: one per snapshot, 180 ms each with 32 ms between them. */
export class FlashQueue {
  private waiting = 0;
  private running = false;
  private stopped = false;
  private generation = 0;

  constructor(private readonly show: (on: boolean) => void, private readonly timer: (fn: () => void, ms: number) => void = (fn, ms) => void setTimeout(fn, ms)) {}

  add() {
    this.waiting++;
    this.run();
  }

  /** Its owner is gone: flashes still waiting or running show nothing more. */
  stop() {
    this.stopped = true;
    this.waiting = 0;
    this.running = false;
    this.generation++;
  }

  /** Its owner is shown (again). */
  start() {
    this.stopped = false;
  }

  private run() {
    if (this.stopped || this.running || this.waiting === 0) return;
    this.running = true;
    this.waiting--;
    this.show(true);
    const generation = this.generation;
    this.timer(() => {
      if (generation !== this.generation) return;
      this.show(false);
      this.timer(() => {
        if (generation !== this.generation) return;
        this.running = false;
        this.run();
      }, flashGapMs);
    }, flashMs);
  }
}
