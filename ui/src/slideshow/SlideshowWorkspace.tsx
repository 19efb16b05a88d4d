// The slideshow workspace: the show's pictures and audio in order beside the candidates; cards
// move between the grids by drag, keys and menu, and are reordered within the show by drag.
import { memo, useEffect, useMemo, useRef, useState, type RefObject } from "react";
import { api, errorText } from "../api/client";
import { useStore } from "../app/store";
import type { PlayerStore } from "./slideshowShell";
import { mediaUrl } from "../app/mediaUrl";
import { isTextField } from "../app/keys";
import { keyForModal } from "../widgets/modal";
import "./slideshow.css";
import {
  candidateAssets, insertIntoShow, isAudioAsset, orderedIds, OrderUndo, removeFromShow, reorderShow, showAssets, type ShowAsset,
} from "./slideshowRules";

type Side = "show" | "available";

export interface WorkspaceProps {
  collection: { id: number; name: string };
  assets: ShowAsset[];
  active: number[];
  mac: boolean;
  mediaBase: string;
  /** While a show runs the player stands in its place: hidden, keys left alone, state kept. */
  player: PlayerStore;
  change: (ids: number[]) => Promise<boolean>;
  onOpen: (asset: ShowAsset, sequence: ShowAsset[] | null) => void;
  onSelectionCount: (n: number) => void;
  rename: (a: ShowAsset) => void;
  nameVariants: (a: ShowAsset) => void;
  findSimilar: (a: ShowAsset) => void;
  normalMaps: (a: ShowAsset) => void;
  specularMap: (a: ShowAsset) => void;
  /** The Topaz 2× upscaling of a picture, with its notice dialog. */
  topaz: (a: ShowAsset) => void;
  /** The status line, for the menu's file actions that fail. */
  showStatus?: (text: string) => void;
}

const dragThreshold = 6;

export function showMediaUrl(base: string, a: ShowAsset): string {
  return `${mediaUrl(base, a.path)}?asset=${a.id}&modified=${a.modified_at ?? 0}`;
}

type Actions = Pick<WorkspaceProps, "change" | "onOpen" | "onSelectionCount" | "rename" | "nameVariants" | "findSimilar" | "normalMaps" | "specularMap" | "topaz" | "showStatus">;

/**
 * The frame follows the running show by itself and hands the cards stable actions, so that
 * neither the show's start and end nor the main view's frequent renders render every card again;
 * it is made invisible rather than taken out of the layout, so neither the player's start nor
 * the return lays out every card again.
 */
export function SlideshowWorkspace(p: WorkspaceProps) {
  const { run, covered } = useStore(p.player);
  const inactive = useRef(false);
  inactive.current = run !== null;
  const latest = useRef(p);
  latest.current = p;
  const actions = useMemo<Actions>(() => ({
    change: (ids) => latest.current.change(ids),
    onOpen: (a, sequence) => latest.current.onOpen(a, sequence),
    onSelectionCount: (n) => latest.current.onSelectionCount(n),
    rename: (a) => latest.current.rename(a),
    nameVariants: (a) => latest.current.nameVariants(a),
    findSimilar: (a) => latest.current.findSimilar(a),
    normalMaps: (a) => latest.current.normalMaps(a),
    specularMap: (a) => latest.current.specularMap(a),
    topaz: (a) => latest.current.topaz(a),
    showStatus: (t) => latest.current.showStatus?.(t),
  }), []);
  return (
    <section className={`slideshow-workspace${covered ? " covered" : ""}`} aria-label={`Diaschau bearbeiten: ${p.collection.name}`}>
      <WorkspaceBody collection={p.collection} assets={p.assets} active={p.active} mac={p.mac} mediaBase={p.mediaBase} inactive={inactive} {...actions} />
    </section>
  );
}

type BodyProps = Omit<WorkspaceProps, "player"> & { inactive: RefObject<boolean> };

