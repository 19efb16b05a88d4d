// The thumbnail memory cache (at most 600 entries, oldest dropped) and the fetch queue that
// runs at most 12 fetches at once; both serve every thumbnail view of the page.

export const noPreview = Symbol("noPreview");
export type ThumbnailValue = string | typeof noPreview;

export const maxCachedThumbnails = 600;
export const maxConcurrentFetches = 12;
export const generatingRetryMs = 1200;

export class ThumbnailCache {
  private map = new Map<number, ThumbnailValue>();
  constructor(private readonly limit = maxCachedThumbnails) {}

  get(id: number): ThumbnailValue | undefined {
    return this.map.get(id);
  }

  set(id: number, value: ThumbnailValue) {
    this.map.delete(id);
    this.map.set(id, value);
    if (this.map.size > this.limit) this.map.delete(this.map.keys().next().value as number);
  }

  forget(id: number) {
    this.map.delete(id);
  }

  forgetAll() {
    this.map.clear();
  }

  get size() {
    return this.map.size;
  }
}

export const goneText = "Vorschau nicht mehr sichtbar";

interface Task {
  alive: () => boolean;
  run: () => Promise<void>;
  fail: (e: unknown) => void;
}

export class FetchQueue {
  private queue: Task[] = [];
  private running = 0;
  private pending: ReturnType<typeof setTimeout> | null = null;
  constructor(private readonly limit = maxConcurrentFetches) {}

  /**
   * Runs `fetch` when a slot is free, at the earliest in the next task: the frame that mounts a
   * row of cards does not also carry their requests. A task whose view is gone by then fails
   * without running.
   */
  add<T>(fetch: () => Promise<T>, alive: () => boolean): Promise<T> {
    return new Promise<T>((resolve, reject) => {
      this.queue.push({ alive, run: () => fetch().then(resolve, reject), fail: reject });
      this.pending ??= setTimeout(() => {
        this.pending = null;
        this.drain();
      }, 0);
    });
  }

  get active() {
    return this.running;
  }

  private drain() {
    while (this.running < this.limit && this.queue.length > 0) {
      const task = this.queue.shift()!;
      if (!task.alive()) {
        task.fail(goneText);
        continue;
      }
      this.running++;
      // run() hands its outcome to the caller's promise and never rejects itself.
      void task.run().finally(() => {
        this.running--;
        this.drain();
      });
    }
  }
}

export const thumbnailCache = new ThumbnailCache();
export const fetchQueue = new FetchQueue();
