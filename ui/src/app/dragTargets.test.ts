// Drag target rules for assets dragged in the grid, the dragged ids and the badge text.
import { describe, expect, it } from "vitest";
import { dragBadgeText, dragStarted, draggedIds, mergedOrderText, resolveDropTarget, showsSubcollectionMembers, subcollectionOrderText, viewKeepsOwnOrder } from "./dragTargets";
import { initialViewState } from "./scope";

function page() {
  document.body.innerHTML = `
    <div data-folder-path="/m/urlaub"><span id="folder">Urlaub</span>
      <div data-collection-id="7"><span id="both">Reisen (in Ordnerzeile)</span></div>
    </div>
    <div data-collection-id="3"><b id="collection">Reisen</b></div>
    <div class="grid-viewport"><div data-asset-id="10" id="card10"><span id="name10">a.jpg</span></div>
      <div data-asset-id="11" id="card11"></div><div id="gap"></div></div>`;
  for (const id of ["card10", "card11"])
    document.getElementById(id)!.getBoundingClientRect = () => ({ left: 100, width: 200, top: 0, height: 100, right: 300, bottom: 100, x: 100, y: 0, toJSON() {} });
  return (id: string) => document.getElementById(id);
}

describe("drop target at the pointer", () => {
  const at = page();
  it.each([
    ["a collection row", "collection", 0, [1], false, { kind: "collection", collectionId: 3 }],
    ["a folder row", "folder", 0, [1], false, { kind: "folder", folderPath: "/m/urlaub" }],
    ["a collection inside a folder row: the collection wins", "both", 0, [1], true, { kind: "collection", collectionId: 7 }],
    ["left half of another card", "name10", 150, [1], true, { kind: "asset", assetId: 10, placeAfter: false }],
    ["right half of another card", "card10", 201, [1], true, { kind: "asset", assetId: 10, placeAfter: true }],
    ["exactly the centre stays before", "card10", 200, [1], true, { kind: "asset", assetId: 10, placeAfter: false }],
    ["the dragged card itself", "card10", 250, [10], true, null],
    ["another dragged card", "card11", 250, [10, 11], true, null],
    ["a card outside a collection or active folder", "card10", 250, [1], false, null],
    ["empty grid space", "gap", 0, [1], true, null],
    // With subcollections shown only the collection's own members take a reorder.
    ["an own member dragged before an own member", "card10", 150, [1], new Set([1, 10]), { kind: "asset", assetId: 10, placeAfter: false }],
    ["a subcollection's member as the target", "card11", 150, [1], new Set([1, 10]), { kind: "refused", reason: subcollectionOrderText }],
    ["a subcollection's member among the dragged", "card10", 150, [1, 2], new Set([1, 10]), { kind: "refused", reason: subcollectionOrderText }],
    ["own members not yet known", "card10", 150, [1], new Set<number>(), { kind: "refused", reason: subcollectionOrderText }],
    // Merged collections refuse a card with their reason, but not the dragged card itself.
    ["a card of merged collections", "card10", 150, [1], mergedOrderText, { kind: "refused", reason: mergedOrderText }],
    ["the dragged card in merged collections", "card10", 150, [10], mergedOrderText, null],
    ["a collection row still takes them", "collection", 0, [2], new Set<number>(), { kind: "collection", collectionId: 3 }],
  ] as [string, string, number, number[], boolean | string | Set<number>, unknown][])("%s", (_label, id, x, dragged, ownOrder, expected) => {
    expect(resolveDropTarget(at(id), x, dragged, ownOrder)).toEqual(expected);
  });

  it("nothing under the pointer is no target", () => {
    expect(resolveDropTarget(null, 0, [1], true)).toBeNull();
  });
});

describe("views with an own order", () => {
  const v = initialViewState();
  it.each([
    ["a concrete collection", { ...v, mode: "collection" as const, activeCollectionId: 4 }, true],
    ["all collections", { ...v, mode: "collection" as const, activeCollectionId: null }, false],
    ["several collections merged", { ...v, mode: "collection" as const, activeCollectionId: 4, mergedCollection: [1, 2] }, false],
    ["the folders tab with an active folder", { ...v, activeFolderPath: "/m" }, true],
    ["all folders", { ...v, activeFolderPath: null }, false],
    ["the time tab", { ...v, tab: "time" as const, activeFolderPath: "/m" }, false],
  ])("%s", (_label, view, expected) => {
    expect(viewKeepsOwnOrder(view)).toBe(expected);
  });
});

describe("collections shown with their subcollections' members", () => {
  const v = { ...initialViewState(), mode: "collection" as const, activeCollectionId: 4, includeCollectionSubfolders: true };
  it.each([
    ["the switch on and a subcollection", v, [{ parent_id: 4 }], true],
    ["the switch on, no subcollection", v, [{ parent_id: 9 }], false],
    ["the switch off", { ...v, includeCollectionSubfolders: false }, [{ parent_id: 4 }], false],
  ])("%s", (_label, view, nodes, expected) => expect(showsSubcollectionMembers(view, nodes)).toBe(expected));
});

describe("drag gesture rules", () => {
  it("a selected card drags the selection, an unselected one only itself", () => {
    expect(draggedIds(2, [5, 2, 9])).toEqual([5, 2, 9]);
    expect(draggedIds(3, [5, 2, 9])).toEqual([3]);
  });

  it.each([
    [6, 0, false],
    [4.9, 4.9, false],
    [5, 5, true],
    [0, -7, true],
  ])("travel (%d, %d) starts a drag: %s", (dx, dy, started) => {
    expect(dragStarted(100, 100, 100 + dx, 100 + dy)).toBe(started);
  });

  it.each([
    [1, "1 Datei"],
    [2, "2 Dateien"],
    [1234, "1.234 Dateien"],
  ])("badge for %d", (n, text) => {
    expect(dragBadgeText(n)).toBe(text);
  });
});
