// The effect entries of the grid's and the viewer's menus: the saved presets and what running one means.
import type { GridAsset } from "../app/grid";

export interface EffectPreset {
  id: string;
  name: string;
  shortcut?: string | null;
  mediaType?: "image" | "video" | "media" | null;
}

export interface EffectMenuActions {
  presets: EffectPreset[];
  run: (preset: EffectPreset, asset: GridAsset) => void;
  textureMaps?: (asset: GridAsset) => void;
}
