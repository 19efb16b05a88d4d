// The grid's context menus: one for trashed assets, one for all others. Entries that call a
// command show its success text or its error text through the notice callback; the others
// hand the asset to the main view's handlers.
import { useEffect, useRef } from "react";
import { api, errorText } from "../api/client";
import type { CopyKind } from "../app/assetActions";
import { countText, countOf } from "../app/format";
import { mediaTypeOf, type GridAsset } from "../app/grid";
import { ContextMenu, Submenu } from "../widgets/ContextMenu";
import type { EffectMenuActions, EffectPreset } from "../widgets/effectMenu";
import { OpenWithMenu } from "../widgets/OpenWithMenu";

export interface GridMenuRequest {
  asset: GridAsset;
  index: number;
  x: number;
  y: number;
}


/**
 * The main view's handlers behind the menu's entries. Optional ones are shown only when given:
 * the view decides where they apply, and some destinations have no interface yet.
 */
export interface GridMenuActions {
  /** Given only in the source pane. */
  invertSelection?: () => void;
  showInFolder: (asset: GridAsset) => void;
  /** Answers the number refreshed; a failure's text replaces the notice. */
  refreshPreviews: (ids: number[]) => Promise<number>;
  copyText: (asset: GridAsset, kind: CopyKind) => void;
  rename: (asset: GridAsset) => void;
  nameVariants: (asset: GridAsset) => void;
  findSimilar: (asset: GridAsset) => void;
  prepareEditorData: (ids: number[]) => void;
  /** Given only when a concrete collection is the view. */
  removeFromCollection?: (asset: GridAsset) => void;
  /** In any collection view Delete removes from the collection, so the catalogue entry's key is dimmed. */
  collectionView?: boolean;
  removeFromCatalog: (ids: number[]) => void;
  trash: (ids: number[]) => void;
  restoreTrashed: (asset: GridAsset) => void;
  transform?: (asset: GridAsset, index: number) => void;
  /** The audio and video editor; given once it exists. */
  openEditor?: (asset: GridAsset, index: number) => void;
  aiRetouch?: (asset: GridAsset) => void;
  /** The Topaz 2× upscaling of one picture, with its notice dialog. */
  topaz?: (asset: GridAsset) => void;
  effects?: EffectMenuActions;
}

export interface GridContextMenuProps extends GridMenuRequest {
  selection: number[];
  collectionId: number | null;
  openWithApps: string[];
  watchOutputs: (app: string) => boolean;
  onNotice: (text: string) => void;
  actions?: GridMenuActions;
  /** Closes the menu; `shield` leaves the click shield at the menu's rectangle. */
  onClose: (shield: DOMRect | null) => void;
}

export { appLabel } from "../widgets/OpenWithMenu";