const WorkspaceBody = memo(function WorkspaceBody(p: BodyProps) {
  const byId = useMemo(() => new Map(p.assets.map((a) => [a.id, a])), [p.assets]);
  const { show, pictures, audio } = useMemo(() => showAssets(p.active, byId), [p.active, byId]);
  const [sort, setSort] = useState<"collection" | "name">("collection");
  const [descending, setDescending] = useState(false);
  const candidates = useMemo(() => candidateAssets(p.assets, p.active, sort, descending), [p.assets, p.active, sort, descending]);
  const [currentShow, setCurrentShow] = useState<number | null>(null);
  const [currentCand, setCurrentCand] = useState<number | null>(null);
  const [markedShow, setMarkedShow] = useState<Set<number>>(new Set());
  const [markedCand, setMarkedCand] = useState<Set<number>>(new Set());
  const [side, setSide] = useState<Side>("show");
  const [split, setSplit] = useState(4);
  const [saving, setSaving] = useState(false);
  const [dragging, setDragging] = useState<number | null>(null);
  const [dropTarget, setDropTarget] = useState<{ id: number; after: boolean } | null>(null);
  const [menu, setMenu] = useState<{ asset: ShowAsset; side: Side; x: number; y: number; up: boolean } | null>(null);
  const [sortOpen, setSortOpen] = useState(false);
  const undo = useRef(new OrderUndo());
  const drag = useRef<{ id: number; side: Side; x: number; y: number; began: boolean } | null>(null);
  const gridRef = useRef<HTMLDivElement>(null);
  const availableRef = useRef<HTMLDivElement>(null);
  const showGridRef = useRef<HTMLDivElement>(null);
  const latest = useRef(p);
  latest.current = p;

  const marks = side === "show" ? markedShow : markedCand;
  useEffect(() => p.onSelectionCount(marks.size), [marks, p]);
  useEffect(() => () => latest.current.onSelectionCount(0), []);

  async function store(ids: number[], isUndo = false) {
    const next = orderedIds(ids, byId);
    if (!isUndo) undo.current.push(p.active);
    setSaving(true);
    try {
      await p.change(next);
    } finally {
      setSaving(false);
    }
  }

  function addOne(id: number) {
    const next = insertIntoShow(p.active, currentShow, [id]);
    if (!next) return;
    void store(next);
    setCurrentCand(null);
    setCurrentShow(id);
  }

  function addMarked(asset?: ShowAsset) {
    const ids = markedCand.size > 0 ? candidates.filter((a) => markedCand.has(a.id)).map((a) => a.id) : asset ? [asset.id] : currentCand !== null ? [currentCand] : [];
    const next = insertIntoShow(p.active, currentShow, ids);
    if (!next) return;
    void store(next);
    setMarkedCand(new Set());
    setCurrentCand(null);
    const added = ids.filter((id) => !p.active.includes(id));
    setCurrentShow(added[added.length - 1] ?? null);
  }

  function remove(ids: number[]) {
    const r = removeFromShow(p.active, byId, currentShow, ids);
    if (!r) return;
    void store(r.ids);
    setMarkedShow(new Set());
    setCurrentShow(r.current);
    setCurrentCand(r.firstRemoved);
  }
  const removeTargets = (asset?: ShowAsset) =>
    markedShow.size > 0 ? [...markedShow] : asset ? [asset.id] : currentShow !== null ? [currentShow] : [];

  function reorder(dragged: number, target: number, after: boolean) {
    const moved = markedShow.has(dragged) ? [...markedShow] : [dragged];
    const next = reorderShow(p.active, byId, moved, target, after);
    if (!next) return;
    void store(next);
    setCurrentShow(orderedIds(next, byId).find((id) => moved.includes(id)) ?? dragged);
  }

  // Window events of the shell: undo, and the current card made visible.
  const handlers = useRef({ undo: () => {}, reveal: () => {}, current: (_id: number) => {} });
  handlers.current = {
    undo: () => {
      if (saving) return;
      const before = undo.current.pop();
      if (before) void store(before, true);
    },
    reveal: () => scrollToCard(side === "show" ? currentShow : currentCand),
    current: (id) => {
      if (!p.active.includes(id)) return;
      setSide("show");
      setCurrentShow(id);
      requestAnimationFrame(() => scrollToCard(id));
    },
  };
  function scrollToCard(id: number | null) {
    if (id === null) return;
    gridRef.current?.querySelector(`[data-editor-asset-id="${id}"]`)?.scrollIntoView({ block: "center", behavior: "smooth" });
  }
  useEffect(() => {
    const u = () => handlers.current.undo();
    const r = () => handlers.current.reveal();
    const c = (e: Event) => handlers.current.current(Number((e as CustomEvent).detail));
    window.addEventListener("slideshow-undo", u);
    window.addEventListener("slideshow-reveal-current", r);
    window.addEventListener("slideshow-current-asset", c);
    return () => {
      window.removeEventListener("slideshow-undo", u);
      window.removeEventListener("slideshow-reveal-current", r);
      window.removeEventListener("slideshow-current-asset", c);
    };
  }, []);

  // The workspace's keys; text fields and a running save keep them.
  const keyRef = useRef<(e: KeyboardEvent) => void>(() => {});
  keyRef.current = (e) => {
    if (p.inactive.current || isTextField(e.target) || saving || e.defaultPrevented) return;
    const m = (p.mac ? e.metaKey && !e.ctrlKey : e.ctrlKey && !e.metaKey) && !e.altKey;
    const list = side === "show" ? show : candidates;
    const setMarks = side === "show" ? setMarkedShow : setMarkedCand;
    const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
    if (key === "Escape") {
      if (menu) setMenu(null);
      else setMarks(new Set());
    } else if (m && (key === "a" || e.code === "KeyA")) setMarks(new Set(list.map((a) => a.id)));
    else if (m && key === "i") setMarks((old) => new Set(list.map((a) => a.id).filter((id) => !old.has(id))));
    else if (m && key === "ArrowLeft" && side === "available") addMarked();
    else if (m && key === "ArrowRight" && side === "show") remove(removeTargets());
    else return;
    e.preventDefault();
    e.stopPropagation();
  };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => !keyForModal(e) && keyRef.current(e);
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, []);

  // Pointer gestures: a drag begins 6 px from the press.
  useEffect(() => {
    const move = (e: PointerEvent) => {
      const d = drag.current;
      if (!d) return;
      if (!d.began && Math.hypot(e.clientX - d.x, e.clientY - d.y) > dragThreshold) {
        d.began = true;
        setDragging(d.id);
      }
      if (!d.began) return;
      const card = (document.elementFromPoint(e.clientX, e.clientY) as Element | null)?.closest<HTMLElement>("[data-show-asset-id]");
      if (card) {
        const r = card.getBoundingClientRect();
        setDropTarget({ id: Number(card.dataset.showAssetId), after: e.clientX > r.left + r.width / 2 });
      } else setDropTarget(null);
    };
    const up = (e: PointerEvent) => {
      const d = drag.current;
      drag.current = null;
      setDragging(null);
      setDropTarget(null);
      if (!d || !d.began) return;
      releaseRef.current(d, e.clientX, e.clientY);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
    return () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
    };
  }, []);
  const releaseRef = useRef((_d: { id: number; side: Side }, _x: number, _y: number) => {});
  releaseRef.current = (d, x, y) => {
    if (saving) return;
    const el = document.elementFromPoint(x, y) as Element | null;
    const card = el?.closest<HTMLElement>("[data-show-asset-id]");
    if (d.side === "show" && el?.closest(".slideshow-available-grid")) remove(markedShow.has(d.id) ? [...markedShow] : [d.id]);
    else if (d.side === "show" && card) {
      const r = card.getBoundingClientRect();
      reorder(d.id, Number(card.dataset.showAssetId), x > r.left + r.width / 2);
    } else if (d.side === "available" && card) addOne(d.id);
  };

  // The context menu closes on any press elsewhere, a resize or loss of focus.
  useEffect(() => {
    if (!menu) return;
    const close = (e: Event) => {
      if (e.type === "pointerdown" && (e.target as Element | null)?.closest?.(".slideshow-context-menu")) return;
      setMenu(null);
    };
    window.addEventListener("pointerdown", close, true);
    window.addEventListener("resize", close);
    window.addEventListener("blur", close);
    return () => {
      window.removeEventListener("pointerdown", close, true);
      window.removeEventListener("resize", close);
      window.removeEventListener("blur", close);
    };
  }, [menu]);

  const card = (a: ShowAsset, s: Side, pos: number | null) => {
    const current = s === "show" ? currentShow === a.id : currentCand === a.id;
    const marked = (s === "show" ? markedShow : markedCand).has(a.id);
    const drop = s === "show" && dropTarget?.id === a.id ? ` drop-target ${dropTarget.after ? "after" : "before"}` : "";
    const cls = `slideshow-grid-card${current ? " selected" : ""}${marked ? " checked" : ""}${dragging === a.id ? " dragging" : ""}${drop}`;
    const focus = () => {
      setSide(s);
      if (s === "show") setCurrentShow(a.id);
      else setCurrentCand(a.id);
    };
    return (
      <article key={a.id} className={cls} data-editor-asset-id={a.id} data-show-asset-id={s === "show" ? a.id : undefined}
        title={`Lokale Katalogdatei\n${a.path}`}
        onPointerDown={(e) => {
          if (e.button !== 0 || (e.target as Element).closest(".slideshow-card-check")) return;
          focus();
          drag.current = { id: a.id, side: s, x: e.clientX, y: e.clientY, began: false };
        }}
        onClick={focus}
        onDoubleClick={() => p.onOpen(a, s === "show" ? pictures : null)}
        onContextMenu={(e) => {
          e.preventDefault();
          setSide(s);
          const up = e.clientY > window.innerHeight / 2;
          setMenu({ asset: a, side: s, x: Math.min(Math.max(e.clientX, 8), window.innerWidth - 220), y: up ? Math.max(8, window.innerHeight - e.clientY) : e.clientY, up });
        }}>
        <label className="slideshow-card-check" title="Für weitere Aktionen markieren">
          <input type="checkbox" checked={marked} onChange={() => {
            const set = s === "show" ? setMarkedShow : setMarkedCand;
            set((old) => {
              const next = new Set(old);
              if (next.has(a.id)) next.delete(a.id);
              else next.add(a.id);
              return next;
            });
          }} />
        </label>
        {isAudioAsset(a) ? <div className="slideshow-audio-tile" aria-label="Audiodatei">♫</div>
          : <img loading="lazy" draggable={false} src={showMediaUrl(p.mediaBase, a)} alt="" />}
        <div className="slideshow-card-caption">
          {pos !== null && <strong>{pos}</strong>} {a.filename}
        </div>
      </article>
    );
  };

  const m = menu;
  const entry = (label: string, fn: () => void, keys?: string) => (
    <button type="button" role="menuitem" onClick={() => {
      setMenu(null);
      fn();
    }}>{label}{keys && <> <kbd>{keys}</kbd></>}</button>
  );
  const fail = (e: unknown) => p.showStatus?.(errorText(e));
  const copy = (text: string) => void navigator.clipboard?.writeText(text).catch(fail);
  const mod = p.mac ? "⌘" : "Strg+";
  const splitterDrag = (e: React.PointerEvent) => {
    const grid = gridRef.current;
    if (!grid) return;
    const r = grid.getBoundingClientRect();
    const onMove = (ev: PointerEvent) => {
      const f = (ev.clientX - r.left) / r.width;
      setSplit(f >= 0.7 ? 4 : f >= 0.5 ? 3 : 2);
    };
    const onUp = () => {
      window.removeEventListener("pointermove", onMove);
      window.removeEventListener("pointerup", onUp);
    };
    window.addEventListener("pointermove", onMove);
    window.addEventListener("pointerup", onUp);
    e.preventDefault();
  };

  return (
    <>
      <header>
        <strong>Diaschau bearbeiten</strong> <span>{p.collection.name}</span> {saving && <small>Speichern …</small>}
      </header>
      <div ref={gridRef} className={`slideshow-split-grid show-columns-${split}`}
        style={{ gridTemplateColumns: `minmax(0, ${split}fr) 9px minmax(0, ${5 - split}fr)` }}>
        <div className="slideshow-show-column">
          <h3>{`Bilder ${pictures.length} • Tondateien ${audio.length} • Auswahl ${candidates.filter((a) => !isAudioAsset(a)).length}`}</h3>
          <div ref={showGridRef} className="slideshow-show-grid" onPointerDown={(e) => e.target === e.currentTarget && setSide("show")}>
            {show.map((a, i) => card(a, "show", i + 1))}
          </div>
        </div>
        <div className="slideshow-splitter" role="separator" aria-orientation="vertical" onPointerDown={splitterDrag} />
        <div className="slideshow-available-column">
          <h3>
            Kandidaten
            <span className="sort-picker" title="Sortierung" onMouseLeave={() => setSortOpen(false)}>
              <button type="button" onClick={() => setSortOpen((o) => !o)}>{sort === "collection" ? "Sammlung" : "Name"}</button>
              {sortOpen && (
                <span className="sort-picker-menu">
                  <button type="button" onClick={() => (setSort("collection"), setSortOpen(false))}>Sammlung</button>
                  <button type="button" onClick={() => (setSort("name"), setSortOpen(false))}>Name</button>
                </span>
              )}
            </span>
            <button type="button" title={descending ? "Absteigend sortiert – Richtung umkehren" : "Aufsteigend sortiert – Richtung umkehren"}
              aria-label={descending ? "Absteigend sortiert – Richtung umkehren" : "Aufsteigend sortiert – Richtung umkehren"}
              onClick={() => setDescending((x) => !x)}>{descending ? "▼" : "▲"}</button>
          </h3>
          <div ref={availableRef} className="slideshow-available-grid" onPointerDown={(e) => e.target === e.currentTarget && setSide("available")}>
            {candidates.map((a) => card(a, "available", null))}
          </div>
        </div>
      </div>
      {m && (
        <div className="grid-context-menu slideshow-context-menu" role="menu"
          style={{ position: "fixed", left: m.x, ...(m.up ? { bottom: m.y, top: "auto" } : { top: m.y, bottom: "auto" }) }}>
          {entry("Öffnen", () => p.onOpen(m.asset, m.side === "show" ? pictures : null))}
          {entry("Kopieren", () => void api.copyAssetFile(m.asset.id).catch(fail))}
          {entry("Im Dateimanager anzeigen", () => void api.revealAssetInFinder(m.asset.id).catch(fail))}
          {entry("Vorschau aktualisieren", () => void api.refreshAssetPreview(m.asset.id).catch(fail))}
          {entry("Name kopieren", () => copy(m.asset.filename.replace(/\.[^.]*$/, "")))}
          {entry("Dateiname kopieren", () => copy(m.asset.filename))}
          {entry("Pfad kopieren", () => copy(m.asset.path))}
          {entry("Umbenennen …", () => p.rename(m.asset))}
          {entry("Namensvarianten suchen", () => p.nameVariants(m.asset))}
          {!isAudioAsset(m.asset) && (
            <>
              {entry("Ähnliche Bilder finden", () => p.findSimilar(m.asset))}
              {entry("Topaz 2× hochskalieren …", () => p.topaz(m.asset))}
              {entry("Normal Maps N5 · N10 · N20", () => p.normalMaps(m.asset))}
              {entry("Specular Map", () => p.specularMap(m.asset))}
            </>
          )}
          {m.side === "show"
            ? entry("Aus Diaschau entfernen", () => remove(removeTargets(m.asset)), `${mod}→`)
            : entry("In Diaschau aufnehmen", () => addMarked(m.asset), `${mod}←`)}
          {entry("Auswahl aufheben", () => (m.side === "show" ? setMarkedShow : setMarkedCand)(new Set()))}
        </div>
      )}
    </>
  );
});
