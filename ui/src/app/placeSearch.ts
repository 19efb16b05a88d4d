// Place lookups of the info panel: every request, typed search or automatic reverse lookup, waits
// its turn so that two never reach the place service less than 1100 ms apart; a request whose
// asker has moved on by its turn is dropped. Typed searches are cached for the panel's life.

export interface ResolvedPlace {
  path: string;
  label: string;
}

export type Resolve = (query: string, latitude: number | null, longitude: number | null) => Promise<ResolvedPlace[]>;

export const placeSpacingMs = 1100;
export const minPlaceQuery = 3;

export interface Clock {
  now: () => number;
  sleep: (ms: number) => Promise<void>;
}

const realClock: Clock = { now: () => Date.now(), sleep: (ms) => new Promise((r) => setTimeout(r, ms)) };

export function createPlaceLookup(resolve: Resolve, clock: Clock = realClock) {
  const cache = new Map<string, ResolvedPlace[]>();
  let last = -Infinity;
  // Turns are taken one after the other, so waiting requests cannot start together.
  let queue: Promise<unknown> = Promise.resolve();

  function turn(current: () => boolean): Promise<boolean> {
    const mine = queue.then(async () => {
      const wait = last + placeSpacingMs - clock.now();
      if (wait > 0) await clock.sleep(wait);
      if (!current()) return false;
      last = clock.now();
      return true;
    });
    // The caller gets mine's failure; the queue only waits for it to settle.
    queue = mine.catch(() => {});
    return mine;
  }

  return {
    cached: (text: string) => cache.get(text.trim()),
    /** The places for a typed text; null when the search was dropped before its turn. */
    async search(text: string, current: () => boolean): Promise<ResolvedPlace[] | null> {
      const q = text.trim();
      const hit = cache.get(q);
      if (hit) return hit;
      if (!(await turn(current))) return null;
      const places = await resolve(q, null, null);
      cache.set(q, places);
      return places;
    },
    /** The places at a position; null when dropped before its turn. */
    async reverse(latitude: number, longitude: number, current: () => boolean): Promise<ResolvedPlace[] | null> {
      if (!(await turn(current))) return null;
      return resolve("", latitude, longitude);
    },
  };
}

export type PlaceLookup = ReturnType<typeof createPlaceLookup>;
