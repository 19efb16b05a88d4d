// The grid's context menus: one for trashed assets, one for all others. Entries that call a
// command show its success text or its error text through the notice callback.
import { useEffect, useRef } from "react";
import { errorText } from "../api/client";
import { invoke } from "../shell/core";
import type { GridAsset } from "../app/grid";
import { ContextMenu, Submenu } from "./ContextMenu";

export interface GridMenuRequest {
  asset: GridAsset;
  index: number;
  x: number;
  y: number;
}

export interface GridContextMenuProps extends GridMenuRequest {
  selection: number[];
  collectionId: number | null;
  openWithApps: string[];
  watchOutputs: (app: string) => boolean;
  onNotice: (text: string) => void;
  /** Closes the menu; `shield` leaves the click shield at the menu's rectangle. */
  onClose: (shield: DOMRect | null) => void;
}

/** The program's name as shown in the menu: no folder, no ".app" or ".exe". */
export function appLabel(app: string): string {
  const base = app.split(/[\\/]/).filter(Boolean).pop() ?? app;
  return base.replace(/\.(app|exe)$/i, "");
}

export function GridContextMenu(p: GridContextMenuProps) {
  const ref = useRef<HTMLDivElement>(null);
  const closeRef = useRef(p.onClose);
  closeRef.current = p.onClose;
  useEffect(() => {
    const outside = (e: PointerEvent) => {
      const t = e.target as Element | null;
      if (ref.current?.contains(t) || t?.closest?.(".context-submenu-portal")) return;
      closeRef.current(null);
    };
    const key = (e: KeyboardEvent) => e.key === "Escape" && closeRef.current(null);
    const blur = () => closeRef.current(null);
    window.addEventListener("pointerdown", outside, true);
    window.addEventListener("keydown", key, true);
    window.addEventListener("blur", blur);
    return () => {
      window.removeEventListener("pointerdown", outside, true);
      window.removeEventListener("keydown", key, true);
      window.removeEventListener("blur", blur);
    };
  }, []);

  const { asset } = p;
  const inSelection = p.selection.length > 1 && p.selection.includes(asset.id);
  const run = (cmd: string, args: Record<string, unknown>, notice: string) => {
    const rect = ref.current?.getBoundingClientRect() ?? null;
    p.onClose(rect);
    invoke(cmd, args).then(
      () => p.onNotice(notice),
      (e) => p.onNotice(errorText(e)),
    );
  };
  const revealLabel = "Im Dateimanager anzeigen";
  const className = `grid-context-menu${p.x + 410 > window.innerWidth ? " submenu-left" : ""}`;

  let entries;
  if (asset.is_trashed) {
    entries = (
      <button type="button" role="menuitem" onClick={() => run("reveal_asset_in_finder", { id: asset.id }, "Im Dateimanager gezeigt")}>
        Im Dateimanager zeigen
      </button>
    );
  } else {
    entries = (
      <>
        <Submenu label={<button type="button" role="menuitem">{inSelection ? `Öffnen mit (${p.selection.length} Dateien)` : "Öffnen mit"}</button>}>
          {p.openWithApps.length === 0 ? (
            <button type="button" role="menuitem" disabled>Keine Apps in Voreinstellungen</button>
          ) : (
            p.openWithApps.map((app) => (
              <button key={app} type="button" role="menuitem"
                onClick={() =>
                  run("open_assets_with", {
                    ids: inSelection ? p.selection : [asset.id],
                    appName: app,
                    collectionId: p.collectionId,
                    watchOutputs: p.watchOutputs(app),
                  }, `Geöffnet mit ${appLabel(app)}`)
                }>
                {appLabel(app)}
              </button>
            ))
          )}
        </Submenu>
        <button type="button" role="menuitem" onClick={() => run("copy_asset_file", { id: asset.id }, "Kopiert")}>
          Kopieren <kbd>Strg+C</kbd>
        </button>
        <button type="button" role="menuitem" onClick={() => run("reveal_asset_in_finder", { id: asset.id }, `${revealLabel} geöffnet`)}>
          {revealLabel}
        </button>
      </>
    );
  }
  return (
    <ContextMenu left={p.x} top={p.y} className={className}>
      <div ref={ref} onPointerDown={() => armGuard(ref.current?.getBoundingClientRect() ?? null)}>{entries}</div>
    </ContextMenu>
  );
}

// A press inside the menu guards its former rectangle for 10 s against click-through.
const guardMs = 10_000;
let guard: { rect: DOMRect; until: number } | null = null;

function armGuard(rect: DOMRect | null) {
  if (rect) guard = { rect, until: Date.now() + guardMs };
}

/** Whether a click at (x, y) lands where a menu just was and must be swallowed. */
export function swallowedClick(x: number, y: number): boolean {
  if (!guard || Date.now() > guard.until) return false;
  const r = guard.rect;
  return x >= r.left && x <= r.right && y >= r.top && y <= r.bottom;
}
