// Undo and redo of the cut editor's steps.
import { describe, expect, it } from "vitest";
import { EditHistory, nothingToUndoText } from "./editHistory";

describe("edit history", () => {
  it("undoes and redoes in order, keeps no empty step, and a new step drops the redo", () => {
    const h = new EditHistory<{ n: number }>();
    expect(h.step(true)).toEqual({ notice: nothingToUndoText });
    expect(h.record("Audio: Marker gesetzt", { n: 0 }, { n: 1 })).toBe(true);
    expect(h.record("Audio: Timeline-Zoom", { n: 1 }, { n: 1 })).toBe(false);
    h.record("Audio: Marker verschoben", { n: 1 }, { n: 2 });
    expect(h.step(true)).toEqual({ state: { n: 1 }, notice: "Rückgängig: Audio: Marker verschoben" });
    expect(h.step(true)).toEqual({ state: { n: 0 }, notice: "Rückgängig: Audio: Marker gesetzt" });
    expect(h.step(false)).toEqual({ state: { n: 1 }, notice: "Wiederholt: Audio: Marker gesetzt" });
    h.record("Audio: Alle Marker entfernt", { n: 1 }, { n: 5 });
    expect(h.step(false)).toEqual({ notice: nothingToUndoText });
    expect(h.step(true)).toEqual({ state: { n: 1 }, notice: "Rückgängig: Audio: Alle Marker entfernt" });
  });
});
