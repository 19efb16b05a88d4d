// What the viewer's host hands the viewer and its menu: the actions that reach past the shown
// asset (lists, catalogue, windows). Its own module so that the menu does not import the viewer.
import type { CopyKind } from "../app/assetActions";
import type { EffectMenuActions } from "../widgets/effectMenu";
import type { ViewerAsset } from "./media";
import type { DerivedAsset } from "./TransformView";

export interface ViewerHandlers {
  close: () => void;
  navigate: (index: number) => void;
  skipVideo: (direction: -1 | 1) => void;
  playNextVideo: (asset: ViewerAsset) => void;
  openFullWindow: (time: number | null, playing: boolean) => void;
  ratingChanged: (id: number, before: number, after: number) => void;
  removeFromCollection?: (asset: ViewerAsset) => void;
  removeFromCatalog: (asset: ViewerAsset) => void;
  trash: (asset: ViewerAsset) => void;
  restoreTrashed: (asset: ViewerAsset) => void;
  rotate: (asset: ViewerAsset, direction: "left" | "right", index: number) => Promise<void>;
  copyText: (asset: ViewerAsset, kind: CopyKind) => void;
  nameVariants: (asset: ViewerAsset) => void;
  findSimilar: (asset: ViewerAsset) => void;
  showInFolder: (asset: ViewerAsset) => void;
  refreshPreviews: (ids: number[]) => Promise<unknown>;
  prepareEditorData: (ids: number[]) => Promise<unknown>;
  cropStarted: () => void;
  cropSaved: (d: DerivedAsset) => void;
  videoFrameSaved: () => Promise<void>;
  notice: (text: string) => void;
  /** Regions were exported: the shell reloads the view. */
  regionsExported?: () => Promise<void>;
  exportBusy?: (busy: boolean) => void;
  aiRetouch?: (asset: ViewerAsset) => void;
  topaz?: (asset: ViewerAsset) => void;
  effects?: EffectMenuActions;
}
