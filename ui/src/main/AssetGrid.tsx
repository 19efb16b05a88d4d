// The virtualised asset grid: only rows near the visible area exist; assets arrive in pages of
// 200, thumbnails through the shared cache and fetch queue.
import { memo, useEffect, useLayoutEffect, useMemo, useReducer, useRef, useState } from "react";
import { api } from "../api/client";
import { dragStarted, draggedIds } from "../app/dragTargets";
import type { AssetScope } from "../api/types";
import {
  audioAnalysisTitle, centredScrollTop, dateLabel, detailLine, folderLabel, gridGeometry, hoverInfoPlace, matchesAspect, mediaTypeOf, pagesOf, scrollToShow,
  tagsLabel, visibleWindow, type GridAsset, type MediaType,
} from "../app/grid";
import { PageLoader } from "../app/pageLoader";
import { nameParts } from "../app/format";
import { disarmClickGuard, GridContextMenu, swallowedClick, type GridMenuActions, type GridMenuRequest } from "./GridContextMenu";
import { fetchQueue, generatingRetryMs, noPreview, thumbnailCache, type ThumbnailValue } from "../app/thumbnails";

export interface AssetGridProps {
  count: number;
  query: string;
  scope: AssetScope;
  sort: string;
  selection: number[];
  focusedIndex: number | null;
  reloadCounter: number;
  revealCounter: number;
  generating: boolean;
  zoom: number;
  display: "grid" | "list";
  listLabel: "filename" | "tags";
  highlightedTypes: MediaType[];
  highlightedAspects: string[];
  /** Panorama sources of the current asset, marked on their cards. */
  panoramaSources?: number[] | null;
  initialScrollTop: number;
  onSelect: (id: number, index: number, mode: "toggle" | "range") => void;
  onFocusIndex: (index: number, asset: GridAsset | null) => void;
  onOpen: (asset: GridAsset, index: number) => void;
  onScrollMemory: (top: number) => void;
  onNotice?: (text: string) => void;
  openWithApps?: string[];
  watchOutputs?: (app: string) => boolean;
  collectionId?: number | null;
  menuActions?: GridMenuActions;
  /** Asset drag: every move after the threshold, the release, and a cancel. */
  onDrag?: (ids: number[], x: number, y: number) => void;
  onDrop?: (ids: number[], x: number, y: number) => void;
  onDragCancel?: () => void;
  reorderTarget?: { assetId: number; after: boolean } | null;
  externalDropActive?: boolean;
  /** Assets whose thumbnail failed, with the stored failure text. */
  previewFailureTexts?: Record<number, string>;
  /** Assets a missing-files search found gone. */
  knownMissing?: number[];
  /** The list player's track and whether it plays; tracks that failed to play. */
  audio?: { currentId: number | null; playing: boolean; failed: number[] };
  onToggleAudio?: (asset: GridAsset, index: number) => void;
}

export const editorBadgePollMs = 5000;
// Longer than any desktop's double-click time, shorter than two deliberate clicks.
const doubleClickMs = 800;
const editorBadgeTitle = "Editor-Analysedaten vollständig lokal verfügbar";

function Thumbnail({ asset, reloadCounter, generating, failure }: { asset: GridAsset; reloadCounter: number; generating: boolean; failure?: string }) {
  const [value, setValue] = useState<ThumbnailValue | undefined>(() => thumbnailCache.get(asset.id));
  const seenReload = useRef(reloadCounter);
  const [retry, bumpRetry] = useReducer((n: number) => n + 1, 0);
  useEffect(() => {
    let alive = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    if (seenReload.current !== reloadCounter) {
      seenReload.current = reloadCounter;
      thumbnailCache.forget(asset.id);
    }
    const cached = thumbnailCache.get(asset.id);
    if (typeof cached === "string" || (cached === noPreview && !generating)) {
      setValue(cached);
      return;
    }
    if (cached !== undefined) setValue(cached);
    fetchQueue
      .add(() => api.thumbnailData(asset.id), () => alive)
      .then(
        (url) => {
          if (!alive) return;
          const v: ThumbnailValue = url ?? noPreview;
          if (v !== noPreview || !generating) thumbnailCache.set(asset.id, v);
          setValue(v);
          // While the pass runs, a missing picture may appear any moment.
          if (v === noPreview && generating) timer = setTimeout(bumpRetry, generatingRetryMs);
        },
        () => alive && setValue(noPreview),
      );
    return () => {
      alive = false;
      clearTimeout(timer);
    };
  }, [asset.id, reloadCounter, generating, retry]);
  if (value === undefined) return <div className="thumbnail placeholder pulse" />;
  if (value === noPreview) {
    return mediaTypeOf(asset.extension) === "audio" ? (
      <div className="audio-thumbnail">
        <span>♫</span>
        <small>Audio</small>
      </div>
    ) : failure !== undefined ? (
      // Only a recorded failure (what the status bar counts) says so; an empty file is not one.
      <div className="thumbnail placeholder preview-failed" title={failure ? `Vorschaufehler: ${failure}` : "Vorschaufehler"}>Keine Vorschau</div>
    ) : (
      // Still to come, or nothing to show: a calm block, not the words of a broken file.
      <div className="thumbnail placeholder preview-waiting" title={generating ? "Vorschau wird erstellt" : "Noch keine Vorschau"} />
    );
  }
  return <img className="thumbnail" src={value} alt={asset.filename} loading="lazy" draggable={false} />;
}

