// The store's part updates: what a view reads and when an update reaches it.
import { describe, expect, it } from "vitest";
import { createStore, setChanged } from "./store";

describe("setChanged", () => {
  it("sets only what differs, and nothing when an answer repeats the store", () => {
    const store = createStore({ savedPlaces: ["Rom"], watches: [{ path: "/m", watching: true }], total: 3 });
    let told = 0;
    store.subscribe(() => told++);
    const watches = store.get().watches;
    setChanged(store, { savedPlaces: ["Rom"], watches: [{ path: "/m", watching: true }], total: 3 });
    expect(told).toBe(0);
    setChanged(store, { savedPlaces: ["Rom", "Wien"], watches: [{ path: "/m", watching: true }] });
    expect([told, store.get().savedPlaces, store.get().watches]).toEqual([1, ["Rom", "Wien"], watches]);
    expect(store.get().watches).toBe(watches);
  });
});
