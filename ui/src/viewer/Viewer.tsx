// The viewer: one asset of the view large over the workspace — images with zoom, pan and the
// transform mode, videos with frame steps, snapshots and full screen, audio with cover and player.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { api, errorText } from "../api/client";
import { captureTimeText, countText, fileSizeText } from "../app/format";
import { cameraText, exposureFacts } from "../app/info";
import { isTextField } from "../app/keys";
import { useMediaBase } from "../widgets/mediaBase";
import { FrameStepper, useFrameStepKeys } from "../widgets/frameStepper";
import { aheadStore, assetMediaUrl, isDeviceItem, isOwnAddress, mediaKind, playableUrl, shownMediaUrl, tellPlayedDirectly, viewerSizeText, type ViewerAsset } from "./media";
import { clockText } from "../widgets/clockText";
import { SnapshotOverlays, useSnapshots } from "./useSnapshots";
import { clampTransformZoom, enterTransform, type TransformState } from "./transform";
import { TransformControls, TransformStage, windowSize } from "./TransformView";
import { ViewerMenu } from "./ViewerMenu";
import type { ViewerHandlers } from "./viewerHandlers";
import { usePan } from "./usePan";
import { useWindowFullscreen } from "./useWindowFullscreen";
import { exportKeyRefusal, viewerKeyAction, viewerZoom } from "./viewerKeys";
import { useViewerNotice, ViewerNotice } from "./useViewerNotice";
import { loadMedia, mediaLoadPlan } from "./mediaLoad";
import { watchPlayback } from "./playbackWatch";
import { clockBehindScreen, endSeekTarget, followShownFrames, settleShownFrame } from "./snapshots";
import { adoptsEditorPosition, mediaStartOf } from "./playbackStart";
import { TrimEditor } from "../editor/TrimEditor";
import { capturePlayback, releaseElement, type PlaybackState } from "../editor/mediaHelpers";
import type { ListPlayer } from "../player/listPlayer";
import { ListPlayerControls } from "../player/PlayerControls";
import { useStore, createStore } from "../app/store";
import "./viewer.css";
import { FullWindowIcon } from "../widgets/icons";

const mac = typeof navigator !== "undefined" && navigator.userAgent.includes("Macintosh");

export type { ViewerHandlers };

export interface ViewerProps {
  asset: ViewerAsset;
  index: number;
  count: number;
  collectionId: number | null;
  mediaStart: { time: number; playing: boolean } | null;
  cropRequested: boolean;
  openWithApps: string[];
  watchOutputs: (app: string) => boolean;
  seekSeconds: number;
  collectionView: boolean;
  /** A dialog over the viewer has the keys. */
  suspended?: boolean;
  handlers: ViewerHandlers;
  /** The main window's list player (none in the full window). */
  listPlayer?: ListPlayer | null;
}

const noPlayer = createStore({ currentId: null as number | null });

export const imageFailedText = "Für dieses Bild konnte keine Ansicht erzeugt werden.";
export const videoFailedText = "Dieses Video kann nicht wiedergegeben werden.";
export const preparingVideoText = "Video wird für die Wiedergabe vorbereitet …";
export const audioFailedText = "Diese Audiodatei kann nicht wiedergegeben werden.";
export const exportWaitText = "Bitte den Medienexport abwarten";
export const exportFinishText = "Bitte den Medienexport abschließen lassen";

