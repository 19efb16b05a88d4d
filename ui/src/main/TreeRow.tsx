// The tree row shared by the folder, time, place and collection trees, the tree menu, and the
// sidebars' Up/Down moves between rows.
import { useEffect, useRef, type KeyboardEvent as ReactKeyboardEvent, type ReactNode } from "react";
import { countText } from "../app/format";
import { nextRowIndex } from "../app/trees";
import { ContextMenu } from "../widgets/ContextMenu";

export interface TreeRowProps {
  label: ReactNode;
  count?: number;
  active?: boolean;
  className?: string;
  indent?: number;
  hasChildren?: boolean;
  expanded?: boolean;
  title?: string;
  /** Twist inside its own hit area (the collection tree). */
  twistHit?: boolean;
  data?: Record<string, string>;
  onToggle?: () => void;
  onClick?: (e: React.MouseEvent<HTMLDivElement>) => void;
  onDoubleClick?: () => void;
  onContextMenu?: (e: React.MouseEvent<HTMLDivElement>) => void;
  onKeyDown?: (e: ReactKeyboardEvent<HTMLDivElement>) => void;
  onPointerDown?: (e: React.PointerEvent<HTMLDivElement>) => void;
  onDragOver?: (e: React.DragEvent<HTMLDivElement>) => void;
  onDrop?: (e: React.DragEvent<HTMLDivElement>) => void;
  children?: ReactNode;
}

export function TreeRow(p: TreeRowProps) {
  const classes = ["tree-row", p.active ? "active" : "", p.className ?? ""].filter(Boolean).join(" ");
  const twist = (
    <span className={`tree-twist${p.hasChildren ? "" : " empty"}`}
      onClick={(e) => {
        if (!p.hasChildren) return;
        e.stopPropagation();
        p.onToggle?.();
      }}
      onPointerDown={(e) => p.hasChildren && e.stopPropagation()}>
      {p.hasChildren ? (p.expanded ? "▾" : "▸") : ""}
    </span>
  );
  const dataAttrs = Object.fromEntries(Object.entries(p.data ?? {}).map(([k, v]) => [`data-${k}`, v]));
  return (
    <>
      <div role="button" tabIndex={0} className={classes} title={p.title} style={{ paddingLeft: p.indent }} {...dataAttrs}
        onClick={p.onClick} onDoubleClick={p.onDoubleClick} onContextMenu={p.onContextMenu} onKeyDown={p.onKeyDown}
        onPointerDown={p.onPointerDown} onDragOver={p.onDragOver} onDrop={p.onDrop}>
        <span className="tree-label">
          {p.twistHit ? <span className="tree-twist-hit" onPointerDown={(e) => e.stopPropagation()}>{twist}</span> : twist}
          {p.label}
        </span>
        {p.count !== undefined && <small>{countText(p.count)}</small>}
      </div>
      {p.children}
    </>
  );
}

const inTextField = (t: EventTarget | null) => t instanceof HTMLElement && (t.isContentEditable || ["INPUT", "TEXTAREA", "SELECT"].includes(t.tagName));

/**
 * Up and Down on a sidebar (capture phase): from the focused row to the previous or next visible,
 * enabled row; it is focused, clicked, and in the next frame scrolled into view. A click on a row
 * focuses it without scrolling.
 */
export function useTreeKeys(ref: React.RefObject<HTMLElement>) {
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    const onKey = (e: KeyboardEvent) => {
      if ((e.key !== "ArrowUp" && e.key !== "ArrowDown") || e.defaultPrevented) return;
      if (e.shiftKey || e.ctrlKey || e.metaKey || e.altKey || inTextField(e.target)) return;
      const current = (e.target as Element | null)?.closest?.(".tree-row");
      if (!current) return;
      const rows = [...el.querySelectorAll<HTMLElement>(".tree-row")].filter((r) => r.offsetParent !== null);
      const at = rows.indexOf(current as HTMLElement);
      if (at < 0) return;
      e.preventDefault();
      const shape = rows.map((r) => ({ option: r.classList.contains("option-row"), disabled: r.getAttribute("aria-disabled") === "true" }));
      const next = nextRowIndex(shape, at, e.key === "ArrowUp" ? -1 : 1);
      if (next === at) return;
      const row = rows[next];
      row.focus({ preventScroll: true });
      row.dataset.keyboardClick = "1";
      row.click();
      delete row.dataset.keyboardClick;
      requestAnimationFrame(() => {
        if (!row.isConnected) return;
        row.focus({ preventScroll: true });
        row.scrollIntoView({ block: "nearest" });
      });
    };
    const onClick = (e: MouseEvent) => {
      const row = (e.target as Element | null)?.closest?.(".tree-row") as HTMLElement | null;
      if (row && !inTextField(e.target) && document.activeElement !== row) row.focus({ preventScroll: true });
    };
    el.addEventListener("keydown", onKey, true);
    el.addEventListener("click", onClick, true);
    return () => {
      el.removeEventListener("keydown", onKey, true);
      el.removeEventListener("click", onClick, true);
    };
  }, [ref]);
}

export interface MenuEntry {
  label: ReactNode;
  keys?: string;
  danger?: boolean;
  checked?: boolean;
  onClick: () => void;
}

/** A tree's context menu: closes on the next key, a press outside, window blur and after every entry. */
export function TreeMenu(p: { left: number; top: number; entries: (MenuEntry | null)[]; onClose: () => void }) {
  const ref = useRef<HTMLDivElement>(null);
  const close = useRef(p.onClose);
  close.current = p.onClose;
  useEffect(() => {
    const outside = (e: PointerEvent) => !ref.current?.contains(e.target as Node) && close.current();
    const key = () => close.current();
    const blur = () => close.current();
    window.addEventListener("pointerdown", outside, true);
    window.addEventListener("keydown", key, true);
    window.addEventListener("blur", blur);
    return () => {
      window.removeEventListener("pointerdown", outside, true);
      window.removeEventListener("keydown", key, true);
      window.removeEventListener("blur", blur);
    };
  }, []);
  return (
    <ContextMenu left={p.left} top={p.top}>
      <div ref={ref}>
        {p.entries.filter((x): x is MenuEntry => x !== null).map((entry, i) => (
          <button key={i} type="button" role={entry.checked === undefined ? "menuitem" : "menuitemcheckbox"}
            aria-checked={entry.checked} className={entry.danger ? "danger-menu-item" : undefined}
            onClick={() => {
              close.current();
              entry.onClick();
            }}>
            {entry.label}
            {entry.keys && <kbd>{entry.keys}</kbd>}
          </button>
        ))}
      </div>
    </ContextMenu>
  );
}