/** A list row's marks of the two audio analyses, each filled once its analysis exists. */
// The head of a cut name gives way to its end as wide as that end is drawn: a fixed allowance
// in characters fits wide letters in no font, and the web views draw the same end a few pixels
// apart; an end that overflows is replaced by the name's ellipsis as a whole. The sizes come
// after layout, before paint.
const tailWidths =
  typeof ResizeObserver === "undefined"
    ? null
    : new ResizeObserver((entries) => {
        for (const e of entries) {
          const head = e.target.previousElementSibling as HTMLElement | null;
          const width = e.borderBoxSize?.[0]?.inlineSize ?? e.contentRect.width;
          if (head && width > 0) head.style.maxWidth = `calc(100% - ${Math.ceil(width)}px)`;
        }
      });

/** The name in one line; when it does not fit, the cut falls before the end that tells derived files apart. */
function FileName({ name, title }: { name: string; title: string }) {
  const [head, tail] = nameParts(name);
  const tailRef = useRef<HTMLSpanElement>(null);
  useLayoutEffect(() => {
    const t = tailRef.current;
    if (!head || !t || !tailWidths) return;
    tailWidths.observe(t);
    return () => tailWidths.unobserve(t);
  }, [head]);
  return (
    <span className="asset-name" title={title}>
      {head && <span className="asset-name-head">{head}</span>}
      <span className="asset-name-tail" ref={tailRef}>{tail}</span>
    </span>
  );
}

function AudioAnalysisMarks({ asset }: { asset: GridAsset }) {
  const title = audioAnalysisTitle(asset) ?? undefined;
  return (
    <span className="audio-analysis-badges" title={title} aria-label={title}>
      <span className={asset.silence_analyzed ? "silence analyzed" : "silence"} />
      <span className={asset.loudness_analyzed ? "loudness analyzed" : "loudness"} />
    </span>
  );
}

interface CardHandlers {
  pointerDown: (e: React.PointerEvent<HTMLDivElement>, a: GridAsset) => void;
  click: (e: React.MouseEvent, a: GridAsset, i: number) => void;
  open: (e: React.MouseEvent, a: GridAsset, i: number) => void;
  pointerEnter: (e: React.PointerEvent, i: number) => void;
  pointerLeave: () => void;
  contextMenu: (e: React.MouseEvent, a: GridAsset, i: number) => void;
  keyDown: (e: React.KeyboardEvent, a: GridAsset, i: number) => void;
  select: (e: React.MouseEvent, a: GridAsset, i: number) => void;
  toggleAudio: (e: React.MouseEvent, a: GridAsset, i: number) => void;
}

interface AssetCardProps {
  asset: GridAsset;
  index: number;
  columns: number;
  rowHeight: number;
  thumbHeight: number;
  list: boolean;
  listLabel: "filename" | "tags";
  selected: boolean;
  focused: boolean;
  aspect: boolean;
  byType: boolean;
  missing: boolean;
  audioCurrent: boolean;
  audioPlaying: boolean;
  panoramaSource: boolean;
  reorder: "before" | "after" | null;
  badge: boolean;
  reloadCounter: number;
  generating: boolean;
  failure: string | undefined;
  h: CardHandlers;
}