function Entry(p: { label: string; keys?: string; mutedKeys?: boolean; danger?: boolean; onClick: () => void }) {
  return (
    <button type="button" role="menuitem" className={p.danger ? "danger-menu-item" : undefined} onClick={p.onClick}>
      {p.label}
      {p.keys && " "}
      {p.keys && <kbd className={p.mutedKeys ? "muted" : undefined}>{p.keys}</kbd>}
    </button>
  );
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
    // The Escape that closes the menu is its own; the view's keys leave it alone.
    const key = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      closeRef.current(null);
    };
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

  const { asset, actions: a } = p;
  const inSelection = p.selection.length > 1 && p.selection.includes(asset.id);
  const selectedOrAsset = p.selection.includes(asset.id) ? p.selection : [asset.id];
  const shieldRect = () => ref.current?.getBoundingClientRect() ?? null;
  const run = (send: () => Promise<unknown>, notice: string) => {
    p.onClose(shieldRect());
    send().then(
      () => p.onNotice(notice),
      (e) => p.onNotice(errorText(e)),
    );
  };
  /** A shell handler: the menu closes first. */
  const shell = (fn: () => void) => () => {
    p.onClose(null);
    fn();
  };
  /** Dialogs open only once the menu is gone. */
  const afterClose = (fn: () => void) => () => {
    p.onClose(null);
    setTimeout(fn, 0);
  };
  const revealLabel = "Im Dateimanager anzeigen";
  const className = `grid-context-menu${p.x + 410 > window.innerWidth ? " submenu-left" : ""}`;
  const type = mediaTypeOf(asset.extension);

  const effectsMenu = (kinds: EffectPreset["mediaType"][], withTextures: boolean) => {
    const fx = a?.effects;
    if (!fx) return null;
    const presets = fx.presets.filter((x) => kinds.includes(x.mediaType ?? "image"));
    return (
      <Submenu label={<button type="button" role="menuitem">Effekte</button>}>
        {presets.map((x) => (
          <Entry key={x.id} label={x.name} keys={x.shortcut ? `Strg+${x.shortcut}` : undefined} onClick={shell(() => fx.run(x, asset))} />
        ))}
        {withTextures && fx.textureMaps && (
          <Entry label="Textur-Maps: N5 · N10 · N20 + Specular" onClick={shell(() => fx.textureMaps!(asset))} />
        )}
      </Submenu>
    );
  };

  let entries;
  if (asset.is_trashed) {
    entries = (
      <>
        {a && <Entry label="Zurücklegen" onClick={shell(() => a.restoreTrashed(asset))} />}
        <Entry label="Im Dateimanager zeigen" onClick={() => run(() => api.revealAssetInFinder(asset.id), "Im Dateimanager gezeigt")} />
      </>
    );
  } else {
    const inCollection = a?.collectionView ?? false;
    const n = p.selection.length;
    entries = (
      <>
        {a?.invertSelection && <Entry label="Auswahl umkehren" keys="Strg+I" onClick={shell(a.invertSelection)} />}
        <OpenWithMenu label={inSelection ? `Öffnen mit (${countOf(p.selection.length, "Datei", "Dateien")})` : "Öffnen mit"} ids={selectedOrAsset}
          apps={p.openWithApps}
          onOpen={(app, shown) => run(() => api.openAssetsWith(selectedOrAsset, app, p.collectionId, p.watchOutputs(app)), `Geöffnet mit ${shown}`)} />
        <Entry label="Kopieren" keys="Strg+C" onClick={() => run(() => api.copyAssetFile(asset.id), "Kopiert")} />
        <Entry label={revealLabel} onClick={() => run(() => api.revealAssetInFinder(asset.id), `${revealLabel} geöffnet`)} />
        {a && (
          <>
            <Entry label="Im Ordner zeigen" onClick={shell(() => a.showInFolder(asset))} />
            {type !== "audio" && (
              <Entry label="Vorschau aktualisieren"
                onClick={() => {
                  p.onClose(shieldRect());
                  a.refreshPreviews(selectedOrAsset).then(
                    (count) => p.onNotice(count === 1 ? "Vorschau aktualisiert" : `${countText(count)} Vorschauen aktualisiert`),
                    (e) => p.onNotice(errorText(e)),
                  );
                }} />
            )}
            <Entry label="Name kopieren" onClick={shell(() => a.copyText(asset, "name"))} />
            <Entry label="Dateiname kopieren" onClick={shell(() => a.copyText(asset, "filename"))} />
            <Entry label="Pfad kopieren" onClick={shell(() => a.copyText(asset, "path"))} />
            <Entry label="Alle Daten kopieren" onClick={shell(() => a.copyText(asset, "data"))} />
            <Entry label="Umbenennen …" onClick={afterClose(() => a.rename(asset))} />
            <Entry label="Namensvarianten suchen" onClick={shell(() => a.nameVariants(asset))} />
            {type === "image" && (
              <>
                <Entry label="Ähnliche Bilder finden" onClick={shell(() => a.findSimilar(asset))} />
                {a.transform && <Entry label="Transformieren …" keys="Strg+Umschalt+A" onClick={shell(() => a.transform!(asset, p.index))} />}
                {a.aiRetouch && <Entry label="KI …" onClick={afterClose(() => a.aiRetouch!(asset))} />}
                {a.topaz && <Entry label="Topaz 2× hochskalieren …" onClick={afterClose(() => a.topaz!(asset))} />}
                {effectsMenu(["image"], true)}
              </>
            )}
            {type !== "image" && (
              <Entry label={type === "video" ? "Video analysieren …" : "Editor-Daten vorbereiten …"}
                onClick={shell(() => a.prepareEditorData(selectedOrAsset))} />
            )}
            {type === "audio" && a.openEditor && (
              <Entry label="Audio schneiden …" keys="Strg+Umschalt+A" onClick={shell(() => a.openEditor!(asset, p.index))} />
            )}
            {type === "video" && a.openEditor && (
              <Entry label="Video bearbeiten …" keys="Strg+Umschalt+A" onClick={shell(() => a.openEditor!(asset, p.index))} />
            )}
            {type !== "image" && effectsMenu(type === "video" ? ["media", "video"] : ["media"], false)}
            {a.removeFromCollection && (
              <Entry label="Aus Sammlung entfernen" keys="Del" onClick={shell(() => a.removeFromCollection!(asset))} />
            )}
            <Entry label="Diese Datei aus Katalog entfernen" keys="Del" mutedKeys={inCollection}
              onClick={shell(() => a.removeFromCatalog([asset.id]))} />
            {inSelection && (
              <Entry label={`${countText(n)} ausgewählte Dateien aus Katalog entfernen …`} onClick={shell(() => a.removeFromCatalog(p.selection))} />
            )}
            <Entry label="Diese Datei in Papierkorb legen …" keys="Strg+⌫" danger onClick={afterClose(() => a.trash([asset.id]))} />
            {inSelection && (
              <Entry label={`${countText(n)} ausgewählte Dateien in Papierkorb legen …`} danger onClick={afterClose(() => a.trash(p.selection))} />
            )}
          </>
        )}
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

/** A new menu ends the guard of the one before: that menu's rectangle is no longer what was pressed. */
export function disarmClickGuard() {
  guard = null;
}

/** Whether a click at (x, y) lands where a menu just was and must be swallowed. */
export function swallowedClick(x: number, y: number): boolean {
  if (!guard || Date.now() > guard.until) return false;
  const r = guard.rect;
  return x >= r.left && x <= r.right && y >= r.top && y <= r.bottom;
}
