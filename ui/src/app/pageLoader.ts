// Pages of 200 assets for one grid instance; a generation counter drops replies that belong to
// content the grid no longer shows.
import { pageSize } from "./grid";

export class PageLoader<T> {
  private generation = 0;
  private pages = new Map<number, T[]>();
  private inFlight = new Map<number, number>();
  private loaded = new Map<number, number>();

  constructor(
    private readonly list: (offset: number, limit: number) => Promise<T[]>,
    private readonly changed: (page: number, before: T[] | undefined) => void,
  ) {}

  request(pages: number[]) {
    for (const page of pages) {
      const g = this.generation;
      if (this.inFlight.get(page) === g || this.loaded.get(page) === g) continue;
      this.inFlight.set(page, g);
      this.list(page * pageSize, pageSize)
        .then(
          (items) => {
            if (this.generation !== g) return;
            const before = this.pages.get(page);
            this.pages.set(page, items);
            this.loaded.set(page, g);
            this.changed(page, before);
          },
          // A failed page stays a placeholder and is asked again when the window moves.
          () => {},
        )
        .finally(() => {
          if (this.inFlight.get(page) === g) this.inFlight.delete(page);
        });
    }
  }

  /** New content: everything is dropped. */
  reset() {
    this.generation++;
    this.pages.clear();
    this.inFlight.clear();
    this.loaded.clear();
  }

  /** Same content reloaded: the pages stay on screen until their new content arrives. */
  reload() {
    this.generation++;
    this.inFlight.clear();
    this.loaded.clear();
  }

  item(index: number): T | undefined {
    return this.pages.get(Math.floor(index / pageSize))?.[index % pageSize];
  }

  hasPage(page: number) {
    return this.pages.has(page);
  }
}
