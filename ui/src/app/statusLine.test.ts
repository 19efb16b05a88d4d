import { describe, expect, it, vi } from "vitest";
import { createMainStore, statusClearMs, statusLine } from "./mainState";

describe("statusLine", () => {
  it("sets a repeated text once and clears it 4 s after it was last shown", () => {
    vi.useFakeTimers();
    try {
      const store = createMainStore();
      let changes = 0;
      store.subscribe(() => changes++);
      const show = statusLine(store);
      show("Effekt wird angewandt …");
      vi.advanceTimersByTime(statusClearMs - 100);
      show("Effekt wird angewandt …");
      expect([changes, store.get().statusText]).toEqual([1, "Effekt wird angewandt …"]);
      vi.advanceTimersByTime(statusClearMs - 100);
      expect(store.get().statusText).toBe("Effekt wird angewandt …");
      vi.advanceTimersByTime(200);
      expect([changes, store.get().statusText]).toEqual([2, ""]);
    } finally {
      vi.useRealTimers();
    }
  });
});
