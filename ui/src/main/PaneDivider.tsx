// A pane divider: drag or arrow keys change the pane's width; a right click offers "Standard".
import { useEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";

export function PaneDivider(props: {
  side: "source" | "target";
  width: number;
  onWidth: (width: number) => void;
  onDefault: () => void;
}) {
  const drag = useRef<{ x: number; width: number } | null>(null);
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const sign = props.side === "source" ? 1 : -1;
  useEffect(() => {
    if (!menu) return;
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && setMenu(null);
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [menu]);
  return (
    <>
      <div className="pane-divider" role="separator" aria-orientation="vertical" tabIndex={0}
        aria-label={props.side === "source" ? "Trenner zwischen Source und Grid" : "Trenner zwischen Grid und Target"}
        title="Verschieben · Rechtsklick: Standard"
        onPointerDown={(e) => {
          if (e.button !== 0) return;
          setMenu(null);
          e.currentTarget.setPointerCapture?.(e.pointerId);
          drag.current = { x: e.clientX, width: props.width };
        }}
        onPointerMove={(e) => drag.current && props.onWidth(drag.current.width + sign * (e.clientX - drag.current.x))}
        onPointerUp={() => (drag.current = null)}
        onPointerCancel={() => (drag.current = null)}
        onLostPointerCapture={() => (drag.current = null)}
        onKeyDown={(e) => {
          // Right widens the source pane, Left widens the target pane.
          if (e.key === "ArrowRight") props.onWidth(props.width + 10 * sign);
          else if (e.key === "ArrowLeft") props.onWidth(props.width - 10 * sign);
          else return;
          e.preventDefault();
        }}
        onContextMenu={(e) => {
          e.preventDefault();
          setMenu({
            x: Math.max(8, Math.min(e.clientX, window.innerWidth - 160)),
            y: Math.max(8, Math.min(e.clientY, window.innerHeight - 42)),
          });
        }}
      />
      {menu &&
        createPortal(
          <div className="pane-divider-menu-backdrop" onMouseDown={() => setMenu(null)}>
            <div className="grid-context-menu pane-divider-menu" role="menu" style={{ position: "fixed", left: menu.x, top: menu.y }}
              onMouseDown={(e) => e.stopPropagation()}>
              <button type="button" role="menuitem" autoFocus onClick={() => { setMenu(null); props.onDefault(); }}>
                Standard
              </button>
            </div>
          </div>,
          document.body,
        )}
    </>
  );
}
