import { describe, expect, it } from "vitest";
import type { FolderNode } from "../api/types";
import { followFirstFolders } from "./folderActions";
import { createMainStore } from "./mainState";
import { folder } from "../testing/records";

const tree: FolderNode[] = [
  folder("/m", { parent_path: null, depth: 0 }),
  folder("/m/a", { parent_path: "/m", depth: 1 }),
  folder("/m/a/b", { parent_path: "/m/a", depth: 2 }),
];

describe("followFirstFolders", () => {
  it("collapses the first folders in the update that brought them, and reveals the active folder each time folders appear", () => {
    const store = createMainStore();
    store.set((s) => ({ view: { ...s.view, activeFolderPath: "/m/a/b" } }));
    const stop = followFirstFolders(store, null);
    // What a later subscriber (the page) sees: never the folders without their collapse.
    const seen: [number, boolean][] = [];
    store.subscribe(() => seen.push([store.get().folders.length, store.get().folderDefaultDone]));
    store.set({ folders: tree });
    expect(seen.filter(([n, done]) => n > 0 && !done)).toEqual([]);
    expect(store.get().collapsedFolders).toEqual(["/m/a/b"]);
    expect(store.get().folderRevealCounter).toBe(1);
    // Only the first folders collapse; folders that come back reveal again.
    store.set({ collapsedFolders: [] });
    store.set({ folders: [] });
    store.set({ folders: tree });
    expect([store.get().collapsedFolders, store.get().folderRevealCounter]).toEqual([[], 2]);
    stop();
    store.set({ folders: [] });
    store.set({ folders: tree });
    expect(store.get().folderRevealCounter).toBe(2);
  });
});
