// Where assets dragged in the grid would land: a collection row, a folder row, or before or
// after another card when the view keeps an own order; and the drag badge's text.
import { countText } from "./format";
import type { CollectionNode } from "../api/types";
import type { ViewState } from "./scope";

export type DropTarget =
  | { kind: "collection"; collectionId: number }
  | { kind: "folder"; folderPath: string }
  | { kind: "asset"; assetId: number; placeAfter: boolean }
  /** A card that takes no reorder here, and why. */
  | { kind: "refused"; reason: string }
  | null;

export const mergedOrderText = "Zusammengeführte Sammlungen haben keine eigene Reihenfolge";
export const subcollectionOrderText = "Medien aus Untersammlungen lassen sich nur in ihrer eigenen Sammlung umsortieren";

/** What the resolver needs of the element under the pointer. */
export interface PointedElement {
  closest(selector: string): { getAttribute(name: string): string | null; getBoundingClientRect(): { left: number; width: number } } | null;
}

/** Cards reorder only in a concrete collection or in the folders tab with an active folder. */
export function viewKeepsOwnOrder(v: Pick<ViewState, "mode" | "tab" | "activeCollectionId" | "activeFolderPath" | "mergedCollection">): boolean {
  if (v.mode === "collection") return v.activeCollectionId !== null && !v.mergedCollection;
  return v.tab === "folders" && v.activeFolderPath !== null;
}

/**
 * A collection shown with its subcollections' members: only its own members have a place in its
 * order, so only they take a reorder (the switch stays as the user set it).
 */
export function showsSubcollectionMembers(
  v: Pick<ViewState, "mode" | "activeCollectionId" | "mergedCollection" | "includeCollectionSubfolders">,
  nodes: readonly Pick<CollectionNode, "parent_id">[],
): boolean {
  return v.mode === "collection" && v.activeCollectionId !== null && !v.mergedCollection && v.includeCollectionSubfolders &&
    nodes.some((n) => n.parent_id === v.activeCollectionId);
}

/**
 * Where a card may not be reordered, the text that says why: the collection views that show
 * several collections at once; elsewhere cards simply take no drop (null).
 */
export function ownOrderRefusal(v: Pick<ViewState, "mode" | "tab" | "activeCollectionId" | "activeFolderPath" | "mergedCollection">): string | null {
  return v.mode === "collection" && !viewKeepsOwnOrder(v) ? mergedOrderText : null;
}

/**
 * `ownOrder` is false where cards take no drop, a text where a card is refused for that reason,
 * or the ids that may be reordered when only some may (the others are refused as subcollection members).
 */
export function resolveDropTarget(el: PointedElement | null, x: number, dragged: readonly number[], ownOrder: boolean | string | ReadonlySet<number>): DropTarget {
  if (!el) return null;
  const collection = el.closest("[data-collection-id]")?.getAttribute("data-collection-id");
  if (collection != null && /^\d+$/.test(collection)) return { kind: "collection", collectionId: Number(collection) };
  const folder = el.closest("[data-folder-path]")?.getAttribute("data-folder-path");
  if (folder) return { kind: "folder", folderPath: folder };
  if (!ownOrder) return null;
  const card = el.closest("[data-asset-id]");
  const id = card?.getAttribute("data-asset-id");
  if (!card || id == null || !/^\d+$/.test(id)) return null;
  const assetId = Number(id);
  if (dragged.includes(assetId)) return null;
  if (typeof ownOrder === "string") return { kind: "refused", reason: ownOrder };
  if (ownOrder !== true && (!ownOrder.has(assetId) || dragged.some((d) => !ownOrder.has(d))))
    return { kind: "refused", reason: subcollectionOrderText };
  const r = card.getBoundingClientRect();
  return { kind: "asset", assetId, placeAfter: x > r.left + r.width / 2 };
}

/** The dragged ids: the whole selection when the pressed card is selected, else the card alone. */
export function draggedIds(pressed: number, selection: readonly number[]): number[] {
  return selection.includes(pressed) ? [...selection] : [pressed];
}

export function dragBadgeText(count: number): string {
  return `${countText(count)} ${count === 1 ? "Datei" : "Dateien"}`;
}

export const dragBadgeOffset = 14;
export const dragThresholdPx = 7;

/** True once the pointer has travelled far enough from the press for a drag to start. */
export function dragStarted(fromX: number, fromY: number, x: number, y: number): boolean {
  return Math.hypot(x - fromX, y - fromY) >= dragThresholdPx;
}
