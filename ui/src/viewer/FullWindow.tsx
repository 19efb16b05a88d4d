// The full window: the main view's list one asset at a time on a whole screen. It learns the view
// from its address, runs most actions itself and hands the position back when it closes.
import { useEffect, useMemo, useRef, useState } from "react";
import { api, errorText } from "../api/client";
import { isTextField } from "../app/keys";
import { paletteProperties, readPalette } from "../app/palette";
import { readJson, readNumber, safeStorage } from "../app/settings";
import { thumbnailCache } from "../app/thumbnails";
import { MessageDialog } from "../widgets/Dialogs";
import { useMediaBase } from "../widgets/mediaBase";
import { emit, listen, windowCall } from "../shell/core";
import { FrameStepper, useFrameStepKeys } from "../widgets/frameStepper";
import { fullWindowKeyAction } from "./fullWindowKeys";
import { FullWindowMenu, TrashQuestion } from "./FullWindowMenu";
import { parseFullWindowUrl } from "./fullWindowUrl";
import { assetMediaUrl, findVideo, isAiff, isOwnAddress, isUnshownVideo, mediaKind, mpgText, playableUrl, tellPlayedDirectly, type ViewerAsset } from "./media";
import { SnapshotOverlays, useSnapshots } from "./useSnapshots";
import { loadMedia, mediaLoadPlan } from "./mediaLoad";
import { imageFailedText, videoFailedText } from "./Viewer";
import { watchPlayback } from "./playbackWatch";
import { followShownFrames } from "./snapshots";
import { usePan } from "./usePan";
import { viewerZoom } from "./viewerKeys";
import "./viewer.css";
import { SharedAudioControls } from "../player/PlayerControls";

const mac = typeof navigator !== "undefined" && navigator.userAgent.includes("Macintosh");
export const notLoadedText = "Bild konnte nicht geladen werden.";
/** A stalled load must not leave a hidden window behind. */
export const showAtLatestMs = 2000;
const activityMs = 1000;

function readOpenWithList(): string[] {
  const v = readJson(safeStorage(), "lumarko-open-with-apps");
  return Array.isArray(v) && v.every((x) => typeof x === "string" && x.trim() !== "") ? (v as string[]) : [];
}

