import { describe, expect, it } from "vitest";
import type { CollectionNode, FolderNode } from "../api/types";
import {
  collapsedForTimeKey, collectionDropPlacement, collectionRange, collectionRows, convertStoredPlaceKey, defaultCollapsedFolders,
  folderDropAllowed, folderRows, foldersToHide, menuCorner, movedCollectionRoots, nextRowIndex, placeRows, placesToHide, placeTree,
  restoringMoves, rewritePath, sameLevelTimeMove, timeRows, watchMark, assetDragIds, type LocationBucket, type TimeBucket,
} from "./trees";
import { collection, folder } from "../testing/records";

const f = (path: string, parent: string | null, extra: Partial<FolderNode> = {}): FolderNode =>
  folder(path, { parent_path: parent, depth: parent ? parent.split("/").length - 1 : 0, asset_count: 1, ...extra });
const folders = [
  f("/m/Bilder", null),
  f("/m/Bilder/Reisen", "/m/Bilder"),
  f("/m/Bilder/Reisen/2024", "/m/Bilder/Reisen"),
  f("/m/Bilder/Familie", "/m/Bilder"),
  f("__catalog_trash__", null, { name: "Papierkorb", is_trash: true }),
  f("/m/Archiv", null),
  f("/m/Bilder/Äpfel", "/m/Bilder"),
];

describe("folder tree", () => {
  it("orders roots by name with the trash last, children by German collation, and hides collapsed children", () => {
    const rows = (collapsed: string[], hidden: string[] = []) =>
      folderRows(folders, new Set(collapsed), new Set(hidden)).map((r) => r.folder.path);
    expect(rows([])).toEqual(["/m/Archiv", "/m/Bilder", "/m/Bilder/Äpfel", "/m/Bilder/Familie", "/m/Bilder/Reisen", "/m/Bilder/Reisen/2024", "__catalog_trash__"]);
    expect(rows(["/m/Bilder/Reisen"])).not.toContain("/m/Bilder/Reisen/2024");
    expect(rows([], ["/m/Bilder/Reisen"])).not.toContain("/m/Bilder/Reisen");
    const reisen = folderRows(folders, new Set(["/m/Bilder/Reisen"]), new Set()).find((r) => r.folder.path === "/m/Bilder/Reisen")!;
    expect([reisen.hasChildren, reisen.expanded]).toEqual([true, false]);
  });

  it("collapses everything by default except the way down to the active folder", () => {
    expect(defaultCollapsedFolders(folders, "/m/Bilder/Reisen/2024").sort()).toEqual(
      ["/m/Archiv", "/m/Bilder/Familie", "/m/Bilder/Reisen/2024", "/m/Bilder/Äpfel", "__catalog_trash__"].sort(),
    );
  });

  it.each([
    ["/a/O", "/a/O", "/a/N", "/a/N"],
    ["/a/O/x/y", "/a/O", "/a/N", "/a/N/x/y"],
    ["/a/Other", "/a/O", "/a/N", "/a/Other"],
    ["/a/O2/x", "/a/O", "/a/N", "/a/O2/x"],
    ["/b", "/a/O", "/a/N", "/b"],
  ])("rewrites %s after %s → %s", (path, from, to, out) => expect(rewritePath(path, from, to)).toBe(out));

  it.each([
    ["/m/Bilder/Familie", "/m/Bilder/Reisen", true],
    ["/m/Bilder/Reisen", "/m/Bilder/Reisen", false],
    ["/m/Bilder/Reisen", "/m/Bilder/Reisen/2024", false],
    ["/m/Bilder/Reisen", "/m/Bilder", false],
    ["/m/Bilder/Reisen", "__catalog_trash__", false],
    ["__catalog_trash__", "/m/Archiv", false],
    ["/m/Bilder/Reisen/2024", "/m/Archiv", true],
  ])("a drag of %s onto %s is allowed: %s", (dragged, target, ok) => {
    const byPath = new Map(folders.map((x) => [x.path, x]));
    expect(folderDropAllowed(byPath.get(dragged)!, byPath.get(target))).toBe(ok);
  });

  it("keeps the folder, its ancestors and its descendants when hiding the others", () => {
    expect(foldersToHide("/m/Bilder/Reisen", folders).sort()).toEqual(["/m/Archiv", "/m/Bilder/Familie", "/m/Bilder/Äpfel", "__catalog_trash__"].sort());
  });

  it.each([
    ["/w", [{ path: "/w", recursive: false }], "own"],
    ["/w/sub", [{ path: "/w", recursive: true }], "parent"],
    ["/w/sub", [{ path: "/w", recursive: false }], null],
    ["/w2", [{ path: "/w", recursive: true }], null],
    ["__catalog_trash__", [{ path: "__catalog_trash__", recursive: true }], null],
  ])("watch mark of %s", (path, watches, mark) => expect(watchMark(path, watches)).toBe(mark));
});

