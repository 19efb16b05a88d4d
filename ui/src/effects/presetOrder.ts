// Reordering the preset list by its handles: where a dragged preset lands, and how fast the list
// scrolls while the pointer rests near one of its edges.
import type { EffectPresetData } from "./presets";

/** Band at the list's top and bottom edge in which a pointer drag scrolls the list. */
export const edgeBandPx = 28;
/** Scroll distance per animation frame inside that band. */
export const edgeStepPx = 10;

/** Moves preset `id` before or after `target`; unknown ids or a drop on itself change nothing. */
export function movedPreset(list: EffectPresetData[], id: string, target: string, after: boolean): EffectPresetData[] {
  if (id === target) return list;
  const moving = list.find((p) => p.id === id);
  if (!moving) return list;
  const rest = list.filter((p) => p.id !== id);
  const at = rest.findIndex((p) => p.id === target);
  if (at < 0) return list;
  rest.splice(after ? at + 1 : at, 0, moving);
  return rest;
}

/** A drop in the lower half of the target goes after it. */
export function dropsAfter(y: number, target: { top: number; height: number }): boolean {
  return y > target.top + target.height / 2;
}

/**
 * The scroll step for a pointer at `y` over a list whose visible part runs from `top` to
 * `bottom`: up near the top, down near the bottom; a pointer beyond an edge keeps scrolling.
 */
export function edgeScrollStep(y: number, top: number, bottom: number): number {
  if (y < top + edgeBandPx) return -edgeStepPx;
  if (y > bottom - edgeBandPx) return edgeStepPx;
  return 0;
}
