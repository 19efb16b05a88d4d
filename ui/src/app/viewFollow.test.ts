// The main view's follow-up to state changes: what is written, when the revision moves, when focus drops.
import { describe, expect, it } from "vitest";
import { initialViewState, type ViewState } from "./scope";
import { keys } from "./settings";
import { createStore } from "./store";
import { followView, type LastChoice } from "./viewFollow";

function memoryStorage() {
  const m = new Map<string, string>();
  return { m, getItem: (k: string) => m.get(k) ?? null, setItem: (k: string, v: string) => void m.set(k, v), removeItem: (k: string) => void m.delete(k) };
}

const focused: ViewState = { ...initialViewState(), focusedIndex: 3, anchor: 2, selection: [5] };

describe("view follow-up", () => {
  type Expected = { revision: number; focus: number | null; written: string | null; choice: LastChoice };
  it.each<[string, (v: ViewState) => ViewState, Expected]>([
    ["a new query bumps the revision and drops focus and anchor", (v) => ({ ...v, query: "berg" }), { revision: 1, focus: null, written: null, choice: "focus" }],
    ["a new folder is kept and starts without focus", (v) => ({ ...v, activeFolderPath: "/fotos" }), { revision: 1, focus: null, written: "/fotos", choice: "focus" }],
    ["a new selection bumps the revision, keeps the focus and is the choice", (v) => ({ ...v, selection: [5, 6] }), { revision: 1, focus: 3, written: null, choice: "selection" }],
    ["a focus index moved by a reload changes nothing else", (v) => ({ ...v, focusedIndex: 4 }), { revision: 0, focus: 4, written: null, choice: "focus" }],
    ["a click on another asset bumps the revision and is the choice", (v) => ({ ...v, focusedIndex: 4, currentAsset: 9 }), { revision: 1, focus: 4, written: null, choice: "focus" }],
    ["selection and focus in one change: the selection is the choice", (v) => ({ ...v, focusedIndex: 0, currentAsset: 9, selection: [9] }), { revision: 1, focus: 0, written: null, choice: "selection" }],
  ])("%s", (_, change, expected) => {
    const storage = memoryStorage();
    const store = createStore({ view: focused, presentationRevision: 0, lastChoice: "focus" as LastChoice });
    const stop = followView(store, storage);
    store.set((s) => ({ view: change(s.view) }));
    stop();
    const s = store.get();
    expect({ revision: s.presentationRevision, focus: s.view.focusedIndex, written: storage.m.get(keys.activeFolder) ?? null, choice: s.lastChoice }).toEqual(expected);
    if (expected.focus === null) expect(s.view.anchor).toBeNull();
  });

  it("stops following when told", () => {
    const store = createStore({ view: focused, presentationRevision: 0, lastChoice: "selection" as LastChoice });
    followView(store, null)();
    store.set((s) => ({ view: { ...s.view, query: "see" } }));
    expect(store.get().presentationRevision).toBe(0);
  });
});