export function Viewer(p: ViewerProps) {
  const { asset, handlers: h } = p;
  const base = useMediaBase();
  const kind = mediaKind(asset);
  const device = isDeviceItem(asset);
  // The first address is built in the first render, so the picture's fetch starts with the
  // viewer's first commit; the asset-change effect takes it over instead of building another.
  const firstSource = useRef<string | null>(null);
  const [source, setSource] = useState(() => (firstSource.current = shownMediaUrl(base, asset)));
  // Whose address `source` is. The render right after a step still holds the last asset's: given to
  // the new element, a video's address in a picture makes WebKit decode the whole video as an
  // animated image, frame by frame into memory. Until the step's own address is set, none is shown.
  const [sourceAsset, setSourceAsset] = useState(asset.id);
  const shownSource = sourceAsset === asset.id ? source : "";
  const [preparing, setPreparing] = useState(false);
  const [loaded, setLoaded] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const fallbackTried = useRef(false);
  const [rating, setRating] = useState(asset.rating ?? 0);
  const [zoom, setZoom] = useState(1);
  const [offset, setOffset] = useState({ x: 0, y: 0 });
  const pan = usePan(zoom, offset, setOffset);
  const [fitLimit, setFitLimit] = useState(1);
  // Notices show inside the viewer as well as in the status line it covers.
  const { notice, say } = useViewerNotice(h.notice);
  const { fullscreen, enter: enterFullscreen, leave: leaveFullscreen } = useWindowFullscreen(say);
  const [transform, setTransform] = useState<TransformState | null>(null);
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const [cover, setCover] = useState<string | null>(null);
  const [busy, setBusy] = useState<string | null>(null);
  const fps = useRef(25);
  const root = useRef<HTMLDivElement>(null);
  const stage = useRef<HTMLDivElement>(null);
  const video = useRef<HTMLVideoElement | null>(null);
  const audio = useRef<HTMLAudioElement>(null);
  const pausedAtMenu = useRef(false);
  const current = useRef(asset);
  current.current = asset;
  // A video element left by a step (to a picture, another video) or by closing gives up its source:
  // the web view's player would otherwise live on with it and keep decoding. One that the editor of
  // the same asset takes over from is left alone: torn down while the editor's element starts, it
  // stalls that element's start in WebKit.
  const videoAsset = useRef<number | null>(null);
  const bindVideo = useCallback((el: HTMLVideoElement | null) => {
    const left = video.current;
    if (left && left !== el && !(el === null && videoAsset.current === current.current.id && editorOpen.current)) releaseElement(left);
    video.current = el;
    videoAsset.current = el ? current.current.id : null;
  }, []);
  const startApplied = useRef(false);
  // Saved frames are announced in the status line too, and the shell reloads the view.
  const snaps = useSnapshots({
    save: (a) => api.saveVideoFrame(a.id, a.imageBase64, a.snapshotFormat, a.frameNumber, a.time, a.jpegQuality),
    saved: () => h.videoFrameSaved(),
    status: (text) => h.notice(text),
  });
  const queueSize = snaps.queueSize;
  const prev = useRef<{ kind: string; transform: boolean } | null>(null);
  const [editor, setEditor] = useState<{ initial: PlaybackState } | null>(null);
  const editorOpen = useRef(false);
  editorOpen.current = editor !== null;
  const [headerInfo, setHeaderInfo] = useState<string | null>(null);
  const exportBusy = useRef(false);
  /** While the editor exports, nothing leaves the asset, the viewer or the window's full screen. */
  const refusedWhileExporting = (text: string) => {
    if (!exportBusy.current) return false;
    say(text);
    return true;
  };
  const navigate = (index: number) => {
    if (!refusedWhileExporting(exportWaitText)) h.navigate(index);
  };
  const ahead = useStore(aheadStore).urls;
  const lp = p.listPlayer ?? null;
  const playerState = useStore(lp ? lp.state : noPlayer);
  const held = lp !== null && kind === "audio" && playerState.currentId === asset.id;
  const heldDuration = held ? (playerState as { duration?: number }).duration ?? 0 : 0;

  const media = () => (kind === "video" ? video.current : kind === "audio" ? audio.current : null);
  const stepper = useMemo(
    () =>
      new FrameStepper({
        position: () => video.current?.currentTime ?? 0,
        lookup: (time, direction) => api.videoStepTime(current.current.id, time, direction),
        apply: (t) => {
          const v = video.current;
          if (!v) return;
          v.pause();
          v.currentTime = t;
        },
        fail: (e) => say(errorText(e)),
      }),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [],
  );

  useEffect(() => {
    const t = setTimeout(() => root.current?.focus({ preventScroll: true }), 0);
    return () => {
      clearTimeout(t);
      stepper.cancel();
    };
  }, [stepper]);

  // Asset change: source, flags, zoom rules, cover and frame rate.
  useLayoutEffect(() => {
    const before = prev.current;
    prev.current = { kind, transform: transform !== null };
    stepper.cancel();
    setLoaded(false);
    setError(null);
    fallbackTried.current = false;
    startApplied.current = false;
    setRating(asset.rating ?? 0);
    const keepZoom = before && ((before.kind === "image" && kind === "image" && !before.transform) || (before.kind === "video" && kind === "video"));
    if (!keepZoom) setZoom(1);
    if (!(before && before.kind === "image" && kind === "image" && !before.transform)) setOffset({ x: 0, y: 0 });
    setTransform(null);
    setMenu(null);
    setEditor(null);
    setHeaderInfo(null);
    setFitLimit(1);
    setCover(null);
    if (kind !== "video" && fullscreen) leaveFullscreen();
    const url = firstSource.current ?? shownMediaUrl(base, asset);
    firstSource.current = null;
    setSource(url);
    setSourceAsset(asset.id);
    if (kind === "video") fps.current = 25;
    return loadMedia(mediaLoadPlan(asset, device), {
      playable: () => playableUrl(base, asset),
      cover: () => api.thumbnailData(asset.id),
      frameRate: () => api.videoFrameRate(asset.id),
    }, {
      source: playOnFrom, preparing: setPreparing, error: setError, cover: setCover, frameRate: (r) => (fps.current = r),
    });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [asset.id, kind]);

  // A playable copy replaces the file's own address: a video plays on from where it stood, as it did.
  function playOnFrom(url: string) {
    const v = video.current;
    if (kind === "video" && v && startApplied.current) {
      pendingStart.current = { position: v.currentTime, playing: !v.paused };
      startApplied.current = false;
    }
    setSource(url);
  }

  // The shell asks for transform mode: entered in the next turn.
  useEffect(() => {
    if (!p.cropRequested) return;
    const t = setTimeout(() => {
      enterTransformMode();
      h.cropStarted();
    }, 0);
    return () => clearTimeout(t);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [p.cropRequested, asset.id]);

  const openEditor = () => {
    if (editor || device) return;
    stepper.cancel();
    const v = video.current;
    const fallback = { position: 0, playing: false };
    const initial = kind === "video"
      ? capturePlayback(v, fallback)
      : held
        ? { position: Math.max(0, lp!.active.currentTime || 0), playing: !lp!.active.paused && !lp!.active.ended }
        : capturePlayback(audio.current, fallback);
    v?.pause();
    lp?.editorOpened(asset.id);
    audio.current?.pause();
    setMenu(null);
    setEditor({ initial });
  };
  const closeEditor = (state: PlaybackState | null) => {
    if (exportBusy.current) return;
    setEditor(null);
    setHeaderInfo(null);
    lp?.editorClosed();
    startApplied.current = false;
    if (state && adoptsEditorPosition(kind, held)) pendingStart.current = state;
    if (fullscreen) leaveFullscreen();
  };
  const pendingStart = useRef<PlaybackState | null>(null);
  useEffect(() => () => lp?.editorClosed(), [lp, asset.id]);

  // A video the web view cannot play as it is (it stands still, or fails to load) gets its
  // playable copy once, which plays on from where the file stood; the core keeps the file's kind.
  // The frame on screen, for the snapshot's name.
  useEffect(() => {
    const v = video.current;
    if (!v || kind !== "video" || device) return;
    return followShownFrames(v);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [asset.id, kind, shownSource]);

  const rescued = useRef<number | null>(null);
  useEffect(() => {
    const v = video.current;
    if (kind !== "video" || device || preparing || !v || rescued.current === asset.id) return;
    const id = asset.id;
    const own = isOwnAddress(base, asset, shownSource);
    return watchPlayback(v, {
      played: () => own && current.current.id === id && tellPlayedDirectly(asset),
      failed: (address) => {
        rescued.current = id;
        setBusy(preparingVideoText);
        const gone = () => current.current.id !== id;
        playableUrl(base, asset, true, address).then(
          (url) => {
            if (gone()) return;
            setBusy(null);
            if (!url) return setError(videoFailedText);
            setError(null);
            playOnFrom(url);
          },
          (e) => {
            if (gone()) return;
            setBusy(null);
            setError(errorText(e));
          },
        );
      },
    });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [asset.id, kind, device, preparing, shownSource, editor]);

  const enterTransformMode = () => {
    if (kind === "audio" || kind === "video") return openEditor();
    if (kind !== "image" || transform || !asset.width || !asset.height) return;
    setMenu(null);
    setTransform(enterTransform(asset.width, asset.height, windowSize(), zoom, offset.x, offset.y));
  };

  const fullscreenAction = () => {
    if (refusedWhileExporting(exportWaitText)) return;
    if (kind === "video") return fullscreen ? leaveFullscreen() : enterFullscreen();
    const m = media();
    h.openFullWindow(m ? m.currentTime : null, m ? !m.paused && !m.ended : true);
    // The full window plays on from here; two players at once would double the sound.
    m?.pause();
  };

  const imageFailed = () => {
    if (device) return;
    if (fallbackTried.current) return setError(imageFailedText);
    fallbackTried.current = true;
    const id = asset.id;
    api.previewData(id).then(
      (url) => {
        if (current.current.id !== id) return;
        if (url) setSource(url);
        else setError(imageFailedText);
      },
      // A preview that cannot be made is the same dead end as an empty one.
      () => current.current.id === id && setError(imageFailedText),
    );
  };

  const applyStart = (m: HTMLMediaElement) => {
    const handed = pendingStart.current;
    pendingStart.current = null;
    const start = mediaStartOf(handed, p.mediaStart, p.cropRequested);
    m.currentTime = start.time;
    // play() rejects when a pause or a new source interrupts it; the player shows its own state.
    if (start.playing) void m.play().catch(() => {});
    else m.pause();
  };

  // A position handed back (from the full window) for the asset already shown starts it anew.
  const firstStart = useRef(true);
  useEffect(() => {
    if (firstStart.current) {
      firstStart.current = false;
      return;
    }
    if (!p.mediaStart) return;
    const m = media();
    if (m && m.readyState >= 1) applyStart(m);
    else startApplied.current = false;
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [p.mediaStart]);

  const changeRating = (value: number) => {
    if (device || value === rating) return;
    const before = rating;
    setRating(value);
    api.setRating(asset.id, value).then(
      () => h.ratingChanged(asset.id, before, value),
      (e) => {
        setRating(before);
        say(errorText(e));
      },
    );
  };

  const rotate = async (direction: "left" | "right") => {
    if (device) return;
    setBusy("Bild wird gedreht");
    try {
      await h.rotate(asset, direction, p.index);
      // A crop frame drawn on the untouched picture no longer fits the turned one.
      setTransform(null);
      fallbackTried.current = false;
      setError(null);
      setLoaded(false);
      setOffset({ x: 0, y: 0 });
      const url = await api.previewData(asset.id);
      setSource(url ?? assetMediaUrl(base, asset));
    } catch (e) {
      setBusy(null);
      setError(errorText(e));
    }
  };

  // In the window a pause settles on the frame on screen first; snapshots and steps wait for it.
  const settling = useRef<Promise<void> | null>(null);
  const settle = () => {
    const v = video.current;
    if (!v || kind !== "video" || device || settling.current || !clockBehindScreen()) return;
    const id = asset.id;
    const run = settleShownFrame(v, (time, direction) => api.videoStepTime(id, time, direction));
    settling.current = run;
    void run.finally(() => {
      if (settling.current === run) settling.current = null;
    });
  };
  const afterSettle = (f: () => void) => (settling.current ? void settling.current.then(f) : f());

  const snapshot = () => afterSettle(() =>
    void snaps.take(video.current, asset.id, fps.current, () => {
      const v = video.current!;
      const wasPaused = pausedAtMenu.current;
      setMenu(null);
      if (wasPaused) setTimeout(() => v.pause(), 0);
    }));

  const seek = (direction: -1 | 1) => {
    stepper.cancel();
    if (held) return lp!.seekBy(direction * p.seekSeconds);
    const m = media();
    if (m) m.currentTime = Math.max(0, m.currentTime + direction * p.seekSeconds);
  };

  const closeRequest = () => {
    if (!refusedWhileExporting(exportFinishText)) h.close();
  };
  const leaveFullscreenRequest = () => {
    if (!refusedWhileExporting(exportWaitText)) leaveFullscreen();
  };

  // Keys, in the capture phase while the viewer is open.
  const keyRef = useRef<(e: KeyboardEvent) => void>(() => {});
  keyRef.current = (e: KeyboardEvent) => {
    if (p.suspended) return;
    // The editor's keys rest while it exports; those that would leave are refused aloud.
    if (editor && exportBusy.current) {
      const refusal = exportKeyRefusal(e, fullscreen);
      if (!refusal) return;
      e.preventDefault();
      e.stopPropagation();
      say(refusal === "wait" ? exportWaitText : exportFinishText);
      return;
    }
    const decision = viewerKeyAction(e, {
      mac, kind, device, textField: isTextField(e.target), menuOpen: menu !== null, transform: transform !== null, editorOpen: editor !== null,
      index: p.index, count: p.count, hasMetadata: (video.current?.readyState ?? 0) >= 1,
    });
    if (!decision) return;
    e.preventDefault();
    if (decision.stop) e.stopImmediatePropagation();
    else e.stopPropagation();
    const a = decision.action;
    switch (a.kind) {
      case "skipVideo":
        stepper.cancel();
        if (refusedWhileExporting(exportWaitText)) return;
        return h.skipVideo(a.direction);
      case "closeMenu":
        return closeMenu();
      case "snapshot":
        return snapshot();
      case "transform":
        return enterTransformMode();
      case "nudge":
        return transform && setTransform({ ...transform, ox: transform.ox + a.dx, oy: transform.oy + a.dy });
      case "zoom":
        if (transform) {
          const z = a.step === 0 ? 1 : clampTransformZoom(transform.zoom + a.step * 0.25);
          return setTransform(a.step === 0 ? { ...transform, zoom: 1, ox: 0, oy: 0, rotation: 0 } : { ...transform, zoom: z });
        }
        if (kind === "audio") return;
        {
          const z = viewerZoom(zoom, a.step, kind === "video" ? fitLimit : 6);
          setZoom(z);
          if (z === 1) setOffset({ x: 0, y: 0 });
        }
        return;
      case "seek":
        return seek(a.direction);
      case "frameStep": {
        const v = video.current;
        if (v && !v.paused) {
          v.pause();
          settle();
        }
        return afterSettle(() => stepper.request(a.direction));
      }
      case "rotate":
        return void rotate(a.direction);
      case "trash":
        return h.trash(asset);
      case "remove":
        return p.collectionView && h.removeFromCollection ? h.removeFromCollection(asset) : h.removeFromCatalog(asset);
      case "space": {
        stepper.cancel();
        if (held) return lp!.toggle();
        const m = media();
        if (!m) return closeRequest();
        if (m.paused || m.ended) void m.play().catch(() => {}); // interrupted: the player shows it
        else m.pause();
        return;
      }
      case "escape":
        return fullscreen ? leaveFullscreenRequest() : closeRequest();
      case "fullscreen":
        return fullscreenAction();
      case "down":
        return fullscreen ? leaveFullscreenRequest() : closeRequest();
      case "navigate":
        return navigate(p.index + a.delta);
      case "rating":
        return changeRating(a.rating);
      default:
        return;
    }
  };
  useFrameStepKeys(keyRef, stepper);

  const closeMenu = () => {
    setMenu(null);
    const v = video.current;
    if (v && pausedAtMenu.current) {
      v.pause();
      setTimeout(() => v.pause(), 120);
    }
  };

  const menuHandlers = { ...h, notice: say };

  const dims = viewerSizeText(asset);
  const info = kind === "audio"
    ? `${(asset.extension ?? "").toUpperCase()} · ${heldDuration > 0 ? clockText(heldDuration) : asset.audio_duration || "Laufzeit unbekannt"} · ${fileSizeText(asset.file_size)}`
    : !loaded && !error && kind === "image" ? "Bild wird geladen …" : dims;
  // A refused clipboard write (the web view without focus) keeps the old clipboard; nothing waits on it.
  const copy = (text: string) => void navigator.clipboard?.writeText(text).catch(() => {});
  const camera = cameraText(asset.camera_make, asset.camera_model);

  let stageContent;
  if (error !== null) {
    stageContent = (
      <textarea className="viewer-error" readOnly rows={2} value={error}
        aria-label="Text auswählen und mit Strg+C kopieren" title="Text auswählen und mit Strg+C kopieren" />
    );
  } else if (editor && (kind === "audio" || kind === "video")) {
    stageContent = (
      <TrimEditor video={kind === "video"} asset={asset} sourceUrl={shownSource} initial={editor.initial} listPlayer={held ? lp : null}
        seekSeconds={p.seekSeconds} mac={mac} fullscreen={fullscreen} onToggleFullscreen={fullscreenAction}
        onCancel={(st) => closeEditor(st)}
        onExit={closeRequest}
        onExported={() => h.regionsExported?.() ?? Promise.resolve()}
        onExportBusy={(b) => {
          exportBusy.current = b;
          h.exportBusy?.(b);
        }}
        onBeforePlay={() => lp?.beforeEditorPlayback()}
        onNotice={say}
        onSnapshot={snapshot}
        onHeaderInfo={kind === "video" ? setHeaderInfo : undefined} />
    );
  } else if (kind === "image" && transform && asset.width && asset.height) {
    stageContent = (
      <TransformStage src={shownSource} W={asset.width} H={asset.height} state={transform} onState={setTransform}
        onLoad={() => setLoaded(true)} onError={imageFailed} />
    );
  } else if (kind === "image") {
    stageContent = (
      <img className="viewer-image" src={shownSource || undefined} alt={asset.filename} draggable={false}
        style={{ transform: `translate(${offset.x}px, ${offset.y}px) scale(${zoom})`, cursor: zoom > 1 ? "grab" : undefined }}
        onLoad={() => {
          setLoaded(true);
          setBusy(null);
        }}
        onError={imageFailed}
        {...pan} />
    );
  } else if (kind === "video") {
    stageContent = (
      <video ref={bindVideo} className="viewer-video" crossOrigin="anonymous" controls src={shownSource || undefined}
        style={{ transform: `scale(${zoom})` }}
        onLoadedMetadata={(e) => {
          const v = e.currentTarget;
          if (!startApplied.current) {
            startApplied.current = true;
            applyStart(v);
          }
          const st = stage.current?.getBoundingClientRect();
          const bw = v.getBoundingClientRect().width / zoom;
          const bh = v.getBoundingClientRect().height / zoom;
          if (st && bw > 0 && bh > 0) {
            const limit = Math.max(1, Math.floor(Math.min(st.width / bw, st.height / bh) * 100) / 100);
            setFitLimit(limit);
            setZoom((z) => Math.min(z, limit));
          }
        }}
        onCanPlay={() => setLoaded(true)}
        onPause={settle}
        onSeeking={(e) => {
          const v = e.currentTarget;
          const to = clockBehindScreen() ? endSeekTarget(v.currentTime, v.duration, fps.current) : null;
          if (to !== null) v.currentTime = to;
        }}
        onError={() => !preparing && setError(videoFailedText)}
        onEnded={() => h.playNextVideo(asset)} />
    );
  } else {
    stageContent = (
      <div className="viewer-audio">
        {cover ? <img className="viewer-audio-cover" src={cover} alt="" /> : <div className="viewer-audio-cover empty">♫</div>}
        {held ? (
          <ListPlayerControls player={lp!} seekSeconds={p.seekSeconds} />
        ) : preparing ? (
          <p>Audiodatei wird für die Wiedergabe vorbereitet …</p>
        ) : (
          <audio ref={audio} controls src={shownSource || undefined}
            onLoadedMetadata={(e) => {
              if (!startApplied.current) {
                startApplied.current = true;
                applyStart(e.currentTarget);
              }
            }}
            onCanPlay={() => setLoaded(true)}
            onError={() => setError(audioFailedText)} />
        )}
        <div className="viewer-audio-lines">
          <strong>{asset.audio_title || asset.filename}</strong>
          <span>{[asset.audio_artist, asset.audio_album].filter(Boolean).join(" · ") || "Unbekannter Interpret"}</span>
          <span>{(asset.extension ?? "").toUpperCase()} · {asset.audio_duration || "Laufzeit unbekannt"}</span>
        </div>
      </div>
    );
  }

  const classes = ["viewer"];
  if (fullscreen) classes.push("video-fullscreen");
  return (
    <div ref={root} className={classes.join(" ")} role="dialog" aria-modal="true" aria-label={asset.filename} tabIndex={-1} data-theme="blue">
      <header className="viewer-title">
        {editor && kind === "video" && <span className="viewer-video-edit-title">Videobearbeitung · </span>}
        <button type="button" className="viewer-name" title="Name kopieren" onClick={() => copy(asset.filename)}>{asset.filename}</button>
        {editor && headerInfo && <span className="viewer-video-edit-info">{headerInfo}</span>}
        <button type="button" className="viewer-dimensions"
          title={kind === "audio" ? "Audioformat, Laufzeit und Dateigröße kopieren" : "Abmessungen kopieren"} onClick={() => copy(info)}>
          {info}
        </button>
        <span className="viewer-position">{countText(p.index + 1)} / {countText(p.count)}</span>
        {!device && (
          <span className="viewer-stars">
            {[1, 2, 3, 4, 5].map((n) => (
              <button key={n} type="button" className={n <= rating ? "rated" : undefined} title="Bewertung – auch mit Tasten 0 bis 5"
                onClick={() => changeRating(n)}>★</button>
            ))}
          </span>
        )}
        <button type="button" className="viewer-fullscreen-button" title="Vollbild (F oder Pfeil hoch)" aria-label="Vollbild einschalten"
          onClick={fullscreenAction}><FullWindowIcon /></button>
        <button type="button" className="viewer-close" title="Schließen (Esc)" onClick={closeRequest}>×</button>
      </header>
      <div ref={stage} className={`viewer-stage${transform ? " crop-mode" : ""}`}
        onContextMenu={(e) => {
          e.preventDefault();
          pausedAtMenu.current = video.current?.paused ?? false;
          root.current?.focus({ preventScroll: true });
          setMenu({ x: e.clientX, y: e.clientY });
        }}>
        {kind === "image" && loaded && !error && !transform && zoom === 1 && ahead.length > 0 && (
          // Under a cover and behind the picture: drawn, so decoded at the size a step shows them.
          <div className="viewer-ahead" aria-hidden="true">
            {ahead.filter((u) => u !== shownSource).map((u) => <img key={u} src={u} alt="" draggable={false} />)}
          </div>
        )}
        {stageContent}
        {!editor && p.index > 0 && (
          <button type="button" className="viewer-nav prev" title="Vorheriges Medium (Pfeil links)" onClick={() => navigate(p.index - 1)}>‹</button>
        )}
        {!editor && p.index + 1 < p.count && (
          <button type="button" className="viewer-nav next" title="Nächstes Medium (Pfeil rechts)" onClick={() => navigate(p.index + 1)}>›</button>
        )}
        {fullscreen && (
          <button type="button" className="viewer-fullscreen-exit" title="Vollbild verlassen (Esc)" aria-label="Vollbild verlassen" onClick={leaveFullscreenRequest}>×</button>
        )}
        {snaps.flashOn && <div className="video-snapshot-flash" />}
      </div>
      {transform && asset.width && asset.height && (
        <TransformControls assetId={asset.id} W={asset.width} H={asset.height} state={transform} onState={setTransform}
          onCancel={() => setTransform(null)} onStatus={say}
          onSaved={(d) => {
            setTransform(null);
            setZoom(1);
            setOffset({ x: 0, y: 0 });
            h.cropSaved(d);
          }} />
      )}
      <SnapshotOverlays queueSize={queueSize} notice={snaps.notice} onClose={() => snaps.setNotice(null)} />
      <ViewerNotice notice={notice} />
      <footer className="viewer-info">
        <span title={asset.path}>{asset.path}</span>
        {asset.captured_at != null && <span>{captureTimeText(asset.captured_at)}</span>}
        {camera && <span>{camera}</span>}
        {asset.lens && <span>{asset.lens}</span>}
        {exposureFacts(asset).map((fact) => <span key={fact}>{fact}</span>)}
      </footer>
      {busy !== null && (error === null) && (
        <div className="move-busy-overlay" role="status" aria-live="polite"><span>{busy}</span></div>
      )}
      {menu && (
        <ViewerMenu x={menu.x} y={menu.y} asset={asset} kind={kind} collectionId={p.collectionId} openWithApps={p.openWithApps}
          watchOutputs={p.watchOutputs} collectionView={p.collectionView} queueSize={queueSize} handlers={menuHandlers}
          onClose={closeMenu} onSnapshot={snapshot} onTransform={enterTransformMode} />
      )}
    </div>
  );
}
