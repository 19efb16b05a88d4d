// Drag target rules for assets dragged in the grid, the dragged ids and the badge text.
import { describe, expect, it } from "vitest";
import { dragBadgeText, dragStarted, draggedIds, resolveDropTarget, viewKeepsOwnOrder } from "./dragTargets";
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
  ])("%s", (_label, id, x, dragged, ownOrder, expected) => {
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
