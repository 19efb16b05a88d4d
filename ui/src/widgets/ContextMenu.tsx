// The container of every context menu: kept inside the window, with hover submenus that open
// beside their entry.
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { clampToWindow } from "../app/layout";

export function ContextMenu(props: { left: number; top: number; className?: string; role?: string; children: ReactNode }) {
  const ref = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState({ left: props.left, top: props.top });
  const place = () => {
    const el = ref.current;
    if (!el) return;
    const r = el.getBoundingClientRect();
    const left = clampToWindow(props.left, r.width, window.innerWidth);
    const top = clampToWindow(props.top, r.height, window.innerHeight);
    setPos((p) => (p.left === left && p.top === top ? p : { left, top }));
  };
  useLayoutEffect(place);
  useEffect(() => {
    window.addEventListener("resize", place);
    const observer = typeof ResizeObserver !== "undefined" ? new ResizeObserver(place) : null;
    if (ref.current) observer?.observe(ref.current);
    return () => {
      window.removeEventListener("resize", place);
      observer?.disconnect();
    };
  });
  return (
    <div ref={ref} className={props.className ?? "grid-context-menu"} role={props.role ?? "menu"}
      style={{ position: "fixed", left: pos.left, top: pos.top, bottom: "auto" }}>
      {props.children}
    </div>
  );
}

const closeDelayMs = 180;

/** An entry with a submenu: `label` is drawn in place, `children` in a panel beside it. */
export function Submenu({ label, children }: { label: ReactNode; children: ReactNode }) {
  const entry = useRef<HTMLDivElement>(null);
  const panel = useRef<HTMLDivElement>(null);
  const timer = useRef<ReturnType<typeof setTimeout>>();
  const [open, setOpen] = useState(false);
  const [place, setPlace] = useState<{ left: number; top: number; side: "left" | "right" }>({ left: 0, top: 0, side: "right" });
  const enter = () => {
    clearTimeout(timer.current);
    setOpen(true);
  };
  const leave = () => {
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setOpen(false), closeDelayMs);
  };
  useEffect(() => () => clearTimeout(timer.current), []);
  // Measured after every render, as the panel's size follows its items; setPlace keeps the same
  // object when nothing moved, so this settles after one pass.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  useLayoutEffect(() => {
    if (!open || !entry.current || !panel.current) return;
    const e = entry.current.getBoundingClientRect();
    const r = panel.current.getBoundingClientRect();
    const side = e.right + r.width + 8 > window.innerWidth ? "left" : "right";
    const left = clampToWindow(side === "left" ? e.left - r.width - 2 : e.right + 2, r.width, window.innerWidth);
    const top = clampToWindow(e.top - 5, r.height, window.innerHeight);
    setPlace((p) => (p.left === left && p.top === top && p.side === side ? p : { left, top, side }));
  });
  useEffect(() => {
    if (!open) return;
    const onScroll = (ev: Event) => {
      if (!panel.current?.contains(ev.target as Node)) setOpen(false);
    };
    window.addEventListener("scroll", onScroll, true);
    return () => window.removeEventListener("scroll", onScroll, true);
  }, [open]);
  return (
    <div ref={entry} className={`context-submenu${open ? ` submenu-open submenu-opens-${place.side}` : ""}`}
      onPointerEnter={enter} onPointerLeave={leave}>
      {label}
      {open &&
        createPortal(
          <div ref={panel} className="context-submenu-panel grid-context-menu context-submenu-portal" role="menu"
            style={{ position: "fixed", display: "block", left: place.left, top: place.top, right: "auto", bottom: "auto" }}
            onPointerEnter={enter} onPointerLeave={leave}>
            {children}
          </div>,
          document.body,
        )}
    </div>
  );
}