const AssetCard = memo(function AssetCard(c: AssetCardProps) {
  const { asset: a, index: i, list, h } = c;
  const type = mediaTypeOf(a.extension);
  const style = {
    left: `${(100 / c.columns) * (i % c.columns)}%`,
    top: Math.floor(i / c.columns) * c.rowHeight,
    width: `${100 / c.columns}%`,
    height: c.rowHeight,
    "--thumb-height": `${c.thumbHeight}px`,
  } as React.CSSProperties;
  const classes = ["asset-card"];
  if (list) classes.push("list-mode");
  if (c.selected) classes.push("selected");
  if (c.aspect || c.byType) classes.push("aspect-highlight");
  if (c.missing) classes.push("missing-asset");
  if (c.audioCurrent) classes.push("audio-current");
  if (c.audioPlaying) classes.push("audio-playing");
  if (c.panoramaSource) classes.push("panorama-source");
  if (c.focused) classes.push("focused");
  if (c.reorder) classes.push("reorder-target", c.reorder);
  return (
    <div className={classes.join(" ")} style={style} data-index={i} data-asset-id={a.id} role="gridcell" tabIndex={-1}
      aria-description={c.aspect ? "Seitenverhältnis markiert" : c.byType ? "Dateiart markiert" : undefined}
      onPointerDown={(e) => h.pointerDown(e, a)}
      onClick={(e) => h.click(e, a, i)}
      onDoubleClick={(e) => h.open(e, a, i)}
      onPointerEnter={(e) => h.pointerEnter(e, i)}
      onPointerLeave={h.pointerLeave}
      onContextMenu={(e) => h.contextMenu(e, a, i)}
      onKeyDown={(e) => h.keyDown(e, a, i)}>
      {(c.aspect || c.byType) && <span className="filter-highlight-marker" />}
      <button type="button" className="selection-toggle" tabIndex={c.focused ? 0 : -1} title={c.selected ? "Aus Auswahl entfernen" : "Zur Auswahl hinzufügen"}
        aria-label={c.selected ? `${a.filename} aus Auswahl entfernen` : `${a.filename} auswählen`}
        onClick={(e) => h.select(e, a, i)}
        onDoubleClick={(e) => e.stopPropagation()}>
        {c.selected ? "↘" : ""}
      </button>
      {type === "audio" ? (
        <div className="audio-cover-thumbnail">
          <Thumbnail asset={a} reloadCounter={c.reloadCounter} generating={c.generating} />
          <button type="button" className="audio-play-toggle" tabIndex={-1} title={c.audioPlaying ? "Anhalten" : "Abspielen"}
            aria-label={c.audioPlaying ? `${a.filename} anhalten` : `${a.filename} abspielen`}
            onClick={(e) => h.toggleAudio(e, a, i)}
            onDoubleClick={(e) => e.stopPropagation()}>
            {c.audioPlaying ? "❚❚" : "▶"}
          </button>
        </div>
      ) : (
        <Thumbnail asset={a} reloadCounter={c.reloadCounter} generating={c.generating} failure={c.failure} />
      )}
      {list && <span className="asset-hover-location">{folderLabel(a.path)}</span>}
      {list && c.listLabel === "tags" && type === "audio" ? (
        <span className="asset-name" title={a.path}>{tagsLabel(a)}</span>
      ) : (
        <FileName name={a.filename} title={a.path} />
      )}
      <span className="asset-detail">{detailLine(a)}</span>
      {(a.rating ?? 0) > 0 && (
        <span className={list ? "list-rating" : "card-rating"} aria-label={`${a.rating} von 5 Sternen`}>
          {"★".repeat(a.rating ?? 0)}
        </span>
      )}
      {list && <span className="asset-list-date">{dateLabel(a)}</span>}
      {c.badge && (
        <span className="audio-analysis-badges" title={editorBadgeTitle} aria-label={editorBadgeTitle}>
          <span className="video analyzed" />
        </span>
      )}
      {list && type === "audio" && <AudioAnalysisMarks asset={a} />}
    </div>
  );
});