describe("keyboard steps and menus", () => {
  const rows = [{ option: false }, { option: true }, { option: false }, { option: false, disabled: true }, { option: false }].map((r) => ({ disabled: false, ...r }));
  it.each([
    [0, 1, 2],
    [2, -1, 0],
    [0, -1, 0],
    [2, 1, 4],
    [4, 1, 4],
  ] as const)("from row %i in direction %i lands on %i", (from, dir, to) => expect(nextRowIndex(rows, from, dir)).toBe(to));

  it("keeps a menu's corner within 8 … size − reserve", () => {
    expect(menuCorner(1390, 890, 1400, 900, 320)).toEqual({ left: 1400 - 238, top: 900 - 320 });
    expect(menuCorner(2, 3, 1400, 900, 220)).toEqual({ left: 8, top: 8 });
    expect(menuCorner(100, 200, 1400, 900, 190)).toEqual({ left: 100, top: 200 });
  });
});

const tb = (key: string, label = key): TimeBucket => ({
  key, label, asset_count: 1, parent_key: key.length === 4 ? null : key.slice(0, key.length - 3),
  level: key.length === 4 ? "year" : key.length === 7 ? "month" : "day",
});
const buckets = ["2024", "2024-05", "2024-05-09", "2024-05-02", "2024-04", "2024-04-30", "2024-04-01", "2023", "2023-12", "2023-12-24"].map((k) => tb(k));

describe("time tree", () => {
  it("shows months and days under expanded parents and no twist for a year whose months are hidden", () => {
    const keys = timeRows(buckets, new Set(["2024-04"]), new Set()).map((r) => r.bucket.key);
    expect(keys).toEqual(["2024", "2024-05", "2024-05-09", "2024-05-02", "2024-04", "2023", "2023-12", "2023-12-24"]);
    const year = timeRows(buckets, new Set(), new Set(["2023-12"])).find((r) => r.bucket.key === "2023")!;
    expect(year.hasChildren).toBe(false);
  });

  it.each([
    ["2024-05-02", 1, "2024-04-30"],
    ["2024-05-09", -1, null],
    ["2023-12-24", 1, null],
    ["2024-04", 1, "2023-12"],
    ["2024", 1, "2023"],
  ] as const)("Shift+move from %s by %i goes to %s", (key, dir, next) => expect(sameLevelTimeMove(buckets, new Set(), key, dir)).toBe(next));

  it("skips buckets whose ancestor is hidden", () => {
    expect(sameLevelTimeMove(buckets, new Set(["2024-04"]), "2024-05-02", 1)).toBe("2023-12-24");
  });

  it("opens the tree exactly down to an activated day", () => {
    expect(collapsedForTimeKey(buckets, "2024-04-30").sort()).toEqual(["2023", "2023-12", "2024-05"]);
  });
});

