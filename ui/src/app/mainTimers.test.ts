// The main view's timed rules: job polls that never overlap, scroll positions written in batches.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { jobPollMs, scrollMemory, scrollWriteMs, startPolling } from "./mainTimers";
import { readScrollPositions } from "./settings";

beforeEach(() => void vi.useFakeTimers());
afterEach(() => void vi.useRealTimers());

function memoryStorage() {
  const m = new Map<string, string>();
  return { getItem: (k: string) => m.get(k) ?? null, setItem: (k: string, v: string) => void m.set(k, v), removeItem: (k: string) => void m.delete(k) };
}

describe("job polling", () => {
  it.each<[string, number, number]>([
    ["answers within the beat: one question per beat", 100, 4],
    ["a slow answer: no second question while it is open", 1200, 2],
  ])("%s", async (_, answerMs, asked) => {
    const poll = vi.fn(() => new Promise<void>((r) => setTimeout(r, answerMs)));
    const stop = startPolling(poll);
    await vi.advanceTimersByTimeAsync(4 * jobPollMs);
    stop();
    expect(poll).toHaveBeenCalledTimes(asked);
  });

  it("a failed question is asked again on the next beat, and stop ends the asking", async () => {
    const poll = vi.fn(() => Promise.reject("Katalog gesperrt"));
    const stop = startPolling(poll);
    await vi.advanceTimersByTimeAsync(2 * jobPollMs);
    expect(poll).toHaveBeenCalledTimes(2);
    stop();
    await vi.advanceTimersByTimeAsync(4 * jobPollMs);
    expect(poll).toHaveBeenCalledTimes(2);
  });
});

describe("scroll memory", () => {
  it("writes the latest position once per pause, per view", async () => {
    const storage = memoryStorage();
    const remember = scrollMemory(storage);
    remember("a", 10);
    remember("a", 40);
    expect(readScrollPositions(storage)).toEqual({});
    await vi.advanceTimersByTimeAsync(scrollWriteMs);
    expect(readScrollPositions(storage)).toEqual({ a: 40 });
    remember("b", 7.6);
    await vi.advanceTimersByTimeAsync(scrollWriteMs);
    expect(readScrollPositions(storage)).toEqual({ a: 40, b: 8 });
  });
});
