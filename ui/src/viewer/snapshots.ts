// Video snapshots: the frame number of a shown time and the page's one queue that saves them
// strictly one after another.
import { readJson, type KeyValueStorage } from "../app/settings";

export function snapshotFrameNumber(time: number, fps: number): number {
  return Math.max(1, Math.floor(time * fps + 0.0001) + 1);
}

export interface SnapshotSettings {
  format: "jpg" | "png";
  quality: number;
}

export function readSnapshotSettings(s: KeyValueStorage | null): SnapshotSettings {
  const v = readJson(s, "lumarko-snapshot-settings") as { format?: unknown; quality?: unknown } | null;
  const format = v && v.format === "png" ? "png" : "jpg";
  const q = v && typeof v.quality === "number" && Number.isFinite(v.quality) ? Math.round(v.quality) : 95;
  return { format, quality: Math.min(100, Math.max(1, q)) };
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

/** Draws the video's current frame and encodes it; the base64 text behind the comma. */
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
  const url = settings.format === "png" ? canvas.toDataURL("image/png") : canvas.toDataURL("image/jpeg", settings.quality / 100);
  return url.slice(url.indexOf(",") + 1);
}
