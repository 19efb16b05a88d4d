import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createPlaceLookup, type ResolvedPlace } from "./placeSearch";

describe("place lookups", () => {
  let calls: { query: string; at: number; lat: number | null }[];
  const resolve = async (query: string, lat: number | null): Promise<ResolvedPlace[]> => {
    calls.push({ query, at: Date.now(), lat });
    return [{ path: `Deutschland › ${query || "Ort"}`, label: query || "Ort" }];
  };
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(10_000);
    calls = [];
  });
  afterEach(() => vi.useRealTimers());

  it("spaces requests 1100 ms apart and answers a repeated text from the cache", async () => {
    const lookup = createPlaceLookup(resolve);
    const first = lookup.search("Köln", () => true);
    const second = lookup.search("Bonn", () => true);
    await vi.advanceTimersByTimeAsync(0);
    expect(calls.map((c) => c.query)).toEqual(["Köln"]);
    await vi.advanceTimersByTimeAsync(1099);
    expect(calls.length).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls.map((c) => [c.query, c.at - 10_000])).toEqual([["Köln", 0], ["Bonn", 1100]]);
    await Promise.all([first, second]);
    expect(await lookup.search(" Köln ", () => true)).toEqual([{ path: "Deutschland › Köln", label: "Köln" }]);
    expect(calls.length).toBe(2);
  });

  it("drops a waiting request whose asker moved on, and reverse lookups wait their turn too", async () => {
    const lookup = createPlaceLookup(resolve);
    let current = true;
    void lookup.search("Köln", () => true);
    const dropped = lookup.search("Kölner Dom", () => current);
    const reverse = lookup.reverse(50.94, 6.96, () => true);
    await vi.advanceTimersByTimeAsync(500);
    current = false;
    await vi.advanceTimersByTimeAsync(600);
    expect(await dropped).toBeNull();
    // The dropped search used no turn: the reverse lookup follows 1100 ms after the first request.
    expect(calls.map((c) => [c.query, c.lat, c.at - 10_000])).toEqual([["Köln", null, 0], ["", 50.94, 1100]]);
    expect(await reverse).toEqual([{ path: "Deutschland › Ort", label: "Ort" }]);
  });

  it("caches no failure", async () => {
    let fail = true;
    const lookup = createPlaceLookup(async (q) => {
      if (fail) throw "Ortsdienst antwortet nicht: HTTP-Status 500";
      return [{ path: q, label: q }];
    });
    await expect(lookup.search("Köln", () => true)).rejects.toBe("Ortsdienst antwortet nicht: HTTP-Status 500");
    fail = false;
    const again = lookup.search("Köln", () => true);
    await vi.advanceTimersByTimeAsync(1100);
    expect(await again).toEqual([{ path: "Köln", label: "Köln" }]);
  });
});
