// What the main view does when a menu asks it to act on assets, gathered from the groups by what
// they act on: the selection, the files and their entries, finding assets, previews and editor
// data, and the catalogue's metadata. Each group is pure code over the store and the typed client.
import { createActionContext, type AssetActionDeps } from "./actionContext";
import { createFileActions, writeClipboard } from "./fileActions";
import { createFindActions } from "./findActions";
import { createMetadataActions } from "./metadataActions";
import { createPreviewActions } from "./previewActions";
import { createSelectionActions } from "./selectionActions";

export { texts, type ActionAsset, type AssetActionDeps } from "./actionContext";
export { extensionWithDot, nameVariantText, nameWithoutExtension, renamedFileName, writeClipboard, type CopyKind } from "./fileActions";
export {
  clampSimilarDistance, committedSimilarDistance, defaultSimilarDistance, maxSimilarDistance, minSimilarDistance, placeKeyOf, similarLimit,
  similarRepeatMs,
} from "./findActions";
export { keywordChange, keywordList } from "./metadataActions";
export { isMultiSelectionView, targetsFor } from "./selectionActions";
export { placeKeyFromParts } from "./placeKeys";

export function createAssetActions(d: AssetActionDeps) {
  const c = createActionContext(d, writeClipboard);
  return {
    ...createMetadataActions(c),
    ...createSelectionActions(c),
    ...createFileActions(c),
    ...createFindActions(c),
    ...createPreviewActions(c),
  };
}

export type AssetActions = ReturnType<typeof createAssetActions>;