export function AssetGrid(p: AssetGridProps) {
  const viewport = useRef<HTMLDivElement>(null);
  const [size, setSize] = useState({ width: 800, height: 600 });
  const [scrollTop, setScrollTop] = useState(Math.max(0, p.initialScrollTop));
  // The scroll position as the last scroll event or own scroll left it: reading scrollTop after a
  // change of the page would lay the whole page out in the middle of a key press.
  const scrollPos = useRef(Math.max(0, p.initialScrollTop));
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const list = p.display === "list";
  const g = gridGeometry(p.count, size.width, p.zoom, list);
  const argsRef = useRef(p);
  argsRef.current = p;
  const loader = useMemo(
    () =>
      new PageLoader<GridAsset>(
        (offset, limit) => {
          const { query, scope, sort } = argsRef.current;
          return api.listAssets(offset, limit, query, scope, sort);
        },
        () => redraw(),
      ),
    [],
  );

  useLayoutEffect(() => {
    const el = viewport.current;
    if (!el) return;
    const measure = () => setSize({ width: el.clientWidth || 800, height: el.clientHeight || 600 });
    measure();
    const observer = typeof ResizeObserver !== "undefined" ? new ResizeObserver(measure) : null;
    observer?.observe(el);
    window.addEventListener("resize", measure);
    if (p.initialScrollTop > 0) el.scrollTop = p.initialScrollTop;
    scrollPos.current = el.scrollTop;
    return () => {
      observer?.disconnect();
      window.removeEventListener("resize", measure);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const firstReload = useRef(p.reloadCounter);
  useEffect(() => {
    if (firstReload.current === p.reloadCounter) return;
    firstReload.current = p.reloadCounter;
    loader.reload();
  }, [loader, p.reloadCounter]);

  const win = visibleWindow(g, p.count, scrollTop, size.height);
  useEffect(() => {
    if (p.count > 0) loader.request(pagesOf(win.first, win.end));
  });

  // Content that shrank below the scroll position pulls the view back.
  useEffect(() => {
    const max = Math.max(0, g.contentHeight - size.height);
    if (viewport.current && scrollTop > max) {
      viewport.current.scrollTop = max;
      scrollPos.current = viewport.current.scrollTop;
    }
  }, [g.contentHeight, size.height, scrollTop]);

  // Scrolls the grid makes itself to show the focused card; such a scroll keeps an open menu
  // (a right click on a half-hidden card focuses it and opens its menu).
  const ownScroll = useRef<number | null>(null);
  const scrollOwn = (el: HTMLElement, top: number) => {
    el.scrollTop = top;
    ownScroll.current = el.scrollTop;
    scrollPos.current = ownScroll.current;
  };

  // The focused row is kept in view; a new reveal counter centres it.
  const lastFocus = useRef<{ index: number | null; reveal: number }>({ index: null, reveal: p.revealCounter });
  useEffect(() => {
    const el = viewport.current;
    const index = p.focusedIndex;
    const prev = lastFocus.current;
    lastFocus.current = { index, reveal: p.revealCounter };
    if (!el || index === null || index < 0 || index >= p.count) return;
    if (prev.index === index && prev.reveal === p.revealCounter) return;
    const rowTop = Math.floor(index / g.columns) * g.rowHeight;
    if (prev.reveal !== p.revealCounter) el.scrollTo({ top: centredScrollTop(rowTop, g.rowHeight, size.height), behavior: "smooth" });
    else {
      const to = scrollToShow(rowTop, g.rowHeight, scrollPos.current, size.height);
      if (to !== null) scrollOwn(el, to);
    }
  }, [p.focusedIndex, p.revealCounter, p.count, g.columns, g.rowHeight, size.height]);

  // Drag: pressed (pointer captured by the card, ids remembered) → dragging after 7 px; the
  // captured card's pointer events bubble to the viewport's handlers.
  const drag = useRef<{ ids: number[]; x: number; y: number; pointerId: number; card: Element; dragging: boolean } | null>(null);
  const swallowNextClick = useRef(false);
  const firstClick = useRef<{ a: GridAsset; i: number; at: number } | null>(null);
  const endDrag = () => {
    const d = drag.current;
    drag.current = null;
    if (d && d.card.hasPointerCapture?.(d.pointerId)) d.card.releasePointerCapture(d.pointerId);
  };
  const onPointerMove = (e: React.PointerEvent) => {
    const d = drag.current;
    if (!d) return;
    // A release that never reached the grid (the card left the window meanwhile) ends the drag.
    if (e.buttons === 0) return onPointerCancel();
    if (!d.dragging && !dragStarted(d.x, d.y, e.clientX, e.clientY)) return;
    d.dragging = true;
    p.onDrag?.(d.ids, e.clientX, e.clientY);
  };
  const onPointerUp = (e: React.PointerEvent) => {
    const d = drag.current;
    if (!d) return;
    endDrag();
    if (!d.dragging) return;
    swallowNextClick.current = true;
    p.onDrop?.(d.ids, e.clientX, e.clientY);
  };
  const onPointerCancel = () => {
    if (!drag.current) return;
    endDrag();
    p.onDragCancel?.();
  };

  // Editor-data badges of the videos in the window: asked at once and every 5 s, one request at a time.
  const [badges, setBadges] = useState<ReadonlySet<number>>(() => new Set());
  const badgeRequest = useRef<{ open: boolean; waiting: (() => void) | null }>({ open: false, waiting: null });
  const videoIds: number[] = [];
  for (let i = win.first; i < win.end; i++) {
    const a = loader.item(i);
    if (a && mediaTypeOf(a.extension) === "video") videoIds.push(a.id);
  }
  const videoKey = videoIds.join(",");
  useEffect(() => {
    const ids = videoKey === "" ? [] : videoKey.split(",").map(Number);
    if (ids.length === 0) {
      setBadges(new Set());
      return;
    }
    let alive = true;
    const req = badgeRequest.current;
    const ask = () => {
      if (!alive) return;
      if (req.open) {
        req.waiting = ask;
        return;
      }
      req.open = true;
      api.editorDataAvailability(ids).then(
        (ready) => alive && setBadges(new Set(Array.isArray(ready) ? ready : [])),
        () => alive && setBadges(new Set()),
      ).finally(() => {
        req.open = false;
        const next = req.waiting;
        req.waiting = null;
        next?.();
      });
    };
    ask();
    const t = setInterval(ask, editorBadgePollMs);
    return () => {
      alive = false;
      if (req.waiting === ask) req.waiting = null;
      clearInterval(t);
    };
  }, [videoKey, p.reloadCounter]);

  const [menu, setMenu] = useState<GridMenuRequest | null>(null);
  const [shield, setShield] = useState<DOMRect | null>(null);
  useEffect(() => {
    if (!menu) return;
    // The grid's own scrolling is judged by its scroll handler.
    const close = (e: Event) => e.target !== viewport.current && setMenu(null);
    window.addEventListener("scroll", close, true);
    return () => window.removeEventListener("scroll", close, true);
  }, [menu]);

  // Hover info: the command key held over a card (outside list mode).
  const commandKey = navigator.userAgent.includes("Macintosh") ? "Meta" : "Control";
  const pointed = useRef<number | null>(null);
  const [hover, setHover] = useState<number | null>(null);
  const [hoverPlace, setHoverPlace] = useState<{ left: number; top: number; maxWidth: number } | null>(null);
  const hoverBox = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (list) return;
    const down = (e: KeyboardEvent) => {
      if (e.key === commandKey) {
        if (pointed.current !== null) setHover(pointed.current);
      } else setHover(null);
    };
    const up = (e: KeyboardEvent) => e.key === commandKey && setHover(null);
    const off = () => setHover(null);
    window.addEventListener("keydown", down);
    window.addEventListener("keyup", up);
    window.addEventListener("blur", off);
    window.addEventListener("resize", off);
    return () => {
      window.removeEventListener("keydown", down);
      window.removeEventListener("keyup", up);
      window.removeEventListener("blur", off);
      window.removeEventListener("resize", off);
    };
  }, [list, commandKey]);
  useLayoutEffect(() => {
    setHoverPlace(null);
    if (hover === null) return;
    const card = viewport.current?.querySelector<HTMLElement>(`.asset-card[data-index="${hover}"]`);
    const box = hoverBox.current;
    if (!card || !box || !viewport.current) return;
    const c = card.getBoundingClientRect();
    const thumb = card.querySelector(".thumbnail, .audio-thumbnail")?.getBoundingClientRect() ?? null;
    const name = card.querySelector(".asset-name")?.getBoundingClientRect();
    const b = box.getBoundingClientRect();
    setHoverPlace(hoverInfoPlace(c, thumb ? thumb.bottom : null, name ? name.top : c.bottom, viewport.current.getBoundingClientRect(), b.width, b.height));
  }, [hover]);

  const frame = useRef(0);
  const reported = useRef(scrollTop);
  const onScroll = () => {
    const el = viewport.current;
    if (el) scrollPos.current = el.scrollTop;
    const own = el !== null && ownScroll.current !== null && Math.abs(scrollPos.current - ownScroll.current) <= 1;
    ownScroll.current = null;
    if (!own) setMenu(null);
    setHover(null);
    if (frame.current) return;
    frame.current = requestAnimationFrame(() => {
      frame.current = 0;
      // The position the scroll event read: reading it again here would lay out what the frame changed since.
      const top = Math.round(scrollPos.current);
      setScrollTop(top);
      if (Math.abs(top - reported.current) > g.rowHeight) {
        reported.current = top;
        p.onScrollMemory(top);
      }
    });
  };

  const move = (index: number) => {
    const clamped = Math.max(0, Math.min(p.count - 1, index));
    const el = viewport.current;
    if (el) {
      const to = scrollToShow(Math.floor(clamped / g.columns) * g.rowHeight, g.rowHeight, scrollPos.current, size.height);
      if (to !== null) scrollOwn(el, to);
      // Arrows pressed on a card's toggle move on from the grid itself.
      if (el !== document.activeElement && el.contains(document.activeElement)) el.focus({ preventScroll: true });
    }
    p.onFocusIndex(clamped, loader.item(clamped) ?? null);
  };
  const onKeyDown = (e: React.KeyboardEvent) => {
    if (e.ctrlKey || e.metaKey || e.altKey || p.count === 0) return;
    const from = p.focusedIndex ?? 0;
    const step = { ArrowLeft: -1, ArrowRight: 1, ArrowUp: -g.columns, ArrowDown: g.columns }[e.key];
    if (step !== undefined) {
      e.preventDefault();
      e.stopPropagation();
      move(from + step);
    } else if (e.key === "Enter" && e.target === viewport.current) {
      const a = loader.item(p.focusedIndex ?? 0);
      if (a) p.onOpen(a, p.focusedIndex ?? 0);
    }
  };

  // Handlers of every card, fixed for the grid's life: they read the latest props, so a card
  // re-renders only when its own asset or marks change (a focus step touches two cards).
  const cardHandlers = useMemo<CardHandlers>(() => {
    const focus = (a: GridAsset, i: number) => {
      viewport.current?.focus({ preventScroll: true });
      argsRef.current.onFocusIndex(i, a);
    };
    return {
      pointerDown: (e, a) => {
        swallowNextClick.current = false;
        if (e.button !== 0 || (e.target as Element).closest("button")) return;
        e.currentTarget.setPointerCapture?.(e.pointerId);
        drag.current = { ids: draggedIds(a.id, argsRef.current.selection), x: e.clientX, y: e.clientY, pointerId: e.pointerId, card: e.currentTarget, dragging: false };
      },
      click: (e, a, i) => {
        if (e.detail <= 1) firstClick.current = null;
        if (swallowNextClick.current) {
          swallowNextClick.current = false;
          return;
        }
        if (swallowedClick(e.clientX, e.clientY)) return;
        if (e.detail <= 1) firstClick.current = { a, i, at: e.timeStamp };
        focus(a, i);
      },
      // A double click opens the card its first click landed on, even when the grid moved under
      // the pointer before the second (a reveal's smooth scroll after a filter change).
      open: (e, a, i) => {
        const first = firstClick.current;
        firstClick.current = null;
        if (first && e.timeStamp - first.at <= doubleClickMs) argsRef.current.onOpen(first.a, first.i);
        else argsRef.current.onOpen(a, i);
      },
      pointerEnter: (e, i) => {
        pointed.current = i;
        if (argsRef.current.display !== "list" && (commandKey === "Meta" ? e.metaKey : e.ctrlKey)) setHover(i);
      },
      pointerLeave: () => {
        pointed.current = null;
        setHover(null);
      },
      contextMenu: (e, a, i) => {
        e.preventDefault();
        if (drag.current) {
          endDrag();
          argsRef.current.onDragCancel?.();
        }
        focus(a, i);
        // The shield and guard of the menu before belong to it, not to this one.
        setShield(null);
        disarmClickGuard();
        setMenu({ asset: a, index: i, x: e.clientX, y: e.clientY });
      },
      keyDown: (e, a, i) => {
        // Keys on the card's own buttons are theirs.
        if (e.target !== e.currentTarget) return;
        if (e.key === "Enter") argsRef.current.onOpen(a, i);
        else if (e.key === " ") {
          e.preventDefault();
          argsRef.current.onFocusIndex(i, a);
        }
      },
      select: (e, a, i) => {
        e.stopPropagation();
        argsRef.current.onSelect(a.id, i, e.shiftKey ? "range" : "toggle");
      },
      toggleAudio: (e, a, i) => {
        e.stopPropagation();
        argsRef.current.onToggleAudio?.(a, i);
      },
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // The set follows the selection, not every render: a selection of 100,000 ids is costly to rebuild.
  const selected = useMemo(() => new Set(p.selection), [p.selection]);
  const cards = [];
  for (let i = win.first; i < win.end; i++) {
    const a = loader.item(i);
    if (!a) {
      const row = Math.floor(i / g.columns);
      const col = i % g.columns;
      const style = {
        left: `${(100 / g.columns) * col}%`,
        top: row * g.rowHeight,
        width: `${100 / g.columns}%`,
        height: g.rowHeight,
        "--thumb-height": `${g.thumbHeight}px`,
      } as React.CSSProperties;
      cards.push(<div key={`empty-${i}`} className="asset-card loading" style={style}><div className="thumbnail placeholder pulse" /></div>);
      continue;
    }
    const type = mediaTypeOf(a.extension);
    cards.push(
      <AssetCard key={a.id} asset={a} index={i} columns={g.columns} rowHeight={g.rowHeight} thumbHeight={g.thumbHeight} list={list}
        listLabel={p.listLabel} selected={selected.has(a.id)} focused={p.focusedIndex === i}
        aspect={p.highlightedAspects.some((r) => matchesAspect(a, r))} byType={p.highlightedTypes.includes(type)}
        missing={Boolean(a.is_missing || p.knownMissing?.includes(a.id) || p.audio?.failed.includes(a.id))}
        audioCurrent={p.audio?.currentId === a.id} audioPlaying={p.audio?.currentId === a.id && p.audio.playing}
        panoramaSource={p.panoramaSources?.includes(a.id) ?? false}
        reorder={p.reorderTarget?.assetId === a.id ? (p.reorderTarget.after ? "after" : "before") : null}
        badge={type === "video" && badges.has(a.id)} reloadCounter={p.reloadCounter} generating={p.generating}
        failure={p.previewFailureTexts?.[a.id]} h={cardHandlers} />,
    );
  }

  return (
    <div ref={viewport} className={`grid-viewport${p.externalDropActive ? " external-drop-target" : ""}`} tabIndex={0} role="grid"
      aria-rowcount={g.rows} onScroll={onScroll} onKeyDown={onKeyDown}
      onPointerMove={onPointerMove} onPointerUp={onPointerUp} onPointerCancel={onPointerCancel}>
      <div className="grid-spacer" style={{ height: g.contentHeight, position: "relative" }}>
        {cards}
      </div>
      {hover !== null && hover >= win.first && hover < win.end && loader.item(hover) && (() => {
        const a = loader.item(hover)!;
        return (
          <div ref={hoverBox} className="grid-hover-info" role="tooltip"
            style={{ position: "fixed", left: hoverPlace?.left ?? 0, top: hoverPlace?.top ?? 0, maxWidth: hoverPlace?.maxWidth, visibility: hoverPlace ? "visible" : "hidden" }}>
            <div>Ordner: {folderLabel(a.path)}</div>
            <div>{a.captured_at != null ? "Aufnahme: " : "Geändert: "}{dateLabel(a)}</div>
          </div>
        );
      })()}
      {menu && (
        <GridContextMenu {...menu} key={`${menu.asset.id}|${menu.x}|${menu.y}`} selection={p.selection}
          collectionId={p.collectionId ?? null} openWithApps={p.openWithApps ?? []} watchOutputs={p.watchOutputs ?? (() => true)}
          onNotice={(text) => p.onNotice?.(text)} actions={p.menuActions}
          onClose={(rect) => {
            setMenu(null);
            setShield(rect);
          }} />
      )}
      {shield && (
        <div className="grid-context-click-shield"
          style={{ position: "fixed", left: shield.left, top: shield.top, width: shield.width, height: shield.height, zIndex: 262 }}
          onPointerDown={(e) => {
            setShield(null);
            // Only the primary press is swallowed; a right press goes through to the card beneath,
            // whose menu then opens.
            if (e.button !== 0) {
              e.currentTarget.style.pointerEvents = "none";
              return;
            }
            e.preventDefault();
            e.stopPropagation();
          }}
          onClick={(e) => e.stopPropagation()} />
      )}
    </div>
  );
}
