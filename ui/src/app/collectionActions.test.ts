// Collection actions against a small in-memory tree: a move's undo puts the collection back
// among its siblings, a deletion's undo rebuilds members and children, a refused create keeps the form.
import { describe, expect, it } from "vitest";
import { makeClient } from "../api/client";
import type { CollectionNode } from "../api/types";
import { createCollection, exportCollection, moveCollections, playCollectionShuffled, requestDeleteCollection, type PlayableAsset } from "./collectionActions";
import { createMainStore } from "./mainState";
import { collectionChildren } from "./trees";
import { UndoHistory } from "./undo";
import { collection } from "../testing/records";

/** A tree that applies moves the way the core does, with members per collection. */
function fakeCore(initial: CollectionNode[], members: Record<number, number[]> = {}) {
  let nodes = initial.map((n) => ({ ...n }));
  let nextId = 100;
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  const renumber = (parent: number | null, order: CollectionNode[]) => order.forEach((n, i) => ((n.parent_id = parent), (n.position = i)));
  const siblings = (parent: number | null) => collectionChildren(nodes).get(parent) ?? [];
  const replies: Record<string, (a: Record<string, unknown>) => unknown> = {
    move_collection_at: (a) => {
      const node = nodes.find((n) => n.id === a.nodeId)!;
      const parent = (a.parentId as number | null) ?? null;
      const list = siblings(parent).filter((n) => n.id !== node.id);
      const at = a.targetId == null || a.placement === "inside" ? list.length : list.findIndex((n) => n.id === a.targetId) + (a.placement === "after" ? 1 : 0);
      list.splice(at, 0, node);
      const old = node.parent_id ?? null;
      renumber(parent, list);
      renumber(old, siblings(old));
      return null;
    },
    create_collection: (a) => {
      const id = nextId++;
      nodes.push(collection(id, a.name as string, { parent_id: (a.parentId as number | null) ?? null, position: 99 }));
      return id;
    },
    add_assets_to_collection: (a) => ((members[a.nodeId as number] = [...(a.assetIds as number[])]), (a.assetIds as number[]).length),
    list_collection_asset_order: (a) => members[a.nodeId as number] ?? [],
    delete_collection: (a) => {
      const gone = new Set([a.nodeId as number]);
      for (let grew = true; grew; ) {
        grew = false;
        for (const n of nodes) if (n.parent_id != null && gone.has(n.parent_id) && !gone.has(n.id)) {
          gone.add(n.id);
          grew = true;
        }
      }
      nodes = nodes.filter((n) => !gone.has(n.id));
      return null;
    },
    catalog_info: () => ({ name: "Hauptkatalog", path: "/c", saved_path: null }),
    catalog_stats: () => ({ asset_count: 0, collection_count: 0, total_bytes: 0, total_duration_seconds: 0 }),
    catalog_cleanup: () => ({ assetIds: [], errors: [] }),
    catalog_navigation: () => ({ nodes: nodes.map((n) => ({ ...n })), folders: [], collection_asset_count: 0 }),
    list_manual_locations: () => [],
  };
  const client = makeClient(async <T,>(cmd: string, args: Record<string, unknown> = {}) => {
    calls.push({ cmd, args });
    if (!(cmd in replies)) throw `Befehl noch nicht verfügbar: ${cmd}`;
    return replies[cmd](args) as T;
  });
  const store = createMainStore();
  store.set({ nodes: nodes.map((n) => ({ ...n })) });
  const statuses: string[] = [];
  const messages: string[] = [];
  const history = new UndoHistory((t) => statuses.push(t));
  const deps = { client, store, history, storage: null, showStatus: (t: string) => statuses.push(t), showMessage: (t: string) => messages.push(t) };
  const settle = () => new Promise((r) => setTimeout(r, 0));
  const names = (parent: number | null) => siblings(parent).map((n) => n.name);
  return { deps, calls, store, statuses, messages, history, settle, names, replies, nodes: () => nodes, members };
}

const tree = (): CollectionNode[] => [
  collection(1, "A", { position: 0 }),
  collection(2, "B", { position: 1 }),
  collection(3, "C", { position: 2 }),
  collection(4, "D", { parent_id: 1, position: 0 }),
];