export function FullWindow() {
  const base = useMediaBase();
  const params = useMemo(() => parseFullWindowUrl(window.location.search, safeStorage()), []);
  const seekSeconds = readNumber(safeStorage(), "lumarko-media-seek-seconds", 1, 3600) ?? 15;
  const [index, setIndex] = useState(params.index);
  const [count, setCount] = useState(params.count);
  const [asset, setAsset] = useState<ViewerAsset | null>(null);
  const [source, setSource] = useState("");
  const [cover, setCover] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [mpg, setMpg] = useState(false);
  const [zoom, setZoom] = useState(1);
  const [offset, setOffset] = useState({ x: 0, y: 0 });
  const pan = usePan(zoom, offset, setOffset);
  const [busy, setBusy] = useState<string | null>(null);
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const [trashAsk, setTrashAsk] = useState(false);
  const shown = useRef(false);
  const fallbackTried = useRef(false);
  const fps = useRef(25);
  const root = useRef<HTMLElement>(null);
  const video = useRef<HTMLVideoElement>(null);
  const audio = useRef<HTMLAudioElement>(null);
  const loadTicket = useRef(0);
  const current = useRef<ViewerAsset | null>(null);
  current.current = asset;
  const kind = asset ? mediaKind(asset) : "image";
  const media = () => (kind === "video" ? video.current : kind === "audio" ? audio.current : null);
  // The main window's list player plays the asset this window was opened for.
  const external = params.externalAudio && kind === "audio" && asset?.id === params.assetId;
  const [extState, setExtState] = useState({ currentTime: 0, duration: 0, playing: false });
  // The list player answers every action with its new state; a lost one shows as a state unchanged.
  const audioAction = (action: "toggle" | "seek" | "set-time", value?: number) =>
    // A lost action shows as a state unchanged.
    void emit("full-window-audio-action", value === undefined ? { action } : { action, value }).catch(() => {});
  const listPage = (offset: number, limit: number) =>
    api.listAssets(offset, limit, params.query, params.scope, params.sortOrder) as Promise<ViewerAsset[]>;

  const showWindow = () => {
    if (shown.current) return;
    shown.current = true;
    // A window that cannot be shown or focused has nowhere to say so; the steps after it still run.
    const focus = () => {
      // Focus is a courtesy: the window shows either way.
      void windowCall("full", "set_focus").catch(() => {});
      window.focus();
      root.current?.focus({ preventScroll: true });
    };
    // A window that did not show still gets focus and its start below.
    void windowCall("full", "show").catch(() => {}).then(() => {
      if (gone.current) return;
      focus();
      later.current.push(setTimeout(focus, 120), setTimeout(() => void media()?.play().catch(() => {}), 140)); // a refused start: the player shows it
    });
  };
  const gone = useRef(false);
  const later = useRef<ReturnType<typeof setTimeout>[]>([]);

  // A saved frame is announced to the other windows instead of reloading a view; the messages go
  // to the notice only.
  const snaps = useSnapshots({
    save: (a) => api.saveVideoFrame(a.id, a.imageBase64, a.snapshotFormat, a.frameNumber, a.time, a.jpegQuality),
    saved: () => emit("catalog-changed", null),
  });
  const { notice, setNotice, queueSize } = snaps;

  const stepper = useMemo(
    () =>
      new FrameStepper({
        position: () => video.current?.currentTime ?? 0,
        lookup: (time, direction) => api.videoStepTime(current.current?.id, time, direction),
        apply: (t) => {
          if (!video.current) return;
          video.current.pause();
          video.current.currentTime = t;
        },
        fail: (e) => setNotice({ text: errorText(e), error: true }),
      }),
    [setNotice],
  );

  // Start: editor activity reported busy for the whole life of the window.
  useEffect(() => {
    // Only a hint that pauses background preparation; the next beat repeats it.
    const busyNow = () => void api.editorPreparationActivity(true).catch(() => {});
    busyNow();
    const t = setInterval(busyNow, activityMs);
    const end = () => void api.editorPreparationActivity(false).catch(() => {}); // the core ages out a busy report
    window.addEventListener("pagehide", end);
    document.addEventListener("play", busyNow, true);
    document.addEventListener("pause", busyNow, true);
    const latest = setTimeout(showWindow, showAtLatestMs);
    const timers = later.current;
    return () => {
      gone.current = true;
      timers.forEach(clearTimeout);
      clearInterval(t);
      clearTimeout(latest);
      window.removeEventListener("pagehide", end);
      document.removeEventListener("play", busyNow, true);
      document.removeEventListener("pause", busyNow, true);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // The index the shown asset belongs to; a close while the next one loads hands back the index alone.
  const assetIndex = useRef(-1);
  const applyAsset = (a: ViewerAsset, at: number) => {
    assetIndex.current = at;
    fallbackTried.current = false;
    setError(null);
    setOffset({ x: 0, y: 0 });
    setAsset(a);
    setCover(null);
    if (isUnshownVideo(a)) {
      setMpg(true);
      showWindow();
      return;
    }
    const ticket = loadTicket.current;
    setSource(isAiff(a) ? "" : assetMediaUrl(base, a));
    const k = mediaKind(a);
    const live = () => ticket === loadTicket.current;
    if (k === "video") fps.current = 25;
    loadMedia(mediaLoadPlan(a, false), {
      playable: () => playableUrl(base, a),
      cover: () => api.thumbnailData(a.id),
      frameRate: () => api.videoFrameRate(a.id),
    }, {
      source: (u) => live() && setSource(u),
      // This window shows no preparing line: the first address stays until the copy is there.
      preparing: () => {},
      error: (text) => live() && (setError(text), showWindow()),
      cover: (c) => live() && setCover(c),
      frameRate: (r) => live() && (fps.current = r),
    });
    // The list player's track has no element here to report that it can play.
    if (k === "audio" && params.externalAudio && a.id === params.assetId) showWindow();
  };

  const load = async (i: number) => {
    const ticket = ++loadTicket.current;
    stepper.cancel();
    fallbackTried.current = false;
    setError(null);
    try {
      const items = (await listPage(i, 1)) ?? [];
      let a: ViewerAsset | null = items[0] ?? null;
      if (params.assetId !== null && i === params.index && a?.id !== params.assetId)
        a = ((await api.assetData(params.assetId)) as ViewerAsset | null) ?? null;
      if (ticket !== loadTicket.current) return;
      if (!a) {
        setAsset(null);
        setError(notLoadedText);
        showWindow();
        return;
      }
      applyAsset(a, i);
    } catch (e) {
      if (ticket !== loadTicket.current) return;
      setError(errorText(e));
      showWindow();
    }
  };
  useEffect(() => {
    void load(index);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [index]);

  const closeWindow = () => void windowCall("full", "close").catch((e) => setNotice({ text: errorText(e), error: true }));
  const close = async () => {
    const m = media();
    const payload = {
      index, assetId: asset && assetIndex.current === index ? asset.id : null, mediaTime: m ? m.currentTime : 0, mediaPlaying: m ? !m.paused && !m.ended : false,
      externalAudio: params.externalAudio,
    };
    // The window closes either way; the main window then keeps its viewer as it was.
    await emit("full-window-close", payload).catch(() => {});
    closeWindow();
  };
  const closeToGrid = async () => {
    await emit("full-window-close-grid", {}).catch(() => {}); // closes either way, as above
    closeWindow();
  };
  const mainAction = async (action: string) => {
    if (!asset) return;
    setMenu(null);
    await emit("full-window-action", { assetId: asset.id, action }).catch((e) => setNotice({ text: errorText(e), error: true }));
    if (action === "show-source-folder") closeWindow();
    else if (action === "crop") await close();
  };
  const changed = () =>
    void emit("catalog-changed", null).catch((e) => setNotice({ text: `Kataloganzeige konnte nicht aktualisiert werden: ${errorText(e)}`, error: true }));

  const go = (i: number) => {
    if (i < 0 || i >= count || i === index) return;
    setOffset({ x: 0, y: 0 });
    setIndex(i);
  };

  const reloadAfterRemoval = async () => {
    const ids = await api.listAssetIds(params.query, params.scope, params.sortOrder);
    if (!ids || ids.length === 0) return close();
    setCount(ids.length);
    const i = Math.min(index, ids.length - 1);
    const items = await listPage(i, 1);
    if (!items?.[0]) return close();
    ++loadTicket.current;
    setIndex(i);
    applyAsset(items[0], i);
  };
  const guarded = (fn: () => Promise<void>) => () => {
    setMenu(null);
    fn().catch((e) => setError(errorText(e)));
  };
  const removeFromCatalog = guarded(async () => {
    if (!asset) return;
    await api.removeAssetsFromCatalog([asset.id]);
    changed();
    await reloadAfterRemoval();
  });
  const removeFromCollection = guarded(async () => {
    if (!asset || params.removeCollectionId === null) return;
    await api.removeAssetsFromCollection(params.removeCollectionId, [asset.id]);
    changed();
    await reloadAfterRemoval();
  });
  const trash = guarded(async () => {
    if (!asset) return;
    await api.trashAssets([asset.id]);
    changed();
    await reloadAfterRemoval();
  });
  const restore = guarded(async () => {
    if (!asset) return;
    await api.restoreTrashedAssets([asset.id]);
    changed();
    await close();
  });
  const rotate = (direction: "left" | "right") =>
    guarded(async () => {
      if (!asset) return;
      setBusy("Bild wird gedreht");
      try {
        await api.rotateAsset(asset.id, direction);
        thumbnailCache.forget(asset.id);
        fallbackTried.current = false;
        setError(null);
        setOffset({ x: 0, y: 0 });
        const url = await api.previewData(asset.id);
        setSource(url ?? assetMediaUrl(base, asset));
        const items = await listPage(index, 1);
        if (items?.[0]) setAsset(items[0]);
      } catch (e) {
        setBusy(null);
        throw e;
      }
    })();
  const maps = (generate: (assetIds: number[]) => Promise<unknown>, label: string) =>
    guarded(async () => {
      if (!asset || busy) return;
      setBusy(label);
      try {
        await generate([asset.id]);
        changed();
      } finally {
        setBusy(null);
      }
    });
  const refreshPreview = guarded(async () => {
    if (!asset) return;
    await api.refreshAssetPreview(asset.id);
    thumbnailCache.forget(asset.id);
    changed();
  });
  const run = (send: () => Promise<unknown>) => guarded(async () => void (await send()));

  const snapshot = () => {
    if (!asset) return snaps.take(null, 0, fps.current);
    snaps.take(video.current, asset.id, fps.current, () => setMenu(null));
  };

  const skip = async (direction: -1 | 1) => {
    const at = asset;
    try {
      const found = await findVideo(index, direction, count, listPage);
      if (found !== null && current.current === at) go(found);
    } catch (e) {
      setError(errorText(e));
    }
  };

  const keyRef = useRef<(e: KeyboardEvent) => void>(() => {});
  keyRef.current = (e: KeyboardEvent) => void keyAction(e);
  const keyAction = (e: KeyboardEvent) => {
    if (isTextField(e.target) || mpg) return;
    const a = fullWindowKeyAction(e, { mac, kind, trashAsk, menuOpen: menu !== null });
    if (!a) return;
    e.preventDefault();
    e.stopPropagation();
    switch (a.kind) {
      case "trashAsk":
        setTrashAsk(false);
        return a.confirm ? void trash() : undefined;
      case "closeMenu":
        return setMenu(null);
      case "crop":
        return void mainAction("crop");
      case "snapshot":
        return snapshot();
      case "zoom": {
        const z = viewerZoom(zoom, a.step, 6);
        setZoom(z);
        if (z === 1) setOffset({ x: 0, y: 0 });
        return;
      }
      case "rotate":
        return rotate(a.direction);
      case "askTrash":
        return setTrashAsk(true);
      case "remove":
        return void (params.removeCollectionId === null ? removeFromCatalog() : removeFromCollection());
      case "frameStep":
        video.current?.pause();
        return stepper.request(a.direction);
      case "skipVideo":
        return void skip(a.direction);
      case "seek": {
        stepper.cancel();
        if (external) return audioAction("seek", a.direction * seekSeconds);
        const el = media();
        if (el) el.currentTime = Math.max(0, el.currentTime + a.direction * seekSeconds);
        return;
      }
      case "space": {
        stepper.cancel();
        if (external) return audioAction("toggle");
        const el = media();
        if (!el) return void closeToGrid();
        if (el.paused || el.ended) void el.play().catch(() => {}); // interrupted: the player shows it
        else el.pause();
        return;
      }
      case "close":
        return void close();
      case "navigate":
        return go(index + a.delta);
      default:
        return;
    }
  };
  useFrameStepKeys(keyRef, stepper);
  useEffect(() => {
    if (!menu) return;
    const outside = (e: PointerEvent) => !(e.target as Element | null)?.closest?.(".grid-context-menu") && setMenu(null);
    window.addEventListener("pointerdown", outside, true);
    return () => window.removeEventListener("pointerdown", outside, true);
  }, [menu]);
  useEffect(() => {
    let stop: (() => void) | null = null;
    void listen<{ currentTime: number; duration: number; playing: boolean }>("full-window-audio-state", ({ payload }) => {
      if (payload) setExtState({ currentTime: Number(payload.currentTime) || 0, duration: Number(payload.duration) || 0, playing: payload.playing === true });
    }).then((s) => (stop = s));
    return () => stop?.();
  }, []);

  const imageFailed = () => {
    if (!asset) return;
    if (fallbackTried.current) {
      setError(imageFailedText);
      return showWindow();
    }
    fallbackTried.current = true;
    const id = asset.id;
    api.previewData(id).then(
      (url) => {
        if (current.current?.id !== id) return;
        if (url) setSource(url);
        else {
          setError(imageFailedText);
          showWindow();
        }
      },
      () => {
        setError(imageFailedText);
        showWindow();
      },
    );
  };
  const startMedia = (el: HTMLMediaElement) => {
    el.currentTime = params.mediaTime;
  };

  // A video the web view cannot play as it is gets its playable copy once, as in the viewer.
  // The frame on screen, for the snapshot's name.
  useEffect(() => {
    const v = video.current;
    if (!v || !asset || mediaKind(asset) !== "video") return;
    return followShownFrames(v);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [asset?.id, source]);

  const rescued = useRef<number | null>(null);
  useEffect(() => {
    const v = video.current;
    if (!v || !asset || mediaKind(asset) !== "video" || rescued.current === asset.id) return;
    const a = asset;
    const ticket = loadTicket.current;
    const own = isOwnAddress(base, a, source);
    return watchPlayback(v, {
      played: () => own && ticket === loadTicket.current && tellPlayedDirectly(a),
      failed: (address) => {
        rescued.current = a.id;
        playableUrl(base, a, true, address).then(
          (u) => ticket === loadTicket.current && (u ? setSource(u) : setError(videoFailedText)),
          (e) => ticket === loadTicket.current && setError(errorText(e)),
        );
      },
    });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [asset?.id, source]);

  let content = null;
  if (error !== null) content = <textarea className="full-window-error" readOnly rows={2} value={error} />;
  else if (asset && !mpg && kind === "image")
    content = (
      <img className="full-window-image" src={source || undefined} alt={asset.filename} draggable={false}
        style={{ transform: `translate(${offset.x}px, ${offset.y}px) scale(${zoom})` }}
        onLoad={() => {
          setBusy((b) => (b === "Bild wird gedreht" ? null : b));
          showWindow();
        }}
        onError={imageFailed}
        {...pan} />
    );
  else if (asset && !mpg && kind === "video")
    content = (
      <div className="full-video-player">
        <video ref={video} crossOrigin="anonymous" controls autoPlay src={source || undefined}
          onLoadedMetadata={(e) => startMedia(e.currentTarget)}
          onCanPlay={(e) => {
            // play() rejects when a pause or a new source interrupts it; the player shows its own state.
            void e.currentTarget.play().catch(() => {});
            showWindow();
          }} />
      </div>
    );
  else if (asset && !mpg && kind === "audio")
    content = (
      <div className="full-window-audio">
        {cover ? <img className="viewer-audio-cover" src={cover} alt="" /> : <div className="viewer-audio-cover empty">♫</div>}
        {external ? (
          <SharedAudioControls seekSeconds={seekSeconds} position={extState.currentTime} duration={extState.duration} playing={extState.playing}
            onToggle={() => audioAction("toggle")} onSeek={(d) => audioAction("seek", d)} onSetTime={(t) => audioAction("set-time", t)} />
        ) : source && (
          <audio ref={audio} controls autoPlay src={source}
            onLoadedMetadata={(e) => startMedia(e.currentTarget)}
            onCanPlay={(e) => {
              void e.currentTarget.play().catch(() => {}); // interrupted: the player shows it
              showWindow();
            }} />
        )}
        <strong>{asset.audio_title || asset.filename}</strong>
      </div>
    );

  const palette = paletteProperties(readPalette(safeStorage()));
  return (
    <main ref={root} className="full-window" tabIndex={-1} data-theme={params.theme} style={palette as React.CSSProperties}
      onContextMenu={(e) => {
        e.preventDefault();
        if (asset) setMenu({ x: e.clientX, y: e.clientY });
      }}>
      <div className="full-window-stage">
        {content}
        {snaps.flashOn && <div className="video-snapshot-flash" />}
      </div>
      {busy && (
        <div className="full-window-overlay" role="status" aria-label={busy === "Normal Maps" ? "Normal Maps werden erzeugt" : busy === "Specular Map" ? "Specular Map wird erzeugt" : undefined}>
          <span>{busy === "Normal Maps" ? "Normal Maps: Stufen 5 · 10 · 20" : busy === "Specular Map" ? "Specular Map wird erzeugt …" : busy}</span>
        </div>
      )}
      <SnapshotOverlays queueSize={queueSize} notice={notice} onClose={() => setNotice(null)} />
      {mpg && <MessageDialog text={mpgText} onClose={closeWindow} />}
      {menu && asset && (
        <FullWindowMenu x={menu.x} y={menu.y} asset={asset} kind={kind} apps={readOpenWithList()} collectionId={params.scope.collectionId ?? null}
          removeCollectionId={params.removeCollectionId} queueSize={queueSize} restore={restore} run={run} mainAction={mainAction}
          refreshPreview={refreshPreview} snapshot={snapshot} maps={maps} close={close} removeFromCollection={removeFromCollection}
          removeFromCatalog={removeFromCatalog} askTrash={() => (setMenu(null), setTrashAsk(true))} />
      )}
      {trashAsk && asset && <TrashQuestion asset={asset} onCancel={() => setTrashAsk(false)} onConfirm={() => (setTrashAsk(false), void trash())} />}
    </main>
  );
}
