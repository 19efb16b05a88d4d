// Dragging a zoomed picture in the viewer and the full window: a left press above zoom 1 holds
// the pointer, and the picture follows it from where the press found it.
import { useRef, type PointerEvent as ReactPointerEvent } from "react";

export interface Offset {
  x: number;
  y: number;
}

export function usePan(zoom: number, offset: Offset, setOffset: (o: Offset) => void) {
  const drag = useRef<{ id: number; x: number; y: number; ox: number; oy: number } | null>(null);
  return {
    onPointerDown: (e: ReactPointerEvent<HTMLElement>) => {
      if (zoom <= 1 || e.button !== 0) return;
      e.preventDefault();
      e.currentTarget.setPointerCapture?.(e.pointerId);
      drag.current = { id: e.pointerId, x: e.clientX, y: e.clientY, ox: offset.x, oy: offset.y };
    },
    onPointerMove: (e: ReactPointerEvent<HTMLElement>) => {
      const d = drag.current;
      if (d && d.id === e.pointerId) setOffset({ x: d.ox + e.clientX - d.x, y: d.oy + e.clientY - d.y });
    },
    onPointerUp: () => void (drag.current = null),
  };
}
