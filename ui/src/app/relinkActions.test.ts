import { describe, expect, it, vi } from "vitest";
import type { Client } from "../api/client";
import type { RelinkPlan } from "./dialogRules";
import { createMainStore } from "./mainState";
import { applyRelocated, searchRelocated } from "./relinkActions";
import { UndoHistory } from "./undo";

const plan: RelinkPlan = {
  database: "/k.sqlite", catalog_id: "k", folder: "/a", search_folder: "/b", missing: 2, ambiguous: 0, not_found: 0, unavailable: 0, unreadable_entries: 0,
  matches: [{ asset_id: 1, old_path: "/a/1.jpg", new_path: "/b/1.jpg", file_size: 5 }],
};

function setup(client: Partial<Client>) {
  const store = createMainStore();
  const said: string[] = [];
  const history = new UndoHistory((t) => said.push(t));
  history.push({ label: "x", undo: async () => {}, redo: async () => {} });
  const d = {
    said,
    client: client as Client, store, history, showStatus: vi.fn(), showMessage: vi.fn(), switching: () => false,
    refresh: vi.fn(async () => {}), activateFolder: vi.fn(),
  };
  return d;
}

describe("relocated files", () => {
  it("searches in the chosen folder, then relinks the plan unchanged and empties the undo history", async () => {
    const applyRelocatedFiles = vi.fn(async () => 1);
    const d = setup({ chooseFolder: vi.fn(async () => "/b"), searchRelocatedFiles: vi.fn(async () => plan), applyRelocatedFiles });
    d.store.set({ knownMissing: [1, 9] });
    await searchRelocated(d, "/a");
    expect(d.client.chooseFolder).toHaveBeenCalledWith("Verschobene Dateien suchen", "/a");
    expect(d.client.searchRelocatedFiles).toHaveBeenCalledWith("/a", "/b");
    expect(d.store.get().relinkPlan).toBe(plan);
    // A second search waits while the plan is shown.
    await searchRelocated(d, "/a");
    expect(d.client.chooseFolder).toHaveBeenCalledTimes(1);
    await applyRelocated(d);
    expect(applyRelocatedFiles).toHaveBeenCalledWith(plan);
    expect(d.store.get()).toMatchObject({ relinkPlan: null, relinkBusy: false, knownMissing: [9] });
    expect(d.store.get().work.relinkSearch).toBeNull();
    await d.history.undo();
    expect(d.said[d.said.length - 1]).toBe("Nichts rückgängig zu machen");
    expect(d.activateFolder).toHaveBeenCalledWith("/b");
    expect(d.showStatus).toHaveBeenCalledWith("1 verschobene Datei wieder verbunden");
  });

  it("a failed apply drops the plan and shows the error in the message dialog", async () => {
    const d = setup({ applyRelocatedFiles: vi.fn(async () => Promise.reject("Der aktive Katalog wurde gewechselt")) });
    d.store.set({ relinkPlan: plan });
    await applyRelocated(d);
    expect(d.store.get().relinkPlan).toBeNull();
    expect(d.showMessage).toHaveBeenCalledWith("Der aktive Katalog wurde gewechselt");
    expect(d.refresh).not.toHaveBeenCalled();
  });
});