describe("collection actions", () => {
  it.each([
    ["a reorder among siblings", [1], null, 3, "after", ["A", "B", "C"]],
    ["a move of the first into another", [1], 3, 3, "inside", ["A", "B", "C"]],
    ["two moved after the last", [1, 2], null, 3, "after", ["A", "B", "C"]],
  ] as const)("undo restores the old order after %s", async (_, ids, parent, target, placement, order) => {
    const core = fakeCore(tree());
    await moveCollections(core.deps, [...ids], parent, target, placement);
    expect(core.names(null)).not.toEqual(order);
    await core.history.undo();
    expect(core.names(null)).toEqual(order);
    expect(core.names(1)).toEqual(["D"]);
  });

  it("undoing a deletion rebuilds the collection with its members and children under new ids", async () => {
    const core = fakeCore(tree(), { 1: [7, 5, 6], 4: [9] });
    requestDeleteCollection(core.deps, 1);
    expect(core.store.get().confirm?.title).toBe("Sammlung wirklich löschen ?");
    expect(core.store.get().confirm?.message).toBe("> A<");
    core.store.get().confirm!.onConfirm();
    await core.settle();
    await core.settle();
    expect(core.names(null)).toEqual(["B", "C"]);
    await core.history.undo();
    const rebuilt = core.nodes().find((n) => n.name === "A")!;
    const child = core.nodes().find((n) => n.name === "D")!;
    expect([rebuilt.id === 1, child.parent_id]).toEqual([false, rebuilt.id]);
    expect([core.members[rebuilt.id], core.members[child.id]]).toEqual([[7, 5, 6], [9]]);
    expect(core.store.get().view.activeCollectionId).toBe(rebuilt.id);
    expect(core.names(null)).toEqual(["A", "B", "C"]);
  });

  it.each([
    ["the middle one", 2, ["A", "C"]],
    ["the last one", 3, ["A", "B"]],
  ])("an undone deletion of %s comes back at its old place", async (_, id, without) => {
    const core = fakeCore(tree());
    requestDeleteCollection(core.deps, id);
    core.store.get().confirm!.onConfirm();
    await core.settle();
    await core.settle();
    expect(core.names(null)).toEqual(without);
    await core.history.undo();
    expect(core.names(null)).toEqual(["A", "B", "C"]);
  });

  it("creates with the selection and reports a refusal back to the form", async () => {
    const core = fakeCore(tree());
    core.store.set((s) => ({ view: { ...s.view, selection: [5, 6] } }));
    expect(await createCollection(core.deps, null, "  Urlaub ")).toBe(true);
    expect(core.calls.filter((c) => c.cmd !== "catalog_navigation").slice(0, 2).map((c) => [c.cmd, c.args])).toEqual([
      ["create_collection", { name: "Urlaub", parentId: null }],
      ["add_assets_to_collection", { nodeId: 100, assetIds: [5, 6] }],
    ]);
    expect(core.statuses).toContain("Sammlung „Urlaub“ mit 2 Medien angelegt");
    core.replies.create_collection = () => {
      throw "Name fehlt";
    };
    expect(await createCollection(core.deps, null, "Neu")).toBe(false);
    expect(core.messages).toEqual(["Name fehlt"]);
  });

  it("plays the audio of a collection where the grid shows it, and reports a failure", async () => {
    const core = fakeCore(tree());
    const listed = [{ id: 5, path: "/m/a.mp3", extension: "mp3" }, { id: 6, path: "/m/b.jpg", extension: "jpg" }, { id: 7, path: "/m/c.WAV", extension: "WAV" }];
    core.replies.asset_stats = () => ({ asset_count: 3, collection_count: 1, total_bytes: 0, total_duration_seconds: 0 });
    core.replies.list_assets = () => listed;
    // The grid sorts the collection by name, descending.
    core.replies.list_asset_ids = () => [7, 6, 5];
    const played: [PlayableAsset[], Map<number, number>][] = [];
    await playCollectionShuffled(core.deps, 2, (t, m) => played.push([t, m]));
    expect(played.map(([t, m]) => [t.map((x) => x.id).sort(), [...m]])).toEqual([[[5, 7], [[7, 0], [6, 1], [5, 2]]]]);
    expect(core.store.get().view.activeCollectionId).toBe(2);
    expect(core.statuses[core.statuses.length - 1]).toBe("„B“ wird zufällig abgespielt · 2 Titel");

    core.replies.list_assets = () => {
      throw "Datenbank gesperrt";
    };
    await playCollectionShuffled(core.deps, 3, (t, m) => played.push([t, m]));
    expect([played.length, core.statuses[core.statuses.length - 1], core.store.get().view.activeCollectionId]).toEqual([1, "Zufallswiedergabe: Datenbank gesperrt", 2]);
  });

  it("refuses an export name of blanks", () => {
    const core = fakeCore(tree());
    exportCollection(core.deps, 2);
    expect(core.store.get().prompt?.value).toBe("B");
    core.store.get().prompt!.onConfirm("  ");
    expect(core.statuses).toEqual(["Der Exportname darf nicht leer sein"]);
    expect(core.calls.some((c) => c.cmd === "export_collection")).toBe(false);
  });
});