describe("place tree", () => {
  const lb = (key: string, label: string, parent: string | null): LocationBucket => ({ key, label, parent_key: parent, asset_count: 1 });
  const places = [
    lb("place:deutschland", "Deutschland", null),
    lb("place:deutschland › köln", "Köln", "place:deutschland"),
    lb("place:deutschland › köln › ehrenfeld", "Ehrenfeld", "place:deutschland › köln"),
    lb("place:deutschland › berlin", "Berlin", "place:deutschland"),
    lb("place:österreich", "Österreich", null),
  ];
  it("sorts children by label and hangs a place under its nearest shown ancestor", () => {
    const rows = (hidden: string[]) => placeRows(placeTree(places, new Set(hidden)), new Set()).map((r) => `${r.level}:${r.node.bucket.label}`);
    expect(rows([])).toEqual(["0:Deutschland", "1:Berlin", "1:Köln", "2:Ehrenfeld", "0:Österreich"]);
    expect(rows(placesToHide(places, "place:deutschland › köln"))).toEqual(["0:Köln", "1:Ehrenfeld"]);
    expect(rows(["place:deutschland › köln"])).toEqual(["0:Deutschland", "1:Berlin", "1:Ehrenfeld", "0:Österreich"]);
  });

  it.each([
    ["auto:Europa|Deutschland|Köln", "place:deutschland › köln"],
    ["manual:Deutschland › Köln", "place:deutschland › köln"],
    ["place:deutschland › köln", "place:deutschland › köln"],
    ["place:Österreich", "place:Österreich"],
    ["auto:", null],
    ["fremd", null],
  ])("converts the stored place key %s", (stored, key) => expect(convertStoredPlaceKey(stored)).toBe(key));
});

const c = (id: number, parent: number | null, position: number, name = `C${id}`): CollectionNode => collection(id, name, { parent_id: parent, position });
// 1 [3, 4 [6]], 2, 5
const nodes = [c(1, null, 0), c(2, null, 1), c(5, null, 2), c(3, 1, 0), c(4, 1, 1), c(6, 4, 0)];

describe("collection tree", () => {
  it("orders by position, then name, and hides collapsed children from the range", () => {
    expect(collectionRows(nodes, new Set(), new Set()).map((r) => `${r.depth}:${r.node.id}`)).toEqual(["0:1", "1:3", "1:4", "2:6", "0:2", "0:5"]);
    expect(collectionRange(nodes, new Set([4]), 2, 3)).toEqual([3, 4, 2]);
    expect(collectionRange(nodes, new Set([1]), 1, 5)).toEqual([1, 2, 5]);
  });

  it.each([
    [{ id: 2, offsetY: 5, height: 40 }, { parentId: null, targetId: 2, placement: "before" }],
    [{ id: 3, offsetY: 35, height: 40 }, { parentId: 1, targetId: 3, placement: "after" }],
    [{ id: 2, offsetY: 20, height: 40 }, { parentId: 2, targetId: 2, placement: "inside" }],
    [{ id: 6, offsetY: 20, height: 40 }, null],
    [{ id: 4, offsetY: 20, height: 40 }, null],
  ])("a drag of collection 4 onto %j places %j", (row, placement) => expect(collectionDropPlacement(nodes, [4], row, true)).toEqual(placement));

  it("moves to the top level over the empty scroll area and nowhere outside it", () => {
    expect(collectionDropPlacement(nodes, [4], null, true)).toEqual({ parentId: null, targetId: null, placement: "inside" });
    expect(collectionDropPlacement(nodes, [4], null, false)).toBeNull();
  });

  it("drops dragged collections whose ancestor is dragged too", () => {
    expect(movedCollectionRoots(nodes, [6, 1, 2])).toEqual([1, 2]);
  });

  it.each([
    ["the first of siblings goes back before its old next one", [2], [{ nodeId: 2, parentId: null, targetId: 5, placement: "before" }]],
    ["the last goes back after its old previous one", [5], [{ nodeId: 5, parentId: null, targetId: 2, placement: "after" }]],
    ["an only child goes back inside its parent", [6], [{ nodeId: 6, parentId: 4, targetId: null, placement: "inside" }]],
    [
      "two trailing siblings go back in their old order",
      [5, 2],
      [
        { nodeId: 2, parentId: null, targetId: 1, placement: "after" },
        { nodeId: 5, parentId: null, targetId: 2, placement: "after" },
      ],
    ],
  ])("undoing a move: %s", (_, ids, moves) => expect(restoringMoves(nodes, ids)).toEqual(moves));

  it.each([
    [{ "application/x-lumarko-assets": "[1,2]" }, [1, 2]],
    [{ "text/plain": "lumarko-assets:[7]" }, [7]],
    [{ "text/plain": "[7]" }, null],
    [{ "application/x-lumarko-assets": '["a"]' }, null],
    [{ "application/x-lumarko-assets": "{" }, null],
  ])("asset drag data %j gives %j", (data, ids) => {
    expect(assetDragIds({ getData: (t: string) => (data as Record<string, string>)[t] ?? "" })).toEqual(ids);
  });
});
