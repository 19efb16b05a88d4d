// The viewer's context menu: the grid's asset actions for the one asset shown.
import { useEffect, useRef } from "react";
import { api, errorText } from "../api/client";
import { ContextMenu, Submenu } from "../widgets/ContextMenu";
import { OpenWithMenu } from "../widgets/OpenWithMenu";
import type { ViewerAsset } from "./media";
import type { ViewerHandlers } from "./viewerHandlers";

function Entry(p: { label: string; keys?: string; muted?: boolean; danger?: boolean; onClick: () => void }) {
  return (
    <button type="button" role="menuitem" className={p.danger ? "danger-menu-item" : undefined} onClick={p.onClick}>
      {p.label}
      {p.keys && " "}
      {p.keys && <kbd className={p.muted ? "muted" : undefined}>{p.keys}</kbd>}
    </button>
  );
}

export const preparedNotice =
  "Editor-Daten zur Vorbereitung vorgemerkt; nach dem Schließen der Anzeige beginnt die Hintergrundarbeit.";

export function ViewerMenu(p: {
  x: number;
  y: number;
  asset: ViewerAsset;
  kind: "image" | "video" | "audio";
  collectionId: number | null;
  openWithApps: string[];
  watchOutputs: (app: string) => boolean;
  collectionView: boolean;
  queueSize: number;
  handlers: ViewerHandlers;
  onClose: () => void;
  onSnapshot: () => void;
  onTransform: () => void;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const close = useRef(p.onClose);
  close.current = p.onClose;
  useEffect(() => {
    const outside = (e: PointerEvent) => {
      const t = e.target as Element | null;
      if (!t?.closest?.(".grid-context-menu")) close.current();
    };
    const blur = () => close.current();
    window.addEventListener("pointerdown", outside, true);
    window.addEventListener("blur", blur);
    return () => {
      window.removeEventListener("pointerdown", outside, true);
      window.removeEventListener("blur", blur);
    };
  }, []);
  const { asset, handlers: h, kind } = p;
  const run = (send: () => Promise<unknown>, ok: string) => {
    p.onClose();
    send().then(() => h.notice(ok), (e) => h.notice(errorText(e)));
  };
  const then = (fn: () => void) => () => {
    p.onClose();
    fn();
  };
  const after = (fn: () => void) => () => {
    p.onClose();
    setTimeout(fn, 0);
  };
  const reveal = "Im Dateimanager anzeigen";
  const effectsMenu = (kinds: string[], withTextures: boolean) => {
    const fx = h.effects;
    if (!fx) return null;
    return (
      <Submenu label={<button type="button" role="menuitem">Effekte</button>}>
        {fx.presets.filter((x) => kinds.includes(x.mediaType ?? "image")).map((x) => (
          <Entry key={x.id} label={x.name} keys={x.shortcut ? `Strg+${x.shortcut}` : undefined} onClick={then(() => fx.run(x, asset as never))} />
        ))}
        {withTextures && fx.textureMaps && <Entry label="Textur-Maps: N5 · N10 · N20 + Specular" onClick={then(() => fx.textureMaps!(asset as never))} />}
      </Submenu>
    );
  };
  let entries;
  if (asset.is_trashed) {
    entries = (
      <>
        <Entry label="Zurücklegen" onClick={then(() => h.restoreTrashed(asset))} />
        <Entry label="Im Dateimanager zeigen" onClick={() => run(() => api.revealAssetInFinder(asset.id), "Im Dateimanager gezeigt")} />
      </>
    );
  } else {
    entries = (
      <>
        <OpenWithMenu label="Öffnen mit" ids={[asset.id]} apps={p.openWithApps}
          onOpen={(app, shown) => run(() => api.openAssetWith(asset.id, app, p.collectionId, p.watchOutputs(app)), `Geöffnet mit ${shown}`)} />
        <Entry label="Medium kopieren" onClick={() => run(() => api.copyAssetFile(asset.id), "Medium kopiert")} />
        <Entry label={reveal} onClick={() => run(() => api.revealAssetInFinder(asset.id), `${reveal} geöffnet`)} />
        <Entry label="Im Ordner zeigen" onClick={then(() => h.showInFolder(asset))} />
        {kind !== "audio" && (
          <Entry label="Vorschau aktualisieren"
            onClick={() => {
              p.onClose();
              h.refreshPreviews([asset.id]).then(() => h.notice("Vorschau aktualisiert"), (e) => h.notice(errorText(e)));
            }} />
        )}
        {kind === "video" && (
          <Entry label={p.queueSize > 0 ? "Snapshot wird gespeichert …" : "Snapshot aus Video speichern"} keys="Strg+X" onClick={p.onSnapshot} />
        )}
        <Entry label="Name kopieren" onClick={then(() => h.copyText(asset, "name"))} />
        <Entry label="Dateiname kopieren" onClick={then(() => h.copyText(asset, "filename"))} />
        <Entry label="Pfad kopieren" onClick={then(() => h.copyText(asset, "path"))} />
        <Entry label="Alle Daten kopieren" onClick={then(() => h.copyText(asset, "data"))} />
        <Entry label="Namensvarianten suchen" onClick={then(() => h.nameVariants(asset))} />
        {kind === "image" && (
          <>
            <Entry label="Ähnliche Bilder finden" onClick={then(() => h.findSimilar(asset))} />
            <Entry label="Transformieren …" keys="Strg+Umschalt+A" onClick={then(p.onTransform)} />
            {h.aiRetouch && <Entry label="KI …" onClick={after(() => h.aiRetouch!(asset))} />}
            {h.topaz && <Entry label="Topaz 2× hochskalieren …" onClick={after(() => h.topaz!(asset))} />}
          </>
        )}
        {effectsMenu(kind === "image" ? ["image"] : kind === "video" ? ["media", "video"] : ["media"], kind === "image")}
        {kind !== "image" && (
          <Entry label={kind === "video" ? "Video bearbeiten …" : "Audio schneiden …"} keys="Strg+Umschalt+A" onClick={then(p.onTransform)} />
        )}
        {kind !== "image" && (
          <Entry label={kind === "video" ? "Video analysieren …" : "Editor-Daten vorbereiten …"}
            onClick={() => {
              p.onClose();
              h.prepareEditorData([asset.id]).then(() => h.notice(preparedNotice), (e) => h.notice(errorText(e)));
            }} />
        )}
        {h.removeFromCollection && <Entry label="Aus Sammlung entfernen" keys="Del" onClick={then(() => h.removeFromCollection!(asset))} />}
        <Entry label="Aus Katalog entfernen" keys="Del" muted={p.collectionView} onClick={then(() => h.removeFromCatalog(asset))} />
        <Entry label="Datei in Papierkorb legen …" keys="Strg+⌫" danger onClick={after(() => h.trash(asset))} />
      </>
    );
  }
  return (
    <ContextMenu left={p.x} top={p.y} className={`grid-context-menu viewer-context-menu${p.x + 410 > window.innerWidth ? " submenu-left" : ""}`}>
      <div ref={ref}>{entries}</div>
    </ContextMenu>
  );
}
